/*
 * Wraps POSIX file calls into helpers that either throw zv::Exception with a Russian message built
 * by FormatS and LastErrorMessage, or return an errno code to callers that report errors
 * themselves. Writes that must survive a crash go through CreateTempBeside, WriteFlushClose and
 * WriteAndRename: the data goes to a unique temporary file in the target's folder, is fsynced and
 * renamed over the target, and then SyncDir fsyncs the folder. The version helpers share
 * VersionPrefix: BuildFileVersion reads the version out of the embedded marker, and GetFileVersion
 * scans any file for it. The UTF-8 helpers walk text through ForEachChar and act only on code
 * points up to 255.
 */
#include "common/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/text.h"

#ifndef ZV_VERSION_TEXT
#define ZV_VERSION_TEXT "0.0.0.0"
#endif

namespace zv {

// Errors from close are ignored here; a caller that needs the result calls Close first.
TFd::~TFd() {
  if (FFd >= 0) ::close(FFd);
}

// The descriptor is marked closed even when close fails, so the destructor never closes it a
// second time; errno is read right after the close.
int TFd::Close() {
  const int r = FFd >= 0 ? ::close(FFd) : 0;
  FFd = -1;
  return r == 0 ? 0 : errno;
}

TTempFile::~TTempFile() {
  // An empty name means there is no file to remove.
  if (!FName.empty()) ::unlink(FName.c_str());
}


namespace {

// The build's version, stored so that GetFileVersion can find it in any copy
// of an executable of this project, even one that is not running.
__attribute__((used)) const char kVersionMarker[] = "$ZavelixFileVersion: " ZV_VERSION_TEXT " $";

// The search prefix is kept scrambled so that the searching code does not
// carry a second copy of it that a scan could find.
std::string VersionPrefix() {
  static const unsigned char kScrambled[] = {0x7e, 0x00, 0x3b, 0x2c, 0x3f, 0x36, 0x33, 0x22,
                                             0x1c, 0x33, 0x36, 0x3f, 0x0c, 0x3f, 0x28, 0x29,
                                             0x33, 0x35, 0x34, 0x60, 0x7a};
  // Each byte is XORed with the key to rebuild the prefix at run time; because the key is
  // volatile, the compiler cannot fold the loop into a constant string.
  volatile unsigned char key = 0x5a;
  std::string s;
  for (unsigned char c : kScrambled) s += static_cast<char>(c ^ key);
  return s;
}

// Closes the folder handle opened by the constructor; Get returns null when opendir failed, and
// copying is deleted so closedir runs only once.
class TDir {
public:
  explicit TDir(const std::string& name) : FDir(::opendir(name.c_str())) {}
  ~TDir() {
    if (FDir) ::closedir(FDir);
  }
  TDir(const TDir&) = delete;
  TDir& operator=(const TDir&) = delete;
  DIR* Get() const { return FDir; }

private:
  DIR* FDir;
};

// Replaces the "%s" placeholders in order.
std::string FormatS(std::string_view fmt, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    // A '%' not followed by 's', or a "%s" met after the arguments run out, is copied literally;
    // e.g. FormatS("%s-%s", {"a"}) gives "a-%s".
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Interrupted by a signal before anything was written: retry. A short write only advances
      // data and loops for the rest.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A read of 0 means end of file, so fewer than size bytes are returned.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

void SyncDir(const std::string& fileName) {
  std::string dir = ExtractFilePath(fileName);
  // Fsyncs the folder so that a rename inside it persists; a name with no "/" uses the current
  // folder. Failure to open or sync is ignored.
  TFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

// Writes `bytes` to the file open in `fd`, flushes it to the disk and closes
// it; errno of the first failure, 0 on success.
int WriteFlushClose(TFd& fd, std::string_view bytes) {
  int err = 0;
  // errno is taken right after the failing call, before Close can change it; a close error counts
  // only when the write and fsync both succeeded.
  if (!WriteAll(fd.Get(), bytes.data(), bytes.size()) || ::fsync(fd.Get()) != 0) err = errno;
  if (const int closeErr = fd.Close(); err == 0) err = closeErr;
  return err;
}

// Writes `bytes` to the new file open in `fd`, flushes it to the disk, closes
// it and renames `tmpName` to `target`, then flushes the folder. On failure
// the temporary file is deleted and the error code returned; 0 on success.
int WriteAndRename(TFd& fd, const std::string& tmpName, const std::string& target, std::string_view bytes) {
  int err = WriteFlushClose(fd, bytes);
  // The temporary file lies in the target's folder, so rename replaces the target in one step on
  // the same file system.
  if (err == 0 && ::rename(tmpName.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpName.c_str());
    return err;
  }
  SyncDir(target);
  return 0;
}

// A new file beside `target` under a name nobody else uses; the descriptor is
// returned and the name stored in `tmpName`. Returns -1 with errno set.
int CreateTempBeside(const std::string& target, std::string& tmpName) {
  // The counter is static and shared by every call in the process; together with the pid it keeps
  // names apart across processes. E.g. "/a/b.txt" in process 42 gives "/a/.b.txt.42_1.tmp".
  static unsigned counter = 0;
  const std::string dir = ExtractFilePath(target);
  const std::string base = ExtractFileName(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmpName = dir + "." + base + "." + std::to_string(::getpid()) + "_" +
              std::to_string(++counter) + ".tmp";
    // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is never
    // reused. Any other error returns at once; after 100 taken names, errno is set to EEXIST.
    int fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Copies the contents, mode and last-write time of `from` to `to` through a
// temporary file, so that `to` is never left half-written. errno on failure.
bool CopyFileContents(const std::string& from, const std::string& to,
                      const std::function<void(std::string_view)>& seen = nullptr) {
  TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return false;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return false;
  // A folder opens for reading but cannot be copied as a file, so it is rejected with EISDIR.
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  std::string tmpName;
  TFd out(CreateTempBeside(to, tmpName));
  if (!out.Valid()) return false;
  // Keeps the errno of the failed call, because Close and unlink may overwrite it.
  auto fail = [&] {
    int err = errno;
    out.Close();
    ::unlink(tmpName.c_str());
    errno = err;
    return false;
  };
  // The file is copied in 64 KiB blocks; seen receives each block, in file order, before that
  // block is written.
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ReadFull(in.Get(), buf.data(), buf.size());
    if (n < 0) return fail();
    if (n == 0) break;
    if (seen) seen(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!WriteAll(out.Get(), buf.data(), static_cast<size_t>(n))) return fail();
  }
  ::fchmod(out.Get(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.Get(), times);
  if (::fsync(out.Get()) != 0) return fail();
  if (out.Close() != 0) {
    int err = errno;
    ::unlink(tmpName.c_str());
    errno = err;
    return false;
  }
  // Only this rename changes `to`; until it succeeds, the old contents stay whole.
  if (::rename(tmpName.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpName.c_str());
    errno = err;
    return false;
  }
  return true;
}

TDateTime TimespecToDateTime(const timespec& ts) {
  std::tm tm{};
  // Returns 0 when the seconds cannot be converted to local time; milliseconds are truncated from
  // nanoseconds, e.g. 123456789 ns gives 123.
  if (!localtime_r(&ts.tv_sec, &tm)) return 0;
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// Walks UTF-8 text character by character; a byte that does not start a
// valid sequence is passed on as it is, with no code point.
template <typename F>
void ForEachChar(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4; continuation bytes and 0xF8..0xFF give 0. E.g. 0xD0 >> 5 is 6, so the
    // sequence is 2 bytes.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= s.size();
    char32_t cp = 0;
    if (valid) {
      cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len && valid; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (cc & 0x3F);
      }
      // Overlong forms are not characters of their own.
      if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)))
        valid = false;
    }
    // An invalid byte is passed on alone and the walk resumes at the next byte, so a broken
    // sequence never swallows the valid characters that follow it.
    if (!valid) len = 1;
    f(s.substr(i, len), valid, cp);
    i += len;
  }
}

bool InSet(std::u32string_view set, char32_t c) {
  // Only code points up to 255 can match; a larger one in the set is never found.
  return c <= 255 && set.find(c) != std::u32string_view::npos;
}

}  // namespace

// --- Errors --------------------------------------------------------------------

std::string LastErrorMessage() { return LastErrorMessage(errno); }

std::string LastErrorMessage(int err) {
  // The system text of the code followed by the number, e.g. "<text> [2]" for code 2.
  return std::generic_category().message(err) + " [" + std::to_string(err) + "]";
}

// --- File operations -------------------------------------------------------------

void CopyFileExcept(const std::string& fromFile, const std::string& toFile,
                    const std::function<void(std::string_view)>& seen) {
  // CopyFileContents leaves errno from its failed step, and LastErrorMessage reads it here.
  if (!CopyFileContents(fromFile, toFile, seen))
    throw Exception(FormatS("Ошибка копирования файла %s в %s.\r\n%s",
                            {fromFile, toFile, LastErrorMessage()}));
}

void MoveFileExcept(const std::string& source, const std::string& dest) {
  if (::rename(source.c_str(), dest.c_str()) == 0) return;
  int err = errno;
  // rename cannot cross file systems (EXDEV), and only then is copy-and-delete tried; any other
  // rename error is reported as it is.
  if (err == EXDEV) {
    // Another file system: copy, then remove the source.
    if (CopyFileContents(source, dest)) {
      // If unlink fails, both the copy at dest and the source remain.
      if (::unlink(source.c_str()) == 0) return;
      err = errno;
    } else {
      err = errno;
    }
  }
  throw Exception(FormatS("Ошибка переименования файла %s в %s:\r\n%s.",
                          {source, dest, LastErrorMessage(err)}));
}

void DeleteFileExcept(const std::string& fileName) {
  if (::unlink(fileName.c_str()) != 0)
    throw Exception(FormatS("Ошибка удаления файла %s : %s.", {fileName, LastErrorMessage()}));
}

void ForceDirEx(const std::string& fullDirName) {
  std::error_code ec;
  if (!fullDirName.empty()) {
    // The error code is not checked directly; success means the folder exists afterwards, so a
    // folder that already exists passes. An empty name always throws.
    std::filesystem::create_directories(fullDirName, ec);
    if (DirectoryExists(fullDirName)) return;
  }
  throw Exception("Не удалось создать папку " + fullDirName);
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // stat follows links; true only for a regular file, false for folders and missing names.
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
  struct stat st {};
  return ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- Folders -----------------------------------------------------------------------

std::string NormalDir(std::string_view dirName) {
  if (dirName.empty() || dirName.back() == '/') return std::string(dirName);
  return std::string(dirName) + "/";
}

void ClearDir(const std::string& dir, bool delDir) {
  const std::string base = NormalDir(dir);
  {
    TDir d(base);
    if (d.Get()) {
      while (dirent* e = ::readdir(d.Get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = base + name;
        struct stat st {};
        // lstat does not follow links; an entry that vanished after readdir is skipped.
        if (::lstat(full.c_str(), &st) != 0) continue;
        // A link to a folder is removed as a link; its target is left alone.
        if (S_ISDIR(st.st_mode))
          ClearDir(full, true);
        else
          ::unlink(full.c_str());
      }
    }
  }
  // Every error is ignored; rmdir fails silently when the folder could not be fully emptied.
  if (delDir) ::rmdir(dir.c_str());
}

void CreateFileList(const std::string& dir, std::string_view mask, TStringList& list) {
  const std::string base = NormalDir(dir);
  std::vector<std::string> found;
  {
    TDir d(base);
    if (!d.Get()) return;
    while (dirent* e = ::readdir(d.Get())) {
      std::string name = e->d_name;
      // FileExists follows links, so only entries that are or point to regular files are listed.
      if (name == "." || name == ".." || !MatchesMask(name, mask)) continue;
      if (FileExists(base + name)) found.push_back(std::move(name));
    }
  }
  // The folder's own order is arbitrary; files are handled in name order.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    // Order ignores letter case via CompareText; names equal apart from case fall back to byte
    // order, so the result does not depend on the folder's order.
    int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  for (auto& name : found)
    if (list.IndexOf(name) < 0) list.Add(std::move(name));
}

TDateTime FileDateTime(const std::string& fileName) {
  struct stat st {};
  // lstat gives the time of a link itself; 0 when it fails.
  if (::lstat(fileName.c_str(), &st) != 0) return 0;
  return TimespecToDateTime(st.st_mtim);
}

bool SetFileDateTime(const std::string& fileName, TDateTime dt) {
  TDateTimeParts p = DecodeDateTime(dt);
  timespec times[2];
  // UTIME_OMIT leaves the access time unchanged, and tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  // Seconds come from DateTimeToUnix and nanoseconds from the milliseconds part; flag 0 makes
  // utimensat follow a link.
  times[1].tv_sec = DateTimeToUnix(dt);
  times[1].tv_nsec = static_cast<long>(p.MSec) * 1000000L;
  return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

int64_t FileSize(const std::string& fileName) {
  struct stat st {};
  // -1 tells a failure apart from an empty file; stat follows links.
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// --- Path parts ----------------------------------------------------------------------

std::string ExtractFileName(std::string_view path) {
  // E.g. "/a/b.txt" gives "b.txt"; a path ending in "/" gives "".
  size_t p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t p = path.rfind('/');
  // The trailing "/" is kept: "/a/b.txt" gives "/a/", and "b.txt" gives "".
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileExt(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder, so "/a.d/b" has no extension; ".bashrc" gives
  // ".bashrc".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string();
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // With no extension, ext is appended: "/a/b" and "/a/b.log" with ".txt" both give "/a/b.txt".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    dot = path.size();
  return std::string(path.substr(0, dot)) + std::string(ext);
}

// --- Whole files ----------------------------------------------------------------------

TFileReader::TFileReader(const std::string& fileName)
    : FName(fileName), FFd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Throwing here means every TFileReader holds a valid descriptor.
  if (!FFd.Valid()) throw Exception(FormatS("Ошибка открытия файла \"%s\": %s", {FName, LastErrorMessage()}));
}

size_t TFileReader::Read(char* buf, size_t size) {
  const ssize_t n = ReadFull(FFd.Get(), buf, size);
  if (n < 0) throw Exception(FormatS("Ошибка чтения файла \"%s\": %s", {FName, LastErrorMessage()}));
  return static_cast<size_t>(n);
}

std::string ReadFileBytes(const std::string& fileName) {
  TFileReader file(fileName);
  std::string data;
  std::vector<char> buf(1 << 16);
  while (const size_t n = file.Read(buf.data(), buf.size())) data.append(buf.data(), n);
  return data;
}

void WriteFileAtomic(const std::string& fileName, std::string_view bytes, int mode) {
  // A link stays a link: the file it points to is the one replaced.
  std::string target = fileName;
  std::error_code ec;
  // If is_symlink or weakly_canonical fails, target stays fileName, and a link is then replaced as
  // a link.
  if (std::filesystem::is_symlink(fileName, ec)) {
    auto resolved = std::filesystem::weakly_canonical(fileName, ec);
    if (!ec) target = resolved.string();
  }
  std::string tmpName;
  TFd fd(CreateTempBeside(target, tmpName));
  int err = fd.Valid() ? 0 : errno;
  if (err == 0) {
    // A replaced file keeps its permissions, unless the caller sets them.
    struct stat st {};
    // The mode is set on the temporary file before the rename, so the new file never appears with
    // other permissions. For a new file with mode < 0, open's 0666 masked by the umask applies.
    if (mode >= 0)
      ::fchmod(fd.Get(), static_cast<mode_t>(mode));
    else if (::stat(target.c_str(), &st) == 0)
      ::fchmod(fd.Get(), st.st_mode & 07777);
    err = WriteAndRename(fd, tmpName, target, bytes);
  }
  // The message names fileName as the caller gave it, not the resolved target.
  if (err != 0)
    throw Exception(FormatS("Ошибка записи файла \"%s\": %s", {fileName, LastErrorMessage(err)}));
}

int WriteFileFlushed(const std::string& fileName, std::string_view bytes) {
  TFd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) return errno;
  const int err = WriteFlushClose(fd, bytes);
  // A partly written file is deleted, so the caller never renames broken data.
  if (err != 0) ::unlink(fileName.c_str());
  return err;
}

int WriteFileThrough(const std::string& tmpName, const std::string& fileName, std::string_view bytes) {
  // O_TRUNC, not O_EXCL: an existing file named tmpName is overwritten.
  TFd fd(::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) return errno;
  return WriteAndRename(fd, tmpName, fileName, bytes);
}

void FlushFolderOf(const std::string& fileName) { SyncDir(fileName); }

// --- Versions ----------------------------------------------------------------------------

std::string BuildFileVersion() {
  // Read through the marker so that it stays referenced.
  std::string_view marker(kVersionMarker);
  // Skips as many characters of the marker as the prefix has and returns the text up to the next
  // blank.
  std::string prefix = VersionPrefix();
  std::string_view rest = marker.substr(prefix.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

namespace {

// Parses "a.b.c.d " (each part 0..65535, then a blank) at the start of `s`.
std::optional<std::string> ParseVersionAt(std::string_view s) {
  std::array<long, 4> parts{};
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    size_t start = i;
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 5) v = v * 10 + (s[i++] - '0');
    if (i == start || v > 65535) return std::nullopt;
    parts[k] = v;
    if (k < 3) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i >= s.size() || s[i] != ' ') return std::nullopt;
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

}  // namespace

std::string GetFileVersion(const std::string& fileName) {
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  // An unreadable file gives an empty version, as does a file without a parsable marker.
  if (!fd.Valid()) return std::string();
  const std::string prefix = VersionPrefix();
  // Four five-digit parts, three dots and the closing blank make 24.
  constexpr size_t kTail = 24;  // longest version text and its end
  const size_t keep = prefix.size() + kTail;
  std::vector<char> buf(1 << 16);
  std::string window;
  bool eof = false;
  while (!eof) {
    ssize_t n = ReadFull(fd.Get(), buf.data(), buf.size());
    if (n < 0) return std::string();
    // ReadFull returns a short count only at the end of the file.
    eof = static_cast<size_t>(n) < buf.size();
    window.append(buf.data(), static_cast<size_t>(n));
    size_t pos = 0;
    while ((pos = window.find(prefix, pos)) != std::string::npos) {
      std::string_view after = std::string_view(window).substr(pos + prefix.size());
      // Unless at end of file, a match too close to the end of the window waits for the next
      // block.
      if (after.size() < kTail && !eof) break;  // the rest comes with the next block
      if (auto v = ParseVersionAt(after)) return *v;
      // After a failed parse, the search resumes one byte further.
      ++pos;
    }
    // Keep enough of the end to find a marker that crosses into the next block.
    if (pos != std::string::npos && pos < window.size())
      window.erase(0, pos);
    else if (window.size() > keep)
      window.erase(0, window.size() - keep);
  }
  return std::string();
}

int64_t FileVersion2Int(std::string_view str) {
  std::vector<std::string> words = SplitNonEmpty(str, '.');
  // Exactly four parts are needed; any other count gives 0.
  if (words.size() != 4) return 0;
  uint64_t result = 0;
  for (int k = 0; k < 4; ++k) {
    int64_t v = StrToIntDef(words[k], 0);
    if (v < INT32_MIN || v > INT32_MAX) v = 0;
    const int shift = (3 - k) * 16;
    result |= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) << shift;
  }
  return static_cast<int64_t>(result);
}

// --- File kinds --------------------------------------------------------------------------

TFileType GetFileType(const std::string& fileName) {
  struct TSignature {
    std::string_view Bytes;
    TFileType Kind;
  };
  using namespace std::string_view_literals;
  // Rows are tried in order, and the first whose bytes equal the start of the file wins. Only five
  // bytes are read, so no signature may be longer.
  static const TSignature kSignArr[] = {
      {"\x50\x4B\x03\x04"sv, TFileType::ftZip},     {"\x52\x61\x72\x21\x1A"sv, TFileType::ftRar},
      {"\x3C\x3F\x78\x6D\x6C"sv, TFileType::ftXml}, {"\x03"sv, TFileType::ftDbf},
      {"\x83"sv, TFileType::ftDbf},                 {"\x04"sv, TFileType::ftDbf},
      {"\x96\x19\xE0\xBD\x01"sv, TFileType::ftCDS}, {"\x00\x01\x00\x00\x53"sv, TFileType::ftMdb},
      {"\x47\x49\x46"sv, TFileType::ftGif},         {"\x42\x4D"sv, TFileType::ftBmp},
      {"\xFF\xD8\xFF"sv, TFileType::ftJpg},
  };
  char head[5];
  {
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
      throw Exception(
          FormatS("Ошибка открытия файла \"%s\": %s", {fileName, LastErrorMessage()}));
    // A file shorter than five bytes throws, even when a shorter signature would match it.
    if (ReadFull(fd.Get(), head, sizeof head) != static_cast<ssize_t>(sizeof head))
      throw Exception(FormatS("Ошибка чтения сигнатуры файла \"%s\"", {fileName}));
  }
  // string_view comparisons keep zero bytes, which a char* comparison would cut off.
  std::string_view signat(head, sizeof head);
  for (const auto& row : kSignArr)
    if (signat.substr(0, row.Bytes.size()) == row.Bytes) return row.Kind;
  return TFileType::ftNone;
}

// --- Text helpers ---------------------------------------------------------------------------

std::string ValidFileName(std::string_view fileName) {
  // Every forbidden character is ASCII, which never occurs inside a UTF-8
  // sequence, so bytes can be dropped one by one.
  static constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  std::string out;
  out.reserve(fileName.size());
  for (char c : fileName) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control bytes below 32 are dropped as well, e.g. "a:b?.txt" gives "ab.txt".
    if (u < 32 || kForbidden.find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

std::string ReplaceChars(std::string_view str, std::u32string_view fromChars, char32_t toChar) {
  std::string out;
  out.reserve(str.size());
  // Only valid characters are compared, and invalid bytes are copied unchanged; e.g. "a-b" with
  // U"-" and U'_' gives "a_b".
  ForEachChar(str, [&](std::string_view bytes, bool valid, char32_t cp) {
    if (valid && InSet(fromChars, cp))
      AppendUtf8(out, toChar);
    else
      out.append(bytes);
  });
  return out;
}

std::string DeleteChars(std::string_view str, std::u32string_view wrongChars) {
  std::string out;
  out.reserve(str.size());
  ForEachChar(str, [&](std::string_view bytes, bool valid, char32_t cp) {
    // Valid characters in the set are dropped; everything else, invalid bytes included, is copied
    // as it is.
    if (!(valid && InSet(wrongChars, cp))) out.append(bytes);
  });
  return out;
}

std::string AddComma(std::string_view str, std::string_view comma) {
  // An empty string gets no separator: "" with ", " gives "", and "a" gives "a, ".
  if (str.empty()) return std::string();
  return std::string(str) + std::string(comma);
}

}  // namespace zv
