#pragma once
// Shared pieces of the fuzz targets: readers that open files get the input
// through one scratch file per process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zvfuzz {

// Folder of the scratch files: $TMPDIR or /tmp, with "/".
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
  }();
  return dir;
}

// Writes the input into this process's scratch file `name` and returns its path.
inline std::string ScratchFile(std::string_view name, const uint8_t* data, size_t size) {
  const std::string path = ScratchDir() + "zv_fuzz_" + std::to_string(::getpid()) + "_" + std::string(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

// A program that behaves like "soffice --convert-to ... --outdir D file" and
// hands over the file itself as the conversion: the fuzzed bytes stand for the
// office's comma-separated text.
inline std::string StandInOffice() {
  const std::string script =
      "#!/bin/sh\nout=\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
      "mkdir -p \"$out\" && cp \"$1\" \"$out/sheet.csv\"\n";
  const std::string written = ScratchFile("office.sh", reinterpret_cast<const uint8_t*>(script.data()), script.size());
  ::chmod(written.c_str(), 0700);
  return written;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zvfuzz
