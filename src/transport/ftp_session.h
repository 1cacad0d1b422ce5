#pragma once
// The libcurl side of the FTP client: one easy handle that keeps its control
// connection between calls, and a record of the commands and replies of each
// call so that failures can name the failing command and the server's reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/curl_basics.h"

namespace zv {

struct TFtpConnSettings {
  std::string User;
  std::string Pass;
  bool UseTLS = false;
  bool TlsVerify = true;
  std::string TlsCaFile;
  bool TlsProtectData = false;
  long TimeoutSec = 60;
};

// One complete server reply and the command it answered ("" for the greeting).
struct TFtpReply {
  std::string Command;
  int Code = 0;
  std::string Text;  // all lines of the reply, joined with CR LF
};

struct TFtpRequest {
  std::string Url;
  bool NoBody = false;
  std::string CustomRequest;            // "MLSD" instead of LIST
  std::vector<std::string> Quote;       // after login, before changing folder
  std::vector<std::string> PostQuote;   // after changing folder (and the transfer)
  // Download sink: false stops the transfer (local write failure).
  std::function<bool(const char* data, size_t size)> Sink;
  // Upload source: bytes read into buf, 0 at the end, -1 on a read failure.
  std::function<long(char* buf, size_t size)> Source;
  int64_t UploadSize = -1;
};

struct TFtpCallResult {
  int CurlCode = 0;                  // CURLE_OK on success
  std::string CurlText;              // curl's own text of the failure
  std::vector<TFtpReply> Replies;
  std::string LastCommand;           // verb of the last command sent, upper case
  bool DataCommandSent = false;      // RETR, STOR, LIST, MLSD, ... went out
  bool Reused = false;               // ran on a connection kept from before
  bool Ok() const { return CurlCode == 0; }
  // The reply to the last command whose verb is `verb`, or null.
  const TFtpReply* ReplyTo(std::string_view verb) const;
};

class TFtpSession {
public:
  // Throws std::runtime_error when libcurl cannot make a handle.
  TFtpSession();
  ~TFtpSession();
  TFtpSession(const TFtpSession&) = delete;
  TFtpSession& operator=(const TFtpSession&) = delete;

  TFtpCallResult Perform(const TFtpConnSettings& settings, const TFtpRequest& request);

  // Protocol trace: direction '>' command, '<' reply line, '*' library note.
  // PASS and ACCT arguments are masked before they reach it.
  std::function<void(char direction, std::string_view line)> Trace;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// Percent-encodes a path for an ftp:// URL; "/" is kept when keepSlash.
std::string FtpUrlEncode(std::string_view s, bool keepSlash);


}  // namespace zv
