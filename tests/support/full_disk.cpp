/*
 * Mounts a 64 KB tmpfs on the folder and writes 4 KB blocks to one file until a write or flush
 * fails, which leaves the file system full. The destructor unmounts only when the mount succeeded.
 */
#include "support/full_disk.h"

#include <cstdio>
#include <filesystem>

#include "support/run_exe.h"

namespace zvtest {

FullDisk::FullDisk(std::string dir) : FDir(std::move(dir)) {
  std::filesystem::create_directories(FDir);
  RunResult m = RunExe("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", FDir});
  if (m.ExitCode != 0) {
    FError = "a scratch tmpfs needs root: " + m.Err;
    return;
  }
  FMounted = true;
  const std::string block(4096, 'x');
  FILE* f = std::fopen((FDir + "/filler").c_str(), "wb");
  if (!f) return;
  // Flushing after each block makes a failure show up at the block that found the disk full.
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

FullDisk::~FullDisk() {
  if (FMounted) RunExe("/usr/bin/umount", {FDir});
}

}  // namespace zvtest
