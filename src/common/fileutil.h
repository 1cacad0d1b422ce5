#pragma once
// File and folder operations that raise with the system's Russian messages,
// folder names, file lists, versions and file kinds.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/formats.h"
#include "common/strlist.h"

namespace zv {

// A file descriptor closed when it goes out of scope.
class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd();
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Closes now and returns errno or 0: written data may fail only here.
  int Close();

private:
  int FFd;
};

// A temporary file of ours, removed when it goes out of scope (whether or
// not it was ever made).
class TTempFile {
public:
  explicit TTempFile(std::string fileName) : FName(std::move(fileName)) {}
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Name() const { return FName; }

private:
  std::string FName;
};

// System text of an error code and the code: "%s [%d]". Default: errno.
std::string LastErrorMessage();
std::string LastErrorMessage(int err);

// `seen`, when given, is shown every block of the bytes as they are copied
// (a digest is taken on the way instead of reading the file again).
void CopyFileExcept(const std::string& fromFile, const std::string& toFile,
                    const std::function<void(std::string_view)>& seen = nullptr);
void MoveFileExcept(const std::string& source, const std::string& dest);
void DeleteFileExcept(const std::string& fileName);
void ForceDirEx(const std::string& fullDirName);

bool FileExists(const std::string& fileName);       // a plain file
bool DirectoryExists(const std::string& dirName);

// "" stays ""; a name ending in "/" is kept; otherwise "/" is appended.
std::string NormalDir(std::string_view dirName);
void ClearDir(const std::string& dir, bool delDir);
// Adds the names of plain files in `dir` matching `mask` (Windows wildcards,
// letter case ignored), skipping names already in the list.
void CreateFileList(const std::string& dir, std::string_view mask, TStringList& list);
// Last-write time in local time (of a link itself); 0 when unreadable.
TDateTime FileDateTime(const std::string& fileName);
// Sets the last-write time; false on failure.
bool SetFileDateTime(const std::string& fileName, TDateTime dt);
int64_t FileSize(const std::string& fileName);  // -1 when unreadable

// Path parts ("/" separator).
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);   // with trailing "/"
std::string ExtractFileExt(std::string_view path);    // with the dot, "" when none
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// Whole-file read and atomic write (temporary name in the same folder, then
// rename); both raise zv::Exception with the system's text.
std::string ReadFileBytes(const std::string& fileName);
// A file read block by block, with the messages of ReadFileBytes.
class TFileReader {
public:
  explicit TFileReader(const std::string& fileName);
  // Up to `size` bytes into `buf`, fewer only at the end; 0 after it.
  size_t Read(char* buf, size_t size);

private:
  std::string FName;
  TFd FFd;
};
// `mode` (e.g. 0644) sets the file's permissions whatever the umask; by
// default a replaced file keeps its own.
void WriteFileAtomic(const std::string& fileName, std::string_view bytes, int mode = -1);
// The same under a temporary name the caller chooses (one the tidying of its
// folder knows): written, flushed, renamed to `fileName`, the folder flushed.
// On failure the temporary file is deleted and the error code returned (for
// LastErrorMessage); 0 on success.
int WriteFileThrough(const std::string& tmpName, const std::string& fileName, std::string_view bytes);
// Writes `fileName` (a temporary name the caller renames itself) and flushes
// it to the disk; on failure the file is deleted and the error code returned
// (for LastErrorMessage); 0 on success.
int WriteFileFlushed(const std::string& fileName, std::string_view bytes);
// Flushes the folder of `fileName` to the disk, so that a rename into it is
// kept across a power cut before anything that relies on it happens.
void FlushFolderOf(const std::string& fileName);

// Version embedded by this project's build ("1.0.12.7"); empty for other files.
std::string GetFileVersion(const std::string& fileName);
// Version of this build, as GetFileVersion reads it from our executables.
std::string BuildFileVersion();
int64_t FileVersion2Int(std::string_view str);

enum class TFileType { ftNone, ftZip, ftXml, ftRar, ftDbf, ftMdb, ftCDS, ftGif, ftBmp, ftJpg };
TFileType GetFileType(const std::string& fileName);

// Without the characters forbidden in Windows file names.
std::string ValidFileName(std::string_view fileName);
// Characters whose code (0..255, as code points) is in `fromChars` become `toChar`.
std::string ReplaceChars(std::string_view str, std::u32string_view fromChars, char32_t toChar);
std::string DeleteChars(std::string_view str, std::u32string_view wrongChars);
std::string AddComma(std::string_view str, std::string_view comma);

}  // namespace zv
