#pragma once
// The program's FTP client: lists a remote folder, fetches files (optionally
// deleting them on the server) and uploads files under a temporary name that
// is renamed once the transfer is complete. Passive mode, binary transfers.
// The control connection stays open across operations (BatchMode) and is
// opened again transparently when the server dropped it.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/formats.h"
#include "common/strlist.h"
#include "transport/ftp_listing.h"

namespace zv {

class TFtpSession;
struct TFtpCallResult;
struct TFtpConnSettings;
struct TFtpRequest;

// A failed FTP operation: "Error in %s Code : %d Text : %s". Logged like
// the other plain exceptions of the program.
class EFtpError : public Exception {
public:
  EFtpError(std::string context, int code, std::string text);
  const std::string& Context() const { return FContext; }
  int Code() const { return FCode; }
  const std::string& Text() const { return FText; }

private:
  std::string FContext;
  int FCode;
  std::string FText;
};

struct TFtpFile {
  std::string FileName;    // as the server lists it, no folder part
  TDateTime FileTime = 0;  // 2-second precision, 0 when unknown
  int64_t FileSize = 0;
  bool IsDir = false;      // folders are listed like files
  bool HasSize = false;    // the listing stated FileSize
};

class TFtpFileList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const TFtpFile& operator[](int i) const { return FItems.at(i); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  void Add(TFtpFile f) { FItems.push_back(std::move(f)); }
  // The first entry named fileName, letter case ignored.
  bool Find(std::string_view fileName, int& index) const;

private:
  std::vector<TFtpFile> FItems;
};

enum TFtpGetOption {
  goDelete,   // delete the remote file after a successful fetch
  goSetDate,  // give the local file the remote file's time (as its folder's listing shows it)
};

class TFtpGetOptions {
public:
  constexpr TFtpGetOptions() = default;
  constexpr TFtpGetOptions(TFtpGetOption o) : FBits(Bit(o)) {}
  constexpr TFtpGetOptions(std::initializer_list<TFtpGetOption> list) {
    for (auto o : list) FBits |= Bit(o);
  }
  constexpr bool Contains(TFtpGetOption o) const { return (FBits & Bit(o)) != 0; }
  constexpr TFtpGetOptions operator|(TFtpGetOptions other) const {
    TFtpGetOptions r;
    r.FBits = FBits | other.FBits;
    return r;
  }

private:
  static constexpr unsigned Bit(TFtpGetOption o) { return 1u << static_cast<unsigned>(o); }
  unsigned FBits = 0;
};

inline constexpr int FtpDefaultPort = 21;

class TFtpWinInet {
public:
  TFtpWinInet();
  ~TFtpWinInet();
  TFtpWinInet(const TFtpWinInet&) = delete;
  TFtpWinInet& operator=(const TFtpWinInet&) = delete;

  // "host:2121" sets host and port; a value without a valid port after the
  // first ":" (or with ":" first) is taken whole and the port is kept.
  void SetHost(std::string_view value);
  const std::string& Host() const { return FHost; }
  int Port() const { return FPort > 0 ? FPort : FtpDefaultPort; }
  void SetPort(int port) { FPort = port; }
  const std::string& User() const { return FUser; }
  void SetUser(std::string_view v) { FUser = v; }
  const std::string& Pass() const { return FPass; }
  void SetPass(std::string_view v) { FPass = v; }
  // Kept normalised (NormalFtpDir).
  const std::string& FtpDir() const { return FFtpDir; }
  void SetFtpDir(std::string_view v);
  // A folder taken from the login folder unless it starts with "/": trimmed,
  // "\" turned into "/", one trailing "/" dropped; "" is the login folder.
  void SetFtpDirFromLogin(std::string_view v);
  // Ends with "/" unless empty.
  const std::string& LocalDir() const { return FLocalDir; }
  void SetLocalDir(std::string_view v);
  // Temporary name of the next transfer, locally (GetFile) or remotely (PutFile).
  const std::string& TmpFile() const { return FTmpFile; }
  void SetTmpFile(std::string_view v) { FTmpFile = v; }
  // True (the default): the connection stays open between operations.
  bool BatchMode() const { return FBatchMode; }
  void SetBatchMode(bool v) { FBatchMode = v; }

  // Explicit TLS (AUTH TLS on the control connection, TLS 1.2 only).
  bool UseTLS() const { return FUseTLS; }
  void SetUseTLS(bool v) { FUseTLS = v; }
  // Verify the server certificate (system CA store, or TlsCaFile when set).
  bool TlsVerify() const { return FTlsVerify; }
  void SetTlsVerify(bool v) { FTlsVerify = v; }
  const std::string& TlsCaFile() const { return FTlsCaFile; }
  void SetTlsCaFile(std::string_view v) { FTlsCaFile = v; }
  // Encrypt the data connections too (PROT P); off: only the control connection.
  bool TlsProtectData() const { return FTlsProtectData; }
  void SetTlsProtectData(bool v) { FTlsProtectData = v; }
  // Connect, reply and stall time-out in seconds.
  int Timeout() const { return FTimeout; }
  void SetTimeout(int seconds) { FTimeout = seconds; }

  // Protocol trace: every command and reply appended to this file, the
  // password masked. Empty: no trace.
  const std::string& TraceFile() const { return FTraceFile; }
  void SetTraceFile(std::string_view path);

  // Result of the last UpdateFileList; absent before the first listing and
  // after a failed one.
  const std::optional<TFtpFileList>& FileList() const { return FFileList; }
  // Optional mapping of file-name prefixes to remote folders (name=folder).
  TStringList& DirList() { return FDirList; }
  const TStringList& DirList() const { return FDirList; }
  // Remote folder of the last successful listing.
  const std::string& CurDir() const { return FCurDir; }

  void Connect();
  void Disconnect();
  bool Connected() const { return FConnected; }

  // Lists dir (empty: FtpDir) and keeps the entries matching mask
  // (Windows wildcards, letter case ignored) in FileList.
  void UpdateFileList(std::string_view dir, std::string_view mask);
  // Fetches remoteFile from its folder (GetFileDir) into localFile (a bare
  // name lands in LocalDir) through LocalDir + TmpFile. Not counted as a
  // fetched document: a copy fetched only to be compared is none.
  void GetFile(std::string_view remoteFile, std::string_view localFile, TFtpGetOptions options = {});
  // Uploads localFile (a bare name is taken from LocalDir) as TmpFile and
  // renames it to remoteFile once complete.
  void PutFile(std::string_view localFile, std::string_view remoteFile);

  // The steps of an upload that is recorded step by step (see the outbound
  // sender), of which PutFile is made too: nothing is deleted first and
  // nothing is renamed. All three work in the folder GetFileDir gives for
  // the name, with "я" sent as "Я" as every remote name.
  // Uploads localFile as `remoteTmp` (STOR).
  void StoreFile(const std::string& localFile, const std::string& remoteTmp);
  // Renames `from` to `to` (RNFR, RNTO).
  void RenameRemoteFile(const std::string& from, const std::string& to);
  // Deletes `name` (DELE); a name the server does not know is no error.
  void DeleteRemoteFile(const std::string& name);

  // Time of a file in the current remote folder; 0 when not found.
  TDateTime GetFileDate(std::string_view remoteFile);
  bool FindFile(std::string_view fileName);
  void SetCurDir(std::string_view dir);
  void SetFileDir(std::string_view fileName);
  std::string GetFileDir(std::string_view fileName) const;

private:
  std::string ConnKey() const;
  TFtpConnSettings Settings() const;
  void CheckConnectParams() const;
  TFtpCallResult Call(const TFtpRequest& request);
  [[noreturn]] void Fail(const std::string& context, const TFtpCallResult& r) const;
  EFtpError MakeError(std::string context, int code, std::string text) const;
  std::string ServerUrl() const;
  std::string DirUrl(std::string_view dir) const;
  std::vector<TFtpListEntry> ListDir(const std::string& dir);
  void DeleteRemote(const std::string& dir, const std::string& name);
  void TryDeleteBoth(const std::string& dir, const std::string& tmp, const std::string& name);
  std::string TempNameFor(const std::string& remote) const;
  // A name for the server: "я" as "Я", and a plain file name (raises otherwise).
  std::string RemoteName(std::string_view name) const;
  void WriteTrace(char direction, std::string_view line);

  std::string FHost;
  int FPort = 0;
  std::string FUser;
  std::string FPass;
  std::string FFtpDir;
  std::string FLocalDir;
  std::string FTmpFile;
  bool FBatchMode = true;
  bool FUseTLS = false;
  bool FTlsVerify = true;
  std::string FTlsCaFile;
  bool FTlsProtectData = false;
  int FTimeout = 60;
  std::string FTraceFile;
  std::ofstream FTrace;

  std::unique_ptr<TFtpSession> FCon;
  bool FConnected = false;
  std::string FConnectedKey;
  bool FMlsd = false;         // the server offers MLST/MLSD (FEAT)
  std::string FWorkDir;       // remote folder of the running operation

  std::optional<TFtpFileList> FFileList;
  TStringList FDirList;
  std::string FCurDir;
};

// --- Unit functions ------------------------------------------------------------
// "Error in %s Code : %d Text : %s".
std::string FtpErrorMessage(std::string_view context, int code, std::string_view text);
// Reply or system text without trailing control characters, blanks and points.
std::string InetErrorText(std::string_view text);
// Trimmed, "\" -> "/", one trailing "/" dropped and a leading "/" added
// (an empty value and "/" stay as they are).
std::string NormalFtpDir(std::string_view value);
// Whether "550" or "450" occurs as a word (separated by CR, LF or blank).
bool NoSuchFileErr(std::string_view errText);
// str + endStr unless str is empty or already ends with endStr.
std::string AddStrEnd(std::string_view str, std::string_view endStr);

}  // namespace zv
