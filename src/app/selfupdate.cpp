#include "app/selfupdate.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"

namespace zv {

namespace {

[[noreturn]] void RaiseWrite(const std::string& fileName, int err) {
  throw Exception("Ошибка записи файла \"" + fileName + "\": " + LastErrorMessage(err));
}

// Reads exactly `size` bytes at `offset`; false when the file is shorter.
bool ReadAt(int fd, void* data, size_t size, off_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The piece [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The ELF header of the image this process runs.
bool RunningElfHeader(ElfW(Ehdr) & h) {
  TFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return fd.Valid() && ReadAt(fd.Get(), &h, sizeof h, 0);
}

const char* const kNotExecutable = "файл не является исполняемым файлом этой системы";
const char* const kTruncated = "исполняемый файл повреждён: он короче, чем указано в его заголовке";

// Checks that the file is an executable for this machine and that every part
// its headers name lies inside the file (a cut-off copy fails here).
std::string CheckElf(int fd, uint64_t size) {
  ElfW(Ehdr) h{};
  ElfW(Ehdr) self{};
  if (!ReadAt(fd, &h, sizeof h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return kNotExecutable;
  if (!RunningElfHeader(self)) return "не удалось прочитать заголовок работающей программы";
  if (h.e_ident[EI_CLASS] != self.e_ident[EI_CLASS] || h.e_ident[EI_DATA] != self.e_ident[EI_DATA] ||
      h.e_machine != self.e_machine || (h.e_type != ET_EXEC && h.e_type != ET_DYN) ||
      h.e_version != EV_CURRENT || h.e_phentsize != sizeof(ElfW(Phdr)) || h.e_phnum == 0)
    return kNotExecutable;
  if (!Inside(h.e_phoff, uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)), size)) return kTruncated;
  std::vector<ElfW(Phdr)> ph(h.e_phnum);
  if (!ReadAt(fd, ph.data(), ph.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(h.e_phoff))) return kTruncated;
  for (const auto& p : ph)
    if (!Inside(p.p_offset, p.p_filesz, size)) return kTruncated;
  if (h.e_shnum > 0) {
    if (h.e_shentsize != sizeof(ElfW(Shdr))) return kNotExecutable;
    if (!Inside(h.e_shoff, uint64_t{h.e_shnum} * sizeof(ElfW(Shdr)), size)) return kTruncated;
    std::vector<ElfW(Shdr)> sh(h.e_shnum);
    if (!ReadAt(fd, sh.data(), sh.size() * sizeof(ElfW(Shdr)), static_cast<off_t>(h.e_shoff))) return kTruncated;
    for (const auto& s : sh)
      if (s.sh_type != SHT_NOBITS && !Inside(s.sh_offset, s.sh_size, size)) return kTruncated;
  }
  return {};
}

// Closes the database connection when TryUpdateExe is left by an exception:
// the run ends there. A program that goes on as it is keeps the connection
// for reading its configuration.
class TCloseOnError {
public:
  explicit TCloseOnError(TIBCConnection& connection) : FConnection(connection) {}
  ~TCloseOnError() {
    if (std::uncaught_exceptions() <= FExceptions) return;
    try {
      if (FConnection.Connected()) FConnection.Close();
    } catch (...) {
      // Leaving on an error already: that one is reported.
    }
  }
  TCloseOnError(const TCloseOnError&) = delete;
  TCloseOnError& operator=(const TCloseOnError&) = delete;

private:
  TIBCConnection& FConnection;
  const int FExceptions = std::uncaught_exceptions();
};

}  // namespace

int64_t WriteExeFile(TBlobStream& blob, const std::string& fileName, mode_t mode) {
  TFd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Valid()) RaiseWrite(fileName, errno);
  std::vector<char> chunk(1 << 16);
  int64_t total = 0;
  while (size_t got = blob.Read(chunk.data(), chunk.size())) {
    const char* p = chunk.data();
    while (got > 0) {
      ssize_t n = ::write(fd.Get(), p, got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseWrite(fileName, errno);
      p += n;
      got -= static_cast<size_t>(n);
      total += n;
    }
  }
  const int64_t expected = blob.Size();
  if (expected >= 0 && expected != total)
    throw Exception("Файл \"" + fileName + "\": из базы данных прочитано " + IntToStr(total) + " байт из " +
                    IntToStr(expected));
  if (::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0) RaiseWrite(fileName, errno);
  if (int err = fd.Close()) RaiseWrite(fileName, err);
  return total;
}

std::string CheckNewExe(const std::string& fileName, std::string_view storedVersion) {
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
    return "не удалось открыть файл " + fileName + ": " + LastErrorMessage();
  if (st.st_size == 0) return "файл в базе данных пуст";
  if (std::string why = CheckElf(fd.Get(), static_cast<uint64_t>(st.st_size)); !why.empty()) return why;
  const std::string inside = GetFileVersion(fileName);
  if (inside.empty()) return "в файле не указана версия";
  if (FileVersion2Int(inside) != FileVersion2Int(storedVersion))
    return "версия в файле " + inside + " не совпадает с версией " + std::string(storedVersion);
  return {};
}

void SwapExe(const std::string& exe, const std::string& newFile, const std::string& oldFile) {
  struct stat st {};
  if (::lstat(oldFile.c_str(), &st) == 0) DeleteFileExcept(oldFile);
  // The running program gets the name ".old" as a second name first, so its
  // own name is never empty, not even when the process dies in between.
  if (::link(exe.c_str(), oldFile.c_str()) == 0) {
    try {
      MoveFileExcept(newFile, exe);
    } catch (const Exception&) {
      ::unlink(oldFile.c_str());
      throw;
    }
  } else {
    // A file system without links: two renames, the first undone when the
    // second fails, as the installation would be left without its program.
    MoveFileExcept(exe, oldFile);
    try {
      MoveFileExcept(newFile, exe);
    } catch (const Exception& e) {
      try {
        MoveFileExcept(oldFile, exe);
      } catch (const Exception& back) {
        throw Exception(e.Message() + "\r\n" + back.Message());
      }
      throw;
    }
  }
  FlushFolderOf(exe);
}

bool TdmZavelix::TryUpdateExe() {
  const std::string exeFullName = ExeFullName();
  const std::string exeVer = FileExists(exeFullName) ? GetFileVersion(exeFullName) : std::string();
  const std::string exeName = ExtractFileName(exeFullName);

  TCloseOnError closeDb(dmConnect->Connect);
  OpenDatabase();
  TIBCQueryEx qrExe(&dmConnect->Connect, &dmConnect->trRead, "qrExe",
                    "select e.*\nfrom UPD_EXE e\nwhere Upper(e.EXE_NAME) = :exe_name");
  TQueryCloser closeQuery(qrExe);
  qrExe.OpenWP({TVarValue(UpperCase(exeName))});
  if (qrExe.Eof() || qrExe.FieldByName("EXE_FILE").IsNull()) return false;
  const std::string version = qrExe.FieldByName("EXE_VERSION").AsString();
  if (FileVersion2Int(exeVer) >= FileVersion2Int(version)) return false;

  TLogger::LogStrTime("Обнаружена новая версия программы " + exeName + " " + version);
  const std::string newFile = ChangeFileExt(exeFullName, ".new");
  const std::string oldFile = ChangeFileExt(exeFullName, ".old");
  auto refuse = [&](const std::string& why) {
    TLogger::LogStrTime("Обновление программы " + exeName + " до версии " + version + " отклонено: " + why);
    return false;
  };
  // A program itself named "*.new" or "*.old" would be deleted or overwritten.
  if (newFile == exeFullName || oldFile == exeFullName)
    return refuse("имя программы совпадает с именем временного файла");

  try {
    struct stat st {};
    if (::stat(exeFullName.c_str(), &st) != 0)
      throw Exception("Не найден файл " + exeFullName + ": " + LastErrorMessage());
    struct stat left {};
    if (::lstat(newFile.c_str(), &left) == 0) DeleteFileExcept(newFile);
    WriteExeFile(*qrExe.FieldByName("EXE_FILE").OpenBlob(), newFile, st.st_mode & 07777);
    if (std::string why = CheckNewExe(newFile, version); !why.empty()) {
      ::unlink(newFile.c_str());
      return refuse(why);
    }
    SwapExe(exeFullName, newFile, oldFile);
  } catch (const std::exception& e) {
    // The running program stays as it was and the run goes on with it. A
    // written ".new" goes, unless the program itself could not be put back.
    if (FileExists(exeFullName)) ::unlink(newFile.c_str());
    TLogger::LogStrTime("Ошибка обновления программы " + exeName + ": " + e.what());
    return false;
  }
  TLogger::LogStrTime("Программа обновлена и будет перезапущена");
  // The new image starts with an engine of its own: it must not inherit
  // this process's attachment.
  dmConnect->Connect.Close();
  return true;
}

}  // namespace zv
