/*
 * Implements an FTP client over TFtpSession and reports failures as EFtpError, using context names
 * such as InternetConnect or FtpGetFile and one fixed message format. Each public operation calls
 * Connect, which logs in again only when the connection key changed. The operation then holds an
 * OpGuard, which drops the connection afterwards unless the client is in batch mode. Requests go
 * through Call, which repeats a call once when a reused connection was dropped before anything
 * could have changed on the server. Downloads land in a local temporary file that is then renamed;
 * uploads go to a remote temporary name that is renamed after the store. FWorkDir, FCurDir and
 * FFileList carry the folder and listing of one operation to later ones such as GetFileDate,
 * FindFile and GetFile.
 */
#include "transport/ftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fileutil.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "transport/ftp_session.h"

namespace zv {

namespace {

// Verbs of the connection and login phase: a failure there is a failed connect.
bool IsConnectVerb(const std::string& verb) {
  // An empty verb means no command was sent yet, so the failure happened while reaching the
  // server; Connect clears LastCommand for that reason.
  return verb.empty() || verb == "USER" || verb == "PASS" || verb == "ACCT" || verb == "AUTH" ||
         verb == "PBSZ" || verb == "PROT" || verb == "PWD" || verb == "FEAT" || verb == "SYST" ||
         verb == "OPTS" || verb == "CCC";
}

// Only bytes below 0x20 and DEL count, so bytes from 0x80 up, such as UTF-8 letters, pass.
bool HasControlChar(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Refuses spaces, controls and characters that would end the host part of the URL built by
// ServerUrl or start user info, a path, a query, a fragment or an escape; ':' passes so that IPv6
// literals can be bracketed.
bool ValidHostName(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
        c == '%')
      return false;
  return true;
}

// Delphi's TryStrToInt for the port part: optional sign and decimal digits.
std::optional<int> ParsePort(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // The bound 2147483648 admits only the magnitude of the lowest int: "-2147483648" gives
    // INT_MIN, while "2147483648" passes the loop and is refused below. "+21" gives 21, and "" or
    // "-" gives nothing.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return std::nullopt;
  return static_cast<int>(v);
}

std::string SysText(int err) { return LastErrorMessage(err); }

// The temporary local file of a fetch; removed unless Finish succeeded.
class LocalOut {
public:
  // Only closes the descriptor; the file is removed only where a failure path calls Discard.
  ~LocalOut() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Open(const std::string& path) {
    FPath = path;
    // O_TRUNC overwrites a temporary file left by an earlier run.
    FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0) FErr = errno;
    return FFd >= 0;
  }
  bool Write(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(FFd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        FErr = errno;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // Closes the file; with sync its data reaches the disk first.
  bool Finish(bool sync) {
    // The first error is kept: a failed fsync is reported even when close succeeds, and the
    // descriptor is closed either way.
    if (sync && ::fsync(FFd) != 0) FErr = errno;
    if (::close(FFd) != 0 && !FErr) FErr = errno;
    FFd = -1;
    return FErr == 0;
  }
  // After Finish, FFd is -1, so only the unlink by path happens.
  void Discard() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    ::unlink(FPath.c_str());
  }
  int Error() const { return FErr; }

private:
  std::string FPath;
  int FFd = -1;
  int FErr = 0;
};

// Read-only source of an upload: Open refuses a folder with EISDIR and records the size that
// StoreFile announces.
class LocalIn {
public:
  ~LocalIn() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Open(const std::string& path) {
    FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) {
      FErr = errno;
      return false;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0) {
      FErr = errno;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      FErr = EISDIR;
      return false;
    }
    FSize = st.st_size;
    return true;
  }
  long Read(char* buf, size_t n) {
    for (;;) {
      ssize_t r = ::read(FFd, buf, n);
      // 0 is end of file and EINTR retries; -1 leaves errno in Error, which StoreFile reports in
      // place of the transfer failure.
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      FErr = errno;
      return -1;
    }
  }
  int64_t Size() const { return FSize; }
  int Error() const { return FErr; }

private:
  int FFd = -1;
  int FErr = 0;
  int64_t FSize = 0;
};

}  // namespace

// --- Unit functions ---------------------------------------------------------

std::string FtpErrorMessage(std::string_view context, int code, std::string_view text) {
  // For example, context "FtpGetFile", code 550 and text "No such file" give "Error in FtpGetFile
  // Code : 550 Text : No such file".
  return "Error in " + std::string(context) + " Code : " + std::to_string(code) +
         " Text : " + std::string(text);
}

std::string InetErrorText(std::string_view text) {
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    // Drops trailing spaces, control characters and dots: "File not found.\r\n" becomes "File not
    // found".
    if (c > 0x20 && c != 0x7F && c != '.') break;
    text.remove_suffix(1);
  }
  return std::string(text);
}

namespace {
// Trimmed, "\" turned into "/", one trailing "/" dropped (a lone "/" kept).
std::string CleanFtpDir(std::string_view value) {
  std::string s = ReplaceAll(Trim(value), "\\", "/");
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::string NormalFtpDir(std::string_view value) {
  std::string s = CleanFtpDir(value);
  // "in/" becomes "/in"; an empty value stays empty, and DirUrl reads that as the login folder.
  if (!s.empty() && s[0] != '/') s.insert(s.begin(), '/');
  return s;
}

// Splits on CR, LF and space and looks for a word that is exactly 550 or 450. The " Code : 550 "
// part of an FtpErrorMessage matches this way, which is how TryDeleteBoth uses it; "5501" does not
// match.
bool NoSuchFileErr(std::string_view errText) {
  size_t i = 0;
  while (i < errText.size()) {
    while (i < errText.size() && (errText[i] == '\r' || errText[i] == '\n' || errText[i] == ' ')) ++i;
    size_t start = i;
    while (i < errText.size() && errText[i] != '\r' && errText[i] != '\n' && errText[i] != ' ') ++i;
    std::string_view word = errText.substr(start, i - start);
    if (word == "550" || word == "450") return true;
  }
  return false;
}

std::string AddStrEnd(std::string_view str, std::string_view endStr) {
  std::string s(str);
  // An empty str stays empty: ("", "/") gives "", ("in", "/") gives "in/", and "in/" comes back
  // unchanged.
  if (s.empty() || (s.size() >= endStr.size() && s.compare(s.size() - endStr.size(), endStr.size(), endStr) == 0))
    return s;
  return s + std::string(endStr);
}

// --- EFtpError / TFtpFileList ---------------------------------------------------

EFtpError::EFtpError(std::string context, int code, std::string text)
    : Exception(FtpErrorMessage(context, code, text)),
      FContext(std::move(context)),
      FCode(code),
      FText(std::move(text)) {}

// Compares case-insensitively and stops at the first match; index becomes -1 when nothing matches.
bool TFtpFileList::Find(std::string_view fileName, int& index) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i].FileName, fileName)) {
      index = static_cast<int>(i);
      return true;
    }
  }
  index = -1;
  return false;
}

// --- TFtpWinInet -------------------------------------------------------------

namespace {
// Closes the connection at the end of an operation unless the client batches.
class OpGuard {
public:
  explicit OpGuard(TFtpWinInet& ftp) : FFtp(ftp) {}
  // Nested operations hold guards of their own: within PutFile, StoreFile and RenameRemoteFile
  // each disconnect on return outside batch mode, and the next Connect logs in again.
  ~OpGuard() {
    if (!FFtp.BatchMode()) FFtp.Disconnect();
  }
  OpGuard(const OpGuard&) = delete;
  OpGuard& operator=(const OpGuard&) = delete;

private:
  TFtpWinInet& FFtp;
};

const std::string kYaSmall = "я";
const std::string kYaCapital = "Я";
}  // namespace

TFtpWinInet::TFtpWinInet() = default;

TFtpWinInet::~TFtpWinInet() { Disconnect(); }

void TFtpWinInet::SetHost(std::string_view value) {
  size_t colon = value.find(':');
  // Splits off a port only after a ':' past the first character whose rest parses: "host:2121"
  // sets port 2121 and host "host", while "host:abc" or "::1" keep the whole value as host and the
  // earlier port. The parsed value is stored as is, sign included.
  if (colon != std::string_view::npos && colon >= 1) {
    if (auto port = ParsePort(value.substr(colon + 1))) {
      FPort = *port;
      FHost = std::string(value.substr(0, colon));
      return;
    }
  }
  FHost = std::string(value);
}

void TFtpWinInet::SetFtpDir(std::string_view v) { FFtpDir = NormalFtpDir(v); }

// Unlike SetFtpDir, a relative value stays relative, so DirUrl resolves it under the login folder.
void TFtpWinInet::SetFtpDirFromLogin(std::string_view v) { FFtpDir = CleanFtpDir(v); }

// FLocalDir ends in "/" unless it is empty, so bare names can be appended to it.
void TFtpWinInet::SetLocalDir(std::string_view v) { FLocalDir = AddStrEnd(v, "/"); }

void TFtpWinInet::SetTraceFile(std::string_view path) {
  if (FTrace.is_open()) FTrace.close();
  FTraceFile = std::string(path);
  // Opens in append mode; an empty path only closes the trace.
  if (!FTraceFile.empty()) FTrace.open(FTraceFile, std::ios::binary | std::ios::app);
}

void TFtpWinInet::WriteTrace(char direction, std::string_view line) {
  if (!FTrace.is_open()) return;
  FTrace << FormatDateTime("dd.mm.yyyy hh:nn:ss", Now()) << ' ' << direction << ' ' << line << '\n';
  // Each line is flushed at once, so the file is complete up to the last command even when the
  // process stops.
  FTrace.flush();
}

std::string TFtpWinInet::ConnKey() const {
  // A change of host, port, login, TLS flag, CA file or timeout gives a new key, and Connect then
  // logs in again.
  return FHost + '\n' + std::to_string(Port()) + '\n' + FUser + '\n' + FPass + '\n' +
         (FUseTLS ? "T" : "-") + (FTlsVerify ? "V" : "-") + (FTlsProtectData ? "P" : "-") + '\n' +
         FTlsCaFile + '\n' + std::to_string(FTimeout);
}

EFtpError TFtpWinInet::MakeError(std::string context, int code, std::string text) const {
  // A server might echo what it was sent; the password never leaves in a message.
  if (FPass.size() >= 4) text = ReplaceAll(text, FPass, "****");
  return EFtpError(std::move(context), code, std::move(text));
}

void TFtpWinInet::Fail(const std::string& context, const TFtpCallResult& r) const {
  std::string ctx = context;
  const std::string& verb = r.LastCommand;
  // Maps the last verb sent to the context a caller expects; other verbs keep the context that was
  // passed in.
  if (IsConnectVerb(verb))
    ctx = "InternetConnect";
  else if (verb == "CWD")
    ctx = "FtpSetCurrentDirectory";
  else if (verb == "DELE")
    ctx = "FtpDeleteFile";
  else if (verb == "RNFR" || verb == "RNTO")
    ctx = "FtpRenameFile";
  // A server reply of 400 or above gives code and text; otherwise libcurl's code and text are
  // used.
  if (!r.Replies.empty() && r.Replies.back().Code >= 400)
    throw MakeError(ctx, r.Replies.back().Code, InetErrorText(r.Replies.back().Text));
  throw MakeError(ctx, r.CurlCode, InetErrorText(r.CurlText));
}

void TFtpWinInet::CheckConnectParams() const {
  if (!ValidHostName(FHost))
    throw MakeError("InternetConnect", CurlUrlMalformat, CurlErrorText(CurlUrlMalformat));
  // CR or LF in a login would smuggle further commands onto the connection.
  if (HasControlChar(FUser) || HasControlChar(FPass))
    throw MakeError("InternetConnect", CurlLoginDenied, CurlErrorText(CurlLoginDenied));
}

std::string TFtpWinInet::ServerUrl() const {
  std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
  return "ftp://" + host + ":" + std::to_string(Port()) + "/";
}

std::string TFtpWinInet::DirUrl(std::string_view dir) const {
  std::string url = ServerUrl();
  if (dir.empty()) return url;
  // A leading "/" is the server's root, not the login folder: "%2F" keeps it.
  if (dir[0] == '/')
    url += "%2F" + FtpUrlEncode(dir.substr(1), true);
  else
    url += FtpUrlEncode(dir, true);
  // The trailing "/" marks a folder to libcurl, and file names are appended after it.
  return AddStrEnd(url, "/");
}

TFtpConnSettings TFtpWinInet::Settings() const {
  TFtpConnSettings s;
  s.User = FUser;
  s.Pass = FPass;
  s.UseTLS = FUseTLS;
  s.TlsVerify = FTlsVerify;
  s.TlsCaFile = FTlsCaFile;
  s.TlsProtectData = FTlsProtectData;
  // A timeout of zero or below means 60 seconds.
  s.TimeoutSec = FTimeout > 0 ? FTimeout : 60;
  return s;
}

TFtpCallResult TFtpWinInet::Call(const TFtpRequest& request) {
  const TFtpConnSettings s = Settings();
  TFtpCallResult r = FCon->Perform(s, request);
  // A kept connection that the server dropped fails before any transfer
  // started: run the call once more on a new connection.
  bool dropped = r.CurlCode == 55 /*SEND_ERROR*/ || r.CurlCode == 56 /*RECV_ERROR*/ ||
                 r.CurlCode == 52 /*GOT_NOTHING*/ || r.CurlCode == 8 /*WEIRD_SERVER_REPLY*/ ||
                 (!r.Replies.empty() && r.Replies.back().Code == 421);
  // A call that sent a data command, DELE, RNFR or RNTO may already have changed the server, so it
  // is never repeated.
  bool harmless = !r.DataCommandSent && r.LastCommand != "DELE" && r.LastCommand != "RNFR" &&
                  r.LastCommand != "RNTO";
  // Only once, and only on a reused connection; a fresh connection that fails is reported as it
  // is.
  if (!r.Ok() && r.Reused && dropped && harmless) {
    WriteTrace('*', "connection lost, connecting again");
    r = FCon->Perform(s, request);
  }
  return r;
}

void TFtpWinInet::Connect() {
  // The session is made on first use, and its trace goes to this client's trace file.
  if (!FCon) {
    try {
      FCon = std::make_unique<TFtpSession>();
    } catch (const std::exception& e) {
      throw MakeError("InternetOpen", 0, e.what());
    }
    FCon->Trace = [this](char d, std::string_view line) { WriteTrace(d, line); };
    FConnected = false;
  }
  std::string key = ConnKey();
  // Already logged in with the same settings, so there is nothing to do.
  if (FConnected && key == FConnectedKey) return;
  if (FConnected) {  // server or login changed: log in anew
    Disconnect();
    // Disconnect dropped the session, so this call makes a new one and logs in with the new key.
    Connect();
    return;
  }
  CheckConnectParams();
  TFtpRequest req;
  req.Url = ServerUrl();
  req.NoBody = true;
  req.Quote = {"*FEAT"};  // a server without FEAT is no error
  TFtpCallResult r = FCon->Perform(Settings(), req);
  if (!r.Ok()) {
    TFtpCallResult forced = r;
    forced.LastCommand.clear();  // every failure here is one of the connect
    Fail("InternetConnect", forced);
  }
  // Listings use MLSD only when the FEAT reply lists MLST as a whole word, either "MLST" alone or
  // followed by a space; the flag is reset at each login.
  FMlsd = false;
  if (const TFtpReply* feat = r.ReplyTo("FEAT"); feat && feat->Code == 211) {
    for (const std::string& line : SplitNonEmpty(feat->Text, '\n')) {
      std::string t = Trim(line);
      if (StartsText("MLST", t) && (t.size() == 4 || t[4] == ' ')) FMlsd = true;
    }
  }
  // Set only after success, so a failed login is tried again by the next Connect.
  FConnected = true;
  FConnectedKey = key;
}

void TFtpWinInet::Disconnect() {
  FCon.reset();
  FConnected = false;
}

std::vector<TFtpListEntry> TFtpWinInet::ListDir(const std::string& dir) {
  std::string data;
  TFtpRequest req;
  req.Url = DirUrl(dir);
  req.Sink = [&data](const char* p, size_t n) {
    data.append(p, n);
    return true;
  };
  bool mlsd = FMlsd;
  if (mlsd) req.CustomRequest = "MLSD";
  TFtpCallResult r = Call(req);
  if (!r.Ok() && mlsd && r.LastCommand == "MLSD" && !r.Replies.empty()) {
    int code = r.Replies.back().Code;
    // From then on every listing uses LIST until the next login resets FMlsd.
    if (code == 500 || code == 501 || code == 502 || code == 504) {  // announced, yet refused
      FMlsd = mlsd = false;
      data.clear();
      req.CustomRequest.clear();
      r = Call(req);
    }
  }
  if (!r.Ok()) Fail("FtpFindFirstFile", r);

  std::vector<TFtpListEntry> out;
  TDateTime now = Now();
  size_t pos = 0;
  // Lines end in LF with an optional CR; a line that the parser rejects is skipped.
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    std::string_view line(data.data() + pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto e = mlsd ? ParseMlsdLine(line) : ParseListLine(line, now);
    if (e) out.push_back(std::move(*e));
  }
  return out;
}

void TFtpWinInet::UpdateFileList(std::string_view dir, std::string_view mask) {
  // The old listing is dropped first, so a failed listing leaves none behind.
  FFileList.reset();
  Connect();
  OpGuard guard(*this);
  // An empty dir means FFtpDir; FWorkDir follows it for later GetFileDate and FindFile calls.
  std::string d = dir.empty() ? FFtpDir : std::string(dir);
  FWorkDir = d;
  std::string m = mask.empty() ? "*" : std::string(mask);
  TFtpFileList list;
  for (auto& e : ListDir(d)) {
    if (!MatchesMask(e.Name, m)) continue;
    // An entry without a time gets 0.
    list.Add({std::move(e.Name), e.Time ? FtpFT2DT(*e.Time) : 0, e.Size, e.IsDir, e.HasSize});
  }
  // The folder is remembered only when something was found in it.
  if (!list.Empty()) FCurDir = d;
  FFileList = std::move(list);
}

std::string TFtpWinInet::TempNameFor(const std::string& remote) const {
  // A non-empty FTmpFile is the one temporary name for every file. Either name must pass
  // IsPlainFileName, or the call throws before anything is touched.
  std::string tmp = FTmpFile.empty() ? "$$$" + ChangeFileExt(remote, ".tmp") : FTmpFile;
  if (!IsPlainFileName(tmp))
    throw Exception("Недопустимое имя временного файла : \"" + PrintableName(tmp) + "\"");
  return tmp;
}

namespace {
void CheckRemoteName(const std::string& name) {
  if (!IsPlainFileName(name))
    throw Exception("Недопустимое имя файла на FTP-сервере : \"" + PrintableName(name) + "\"");
}
}  // namespace

void TFtpWinInet::GetFile(std::string_view remoteFile, std::string_view localFile,
                          TFtpGetOptions options) {
  // A localFile without "/" is a bare name under FLocalDir and must be a plain file name; one with
  // "/" is used as given.
  bool bareLocal = localFile.find('/') == std::string_view::npos;
  std::string local = bareLocal ? FLocalDir + std::string(localFile) : std::string(localFile);
  // A listed name comes from the server: it never becomes a path of ours.
  const std::string remote = RemoteName(remoteFile);
  if (bareLocal && !IsPlainFileName(localFile))
    throw Exception("Недопустимое имя локального файла : \"" + PrintableName(localFile) + "\"");
  // The temporary file sits in FLocalDir whatever the final path is, and the rename at the end
  // moves it to local.
  std::string tmp = FLocalDir + TempNameFor(remote);

  Connect();
  OpGuard guard(*this);
  std::string dir = GetFileDir(remote);
  FWorkDir = dir;

  // What the listing of this folder gave for the file. A server that
  // answers SIZE lets libcurl itself see a short transfer; one that refuses
  // SIZE is checked against its listed size here.
  const TFtpFile* listed = nullptr;
  // Only a listing that UpdateFileList made of this very folder is used. It is matched on
  // remoteFile as passed, not on the name RemoteName rewrote, and the last non-folder entry of
  // that name wins.
  if (FFileList && FCurDir == dir)
    for (const TFtpFile& f : *FFileList)
      if (f.FileName == remoteFile && !f.IsDir) listed = &f;
  const std::optional<int64_t> listedSize =
      listed && listed->HasSize ? std::optional<int64_t>(listed->FileSize) : std::nullopt;

  LocalOut out;
  if (!out.Open(tmp)) throw MakeError("FtpGetFile", out.Error(), SysText(out.Error()));
  TFtpRequest req;
  req.Url = DirUrl(dir) + FtpUrlEncode(remote, false);
  int64_t received = 0;
  req.Sink = [&out, &received](const char* p, size_t n) {
    received += static_cast<int64_t>(n);
    return out.Write(p, n);
  };
  TFtpCallResult r = Call(req);
  if (!r.Ok()) {
    out.Discard();
    // A failed local write makes the sink return false, and that write error is reported instead
    // of the transfer error.
    if (out.Error()) throw MakeError("FtpGetFile", out.Error(), SysText(out.Error()));
    Fail("FtpGetFile", r);
  }
  // A transfer that ended early with a success reply is no file: the copy
  // on the server stays for the next run.
  if (listedSize && *listedSize != received) {
    out.Discard();
    throw MakeError("FtpGetFile", CurlPartialFile,
                    "Получено " + std::to_string(received) + " байт из " + std::to_string(*listedSize));
  }
  // With goDelete the server's copy goes away: ours must be on disk first.
  if (!out.Finish(options.Contains(goDelete))) {
    int err = out.Error();
    out.Discard();
    throw MakeError("FtpGetFile", err, SysText(err));
  }

  if (options.Contains(goSetDate)) {
    // The listing just read has the time already; another listing only
    // when it gave none.
    const TDateTime d = listed && listed->FileTime != 0 ? listed->FileTime : GetFileDate(remote);
    // The date goes onto the temporary file, so the file appears under its final name already
    // dated.
    if (d != 0) SetFileDateTime(tmp, d);
  }
  // On failure the temporary file stays where it is, and the error carries errno.
  if (::rename(tmp.c_str(), local.c_str()) != 0) {
    int err = errno;
    throw Exception("Error in MoveFileEx OldFile = " + tmp + " NewFile " + local +
                    " ErrCode = " + std::to_string(err));
  }
  // The server copy is deleted only after the local file is in its final place.
  if (options.Contains(goDelete)) DeleteRemote(dir, remote);
}

void TFtpWinInet::DeleteRemote(const std::string& dir, const std::string& name) {
  TFtpRequest req;
  req.Url = DirUrl(dir);
  req.NoBody = true;
  // PostQuote runs DELE after the folder is reached; any refusal fails, a missing file included.
  req.PostQuote = {"DELE " + name};
  TFtpCallResult r = Call(req);
  if (!r.Ok()) Fail("FtpDeleteFile", r);
}

void TFtpWinInet::TryDeleteBoth(const std::string& dir, const std::string& tmp,
                                const std::string& name) {
  // "*" lets curl go on after a refusal; every DELE reply is judged below.
  TFtpRequest req;
  req.Url = DirUrl(dir);
  req.NoBody = true;
  req.PostQuote = {"*DELE " + tmp};
  // When name equals tmp, one DELE is sent, as DeleteRemoteFile relies on.
  if (name != tmp) req.PostQuote.push_back("*DELE " + name);
  TFtpCallResult r = Call(req);
  if (!r.Ok()) Fail("FtpDeleteFile", r);
  for (const TFtpReply& reply : r.Replies) {
    // A DELE refused with 550 or 450 means the file was not there and is ignored; any other
    // refusal is thrown.
    if (reply.Command != "DELE" || reply.Code < 400) continue;
    EFtpError e = MakeError("FtpDeleteFile", reply.Code, InetErrorText(reply.Text));
    if (!NoSuchFileErr(e.Message())) throw e;
  }
}

void TFtpWinInet::PutFile(std::string_view localFile, std::string_view remoteFile) {
  std::string local = localFile.find('/') == std::string_view::npos
                          ? FLocalDir + std::string(localFile)
                          : std::string(localFile);
  const std::string remote = RemoteName(remoteFile);
  // The temporary name is checked before the server is contacted, so a bad name throws before
  // anything changes.
  const std::string tmp = TempNameFor(remote);

  // The local file must be readable before anything is deleted on the
  // server, so a missing source never costs the remote copy.
  {
    LocalIn in;
    if (!in.Open(local)) throw MakeError("FtpPutFile", in.Error(), SysText(in.Error()));
  }
  Connect();
  OpGuard guard(*this);
  // Both names are deleted first, with a missing one being no error. The data then go under the
  // temporary name, and only a completed store is renamed to remote.
  TryDeleteBoth(GetFileDir(remote), tmp, remote);
  StoreFile(local, tmp);
  RenameRemoteFile(tmp, remote);
}

std::string TFtpWinInet::RemoteName(std::string_view name) const {
  // Every kYaSmall in the name becomes kYaCapital before the check, so every remote name is sent
  // in that form.
  std::string remote = ReplaceAll(name, kYaSmall, kYaCapital);
  CheckRemoteName(remote);
  return remote;
}

void TFtpWinInet::StoreFile(const std::string& localFile, const std::string& remoteName) {
  // Runs RemoteName itself, so callers may pass a raw name.
  const std::string remoteTmp = RemoteName(remoteName);
  LocalIn in;
  if (!in.Open(localFile)) throw MakeError("FtpPutFile", in.Error(), SysText(in.Error()));
  Connect();
  OpGuard guard(*this);
  const std::string dir = GetFileDir(remoteTmp);
  FWorkDir = dir;
  TFtpRequest req;
  req.Url = DirUrl(dir) + FtpUrlEncode(remoteTmp, false);
  req.Source = [&in](char* buf, size_t n) { return in.Read(buf, n); };
  // The size that LocalIn::Open took is announced for the upload.
  req.UploadSize = in.Size();
  TFtpCallResult r = Call(req);
  if (!r.Ok()) {
    // A local read error is reported in preference to the transfer error it caused.
    if (in.Error()) throw MakeError("FtpPutFile", in.Error(), SysText(in.Error()));
    Fail("FtpPutFile", r);
  }
}

void TFtpWinInet::RenameRemoteFile(const std::string& fromName, const std::string& toName) {
  const std::string from = RemoteName(fromName), to = RemoteName(toName);
  Connect();
  OpGuard guard(*this);
  const std::string dir = GetFileDir(to);
  FWorkDir = dir;
  TFtpRequest req;
  req.Url = DirUrl(dir);
  req.NoBody = true;
  req.PostQuote = {"RNFR " + from, "RNTO " + to};
  TFtpCallResult r = Call(req);
  if (!r.Ok()) Fail("FtpRenameFile", r);
  // Every completed rename counts as one upload, including a direct call outside PutFile.
  CountRun(TRunCounter::rcUploaded);
}

void TFtpWinInet::DeleteRemoteFile(const std::string& remoteName) {
  const std::string name = RemoteName(remoteName);
  Connect();
  OpGuard guard(*this);
  const std::string dir = GetFileDir(name);
  FWorkDir = dir;
  // The same name is passed twice, so a single DELE is sent and a missing file is no error.
  TryDeleteBoth(dir, name, name);
}

TDateTime TFtpWinInet::GetFileDate(std::string_view remoteFile) {
  // A listing that fails means the file is not found: no date, no error.
  try {
    Connect();
    // Lists FWorkDir, the folder of the last operation, rather than the folder GetFileDir would
    // give for this file.
    auto entries = ListDir(FWorkDir);
    const TFtpListEntry* hit = nullptr;
    for (const auto& e : entries) {
      // An exact match ends the search; otherwise the first case-insensitive match is kept.
      if (e.Name == remoteFile) {
        hit = &e;
        break;
      }
      if (!hit && SameText(e.Name, remoteFile)) hit = &e;
    }
    return hit && hit->Time ? FtpFT2DT(*hit->Time) : 0;
  } catch (const EFtpError&) {
    return 0;
  }
}

bool TFtpWinInet::FindFile(std::string_view fileName) {
  try {
    Connect();
    // Matches case-insensitively in FWorkDir; a failed listing gives false.
    for (const auto& e : ListDir(FWorkDir))
      if (SameText(e.Name, fileName)) return true;
    return false;
  } catch (const EFtpError&) {
    return false;
  }
}

void TFtpWinInet::SetCurDir(std::string_view dir) {
  Connect();
  TFtpRequest req;
  req.Url = DirUrl(dir);
  req.NoBody = true;
  TFtpCallResult r = Call(req);
  if (!r.Ok()) Fail("FtpSetCurrentDirectory", r);
  // FWorkDir changes only after the server accepted the folder.
  FWorkDir = std::string(dir);
}

void TFtpWinInet::SetFileDir(std::string_view fileName) { SetCurDir(GetFileDir(fileName)); }

std::string TFtpWinInet::GetFileDir(std::string_view fileName) const {
  for (int i = 0; i < FDirList.Count(); ++i) {
    std::string prefix = FDirList.Name(i);
    // The first FDirList entry whose non-empty name starts fileName, as StartsText tests it, gives
    // the folder: an entry "ord" = "in/orders" sends "ord123.txt" to "/in/orders". Without a
    // match, FFtpDir is used.
    if (!prefix.empty() && StartsText(prefix, fileName)) return NormalFtpDir(FDirList.ValueFromIndex(i));
  }
  return FFtpDir;
}

}  // namespace zv
