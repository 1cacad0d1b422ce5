/*
 * Runs FTP calls through libcurl and records what was said on the control connection. Each Perform
 * resets the one easy handle, points Impl at the request and a fresh result, sets options and
 * drives the transfer on the multi handle, whose connection cache keeps the login for the next
 * call. The debug callback passes every sent command to Outgoing and every received chunk to
 * Incoming. Incoming splits the chunks into lines, joins multi-line replies and files each reply
 * under the verb of the last command sent. File data passes between OnWrite/OnRead and the
 * request's Sink and Source.
 */
#include "transport/ftp_session.h"

#include <curl/curl.h>

#include <cctype>
#include <stdexcept>

namespace zv {

namespace {

// Returns the first word in upper case, ending at a space, CR or LF: "stor a b.txt\r\n" gives
// "STOR". Replies are filed under this form, so ReplyTo needs upper-case verbs.
std::string UpperVerb(std::string_view command) {
  std::string verb;
  for (char c : command) {
    if (c == ' ' || c == '\r' || c == '\n') break;
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return verb;
}

bool IsDataVerb(const std::string& verb) {
  return verb == "RETR" || verb == "STOR" || verb == "APPE" || verb == "LIST" ||
         verb == "NLST" || verb == "MLSD" || verb == "STOU";
}

// Checks just the first three characters; ReplyLine looks at the one after them ('-' or ' ')
// itself.
bool ThreeDigits(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

// Removes any run of trailing CR and LF, so "QUIT\r\n" and "QUIT\n" both give "QUIT".
std::string_view StripEol(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Searches from the newest reply back, so after two CWD commands the reply to the second is
// returned.
const TFtpReply* TFtpCallResult::ReplyTo(std::string_view verb) const {
  for (auto it = Replies.rbegin(); it != Replies.rend(); ++it)
    if (it->Command == verb) return &*it;
  return nullptr;
}

// Keeps letters, digits and "-._~" ("/" too when keepSlash). Every other byte becomes %XX in
// upper-case hex, high nibble first: a space gives "%20", and each byte of a UTF-8 character is
// encoded on its own.
std::string FtpUrlEncode(std::string_view s, bool keepSlash) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct TFtpSession::Impl {
  // The multi handle holds the connection cache; the easy handle is added
  // for one call at a time.
  CURLM* Multi = nullptr;
  CURL* Curl = nullptr;
  // libcurl writes its failure text here; Perform clears the first byte beforehand, so an empty
  // buffer means no text for this call.
  char ErrorBuf[CURL_ERROR_SIZE] = {};

  // State of the running call.
  TFtpSession* Owner = nullptr;
  // Request and Result point into the running Perform call and are null between calls.
  const TFtpRequest* Request = nullptr;
  TFtpCallResult* Result = nullptr;
  std::string InBuf;                     // incomplete reply line
  std::vector<std::string> ReplyLines;   // lines of a multi-line reply so far
  // Code of an open multi-line reply; 0 when none is open.
  int MultiCode = 0;

  void TraceLine(char dir, std::string_view line) {
    if (Owner->Trace) Owner->Trace(dir, line);
  }

  // Files the reply under LastCommand as it stands when the reply's last line arrives; for the
  // greeting, before any command, that is "".
  void FinishReply(int code, std::string text) {
    Result->Replies.push_back({Result->LastCommand, code, std::move(text)});
  }

  // "230-Welcome", "  notes", "230 Done" opens with code 230 and '-', then collects lines until
  // one that starts with "230" and has a space or nothing after it. The three lines become one
  // reply with code 230, joined by CR LF. Lines in between, even "220-x", are only text.
  void ReplyLine(std::string_view line) {
    TraceLine('<', line);
    if (MultiCode == 0) {
      if (!ThreeDigits(line)) return;  // stray text outside a reply
      // stoi cannot fail here, since ThreeDigits has checked the digits.
      int code = std::stoi(std::string(line.substr(0, 3)));
      if (line.size() > 3 && line[3] == '-') {
        MultiCode = code;
        ReplyLines.assign(1, std::string(line));
      } else {
        FinishReply(code, std::string(line));
      }
      return;
    }
    ReplyLines.emplace_back(line);
    if (ThreeDigits(line) && std::stoi(std::string(line.substr(0, 3))) == MultiCode &&
        (line.size() == 3 || line[3] == ' ')) {
      std::string text;
      for (size_t i = 0; i < ReplyLines.size(); ++i) {
        if (i) text += "\r\n";
        text += ReplyLines[i];
      }
      FinishReply(MultiCode, std::move(text));
      MultiCode = 0;
      ReplyLines.clear();
    }
  }

  // libcurl may deliver part of a line or several lines at once; complete lines are cut at LF and
  // passed on, and the rest waits in InBuf.
  void Incoming(std::string_view data) {
    InBuf.append(data);
    size_t nl;
    while ((nl = InBuf.find('\n')) != std::string::npos) {
      std::string line = InBuf.substr(0, nl);
      InBuf.erase(0, nl + 1);
      ReplyLine(StripEol(line));
    }
  }

  // Every command, login ones included, sets LastCommand, so the replies that follow are filed
  // under it.
  void Outgoing(std::string_view data) {
    std::string_view cmd = StripEol(data);
    std::string verb = UpperVerb(cmd);
    Result->LastCommand = verb;
    if (IsDataVerb(verb)) Result->DataCommandSent = true;
    if (verb == "PASS" || verb == "ACCT")
      TraceLine('>', verb + " ****");
    else
      TraceLine('>', cmd);
  }

  // Called for every debug event because Perform turns VERBOSE on; it must return 0. Library notes
  // (CURLINFO_TEXT) are traced with '*', and data events are ignored.
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view text(data, size);
    if (!self->Result) {  // QUIT while the handle is cleaned up
      if (type == CURLINFO_HEADER_OUT) self->TraceLine('>', StripEol(text));
      else if (type == CURLINFO_HEADER_IN) self->TraceLine('<', StripEol(text));
      return 0;
    }
    switch (type) {
      case CURLINFO_HEADER_IN: self->Incoming(text); break;
      case CURLINFO_HEADER_OUT: self->Outgoing(text); break;
      case CURLINFO_TEXT: self->TraceLine('*', StripEol(text)); break;
      default: break;
    }
    return 0;
  }

  // Returning fewer bytes than given makes libcurl stop with an error, which is how a false from
  // Sink ends the transfer. Without a Sink, data is accepted and dropped.
  static size_t OnWrite(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t bytes = size * n;
    if (!self->Request->Sink) return bytes;
    return self->Request->Sink(data, bytes) ? bytes : 0;
  }

  static size_t OnRead(char* buf, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    long got = self->Request->Source ? self->Request->Source(buf, size * n) : 0;
    // A negative count from Source aborts the upload; 0 tells libcurl the data has ended.
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
};

TFtpSession::TFtpSession() : FImpl(std::make_unique<Impl>()) {
  CurlGlobalInit();
  FImpl->Owner = this;
  FImpl->Multi = curl_multi_init();
  FImpl->Curl = curl_easy_init();
  // A throwing constructor gets no destructor call, so whichever handle was made is freed here.
  if (!FImpl->Multi || !FImpl->Curl) {
    if (FImpl->Curl) curl_easy_cleanup(FImpl->Curl);
    if (FImpl->Multi) curl_multi_cleanup(FImpl->Multi);
    throw std::runtime_error("libcurl cannot create a handle");
  }
}

TFtpSession::~TFtpSession() {
  // Cleaning up the multi handle sends QUIT on a live control connection.
  curl_easy_cleanup(FImpl->Curl);
  curl_multi_cleanup(FImpl->Multi);
}

namespace {
// Runs one transfer on the multi handle. curl_easy_perform waits up to a
// second whenever libcurl misses a wake-up between the control and the data
// connection (which happens for many small files); short poll slices keep
// such a miss to a few milliseconds.
CURLcode RunTransfer(CURLM* multi, CURL* easy) {
  // A handle that cannot be added is reported as CURLE_FAILED_INIT.
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (!running) break;
    long wait = -1;
    // The timeout is -1 when libcurl has no timer, and the wait then becomes 10 ms. A 200 ms timer
    // is also cut to 10, while 3 ms stays 3.
    curl_multi_timeout(multi, &wait);
    if (wait < 0 || wait > 10) wait = 10;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  // The transfer's own result arrives as a CURLMSG_DONE message for this handle; without one, rc
  // keeps its earlier value.
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
  // Removing the handle leaves its connection in the multi handle's cache for the next call.
  curl_multi_remove_handle(multi, easy);
  return rc;
}
}  // namespace

TFtpCallResult TFtpSession::Perform(const TFtpConnSettings& s, const TFtpRequest& r) {
  TFtpCallResult result;
  Impl& im = *FImpl;
  CURL* c = im.Curl;
  // Reset drops the options of the previous call but keeps its connection.
  curl_easy_reset(c);
  im.Request = &r;
  im.Result = &result;
  // Clearing this state keeps a half line or an open multi-line reply from an earlier call out of
  // this call's replies.
  im.InBuf.clear();
  im.ReplyLines.clear();
  im.MultiCode = 0;
  im.ErrorBuf[0] = 0;

  // These lists own the quote commands while libcurl only points at them, hence they are taken off
  // the handle before they go out of scope.
  CurlSlist quote = MakeCurlSlist(r.Quote), postQuote = MakeCurlSlist(r.PostQuote);

  curl_easy_setopt(c, CURLOPT_URL, r.Url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USERNAME, s.User.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, s.Pass.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, im.ErrorBuf);
  // libcurl calls the debug function only when VERBOSE is on, and that is the only way commands
  // and replies reach the result.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &im);
  // One CWD with the whole folder, as a plain FTP client changes folders.
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // Passive data connections always go to the control connection's host.
  curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.TimeoutSec);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, s.TimeoutSec);
  // A stalled transfer counts as a read time-out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With a limit of 1 byte per second, a transfer that moves nothing for TimeoutSec seconds is
  // aborted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.TimeoutSec);

  if (s.UseTLS) {
    // With TlsProtectData the data connections must use TLS too; otherwise only the control
    // connection has to.
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(s.TlsProtectData ? CURLUSESSL_ALL : CURLUSESSL_CONTROL));
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // Minimum and maximum are both TLS 1.2, so no other version is negotiated.
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.TlsVerify ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.TlsVerify ? 2L : 0L);
    if (!s.TlsCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.TlsCaFile.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  }

  if (r.NoBody) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!r.CustomRequest.empty()) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.CustomRequest.c_str());
  if (quote) curl_easy_setopt(c, CURLOPT_QUOTE, quote.get());
  if (postQuote) curl_easy_setopt(c, CURLOPT_POSTQUOTE, postQuote.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &im);
  // A Source makes the call an upload to the URL; an UploadSize below 0 leaves the size unstated.
  if (r.Source) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Impl::OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &im);
    if (r.UploadSize >= 0)
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.UploadSize));
  }

  CURLcode rc = RunTransfer(im.Multi, c);
  result.CurlCode = rc;
  // libcurl's own buffer text is preferred; the generic text for the code is used only when the
  // buffer is empty.
  if (rc != CURLE_OK) result.CurlText = im.ErrorBuf[0] ? im.ErrorBuf : curl_easy_strerror(rc);
  long connects = 0;
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  // NUM_CONNECTS counts connections made in this transfer, so 0 means the kept connection served
  // it.
  result.Reused = connects == 0;

  // The quote lists die with this call: take them off the handle now.
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
  // With these null, later callbacks, such as the QUIT sent by the destructor, take the trace-only
  // branch of OnDebug.
  im.Request = nullptr;
  im.Result = nullptr;
  return result;
}

}  // namespace zv
