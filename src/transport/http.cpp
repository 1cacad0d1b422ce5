/*
 * Sends requests through one reusable libcurl easy handle. Execute checks the base address, resets
 * the handle and points Impl at a new response, so that OnWrite and OnHeader fill in its body and
 * reason phrase. It then sets options by method, runs the request and detaches the pointers and
 * the header list again. A failure without an HTTP answer becomes EHttpError, marked as possibly
 * sent when any request byte went out.
 */
#include "transport/http.h"

#include <curl/curl.h>

#include <stdexcept>

#include "common/text.h"
#include "transport/curl_basics.h"

namespace zv {

std::string UrlHost(std::string_view url) {
  size_t p = url.find("://");
  if (p == std::string_view::npos) return "";
  std::string_view rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = LowerCase(host);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8 in dotted form: four decimal parts, the first 127.
  std::vector<std::string> parts = SplitFields(h, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    // Parts have at most three digits, so stoi cannot overflow; "300" fails here.
    if (std::stoi(part) > 255) return false;
  }
  return true;
}

struct THttpClient::Impl {
  CURL* Curl = nullptr;
  char ErrorBuf[CURL_ERROR_SIZE] = {};
  // State of the running request.
  std::string* Body = nullptr;
  std::string* StatusText = nullptr;
  size_t MaxBody = 0;
  bool TooLarge = false;

  // Returning 0 makes libcurl abort with an error, and TooLarge tells Execute why. With a 32 MiB
  // limit a body may be exactly 32 MiB; one byte more fails it.
  static size_t OnWrite(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t bytes = size * n;
    if (self->Body->size() + bytes > self->MaxBody) {
      self->TooLarge = true;
      return 0;
    }
    self->Body->append(data, bytes);
    return bytes;
  }

  // Keeps the reason phrase of the last status line (redirects bring several).
  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t bytes = size * n;
    std::string_view line(data, bytes);
    if (StartsText("http/", line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      size_t sp1 = line.find(' ');
      // "HTTP/1.1 404 Not Found" has spaces at 8 and 12 and gives "Not Found"; "HTTP/2 200" has no
      // second space and gives "". Each status line overwrites the one before.
      size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      *self->StatusText = sp2 == std::string_view::npos ? std::string() : Trim(line.substr(sp2 + 1));
    }
    // Any count other than the full one would make libcurl abort the request.
    return bytes;
  }
};

THttpClient::THttpClient() : FImpl(std::make_unique<Impl>()) {
  CurlGlobalInit();
  FImpl->Curl = curl_easy_init();
  if (!FImpl->Curl) throw std::runtime_error("libcurl cannot create a handle");
}

THttpClient::~THttpClient() { curl_easy_cleanup(FImpl->Curl); }

std::string THttpClient::FullUrl(std::string_view path) const {
  std::string base = FSettings.BaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!path.empty() && path.front() != '/') base += '/';
  return base + std::string(path);
}

void THttpClient::CheckBaseUrl() const {
  const std::string& url = FSettings.BaseUrl;
  if (StartsText("https://", url) && !UrlHost(url).empty()) return;
  if (StartsText("http://", url)) {
    if (IsLoopbackHost(UrlHost(url))) return;
    throw EHttpError("Адрес API без TLS (http://) допускается только для этого компьютера (127.0.0.1, localhost) : " +
                         url,
                     EHttpError::BadAddress, false);
  }
  throw EHttpError("Неверный адрес API (нужен https://) : " + url, EHttpError::BadAddress, false);
}

THttpResponse THttpClient::Execute(const THttpRequest& r) {
  // Checked before the handle is touched, so a refused address sends nothing.
  CheckBaseUrl();
  const bool plain = StartsText("http://", FSettings.BaseUrl);
  THttpResponse resp;
  Impl& im = *FImpl;
  CURL* c = im.Curl;
  // Reset drops the options of the previous request but keeps its connection.
  curl_easy_reset(c);
  // The callbacks fill resp through these during curl_easy_perform.
  im.Body = &resp.Body;
  im.StatusText = &resp.StatusText;
  im.MaxBody = FSettings.MaxBodyBytes;
  im.TooLarge = false;
  im.ErrorBuf[0] = 0;

  const std::string url = FullUrl(r.Path);
  CurlSlist headers = MakeCurlSlist(r.Headers);
  // Plain HTTP only towards this machine (CheckBaseUrl); redirects never leave TLS.
  const char* protocols = plain ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (r.Method == THttpMethod::Post) {
    // A request that changes data goes out exactly once: never on a kept
    // connection (libcurl sends it again when such a connection turns out to
    // be dead, though the server may have read it) and never after a
    // redirect (the body would go to another address).
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, im.ErrorBuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, FSettings.TimeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, FSettings.TimeoutMs);
  if (!FSettings.UserAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, FSettings.UserAgent.c_str());
  if (!FSettings.AcceptEncoding.empty())
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, FSettings.AcceptEncoding.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, FSettings.TlsVerify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, FSettings.TlsVerify ? 2L : 0L);
  if (!FSettings.TlsCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, FSettings.TlsCaFile.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (r.Method == THttpMethod::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS points at r.Body without a copy, so the body must stay unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.Body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.Body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &im);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &im);

  CURLcode rc = curl_easy_perform(c);
  long connects = 0;
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  // NUM_CONNECTS is 0 when the kept connection served the request, so only new connections are
  // added.
  FConnections += static_cast<int>(connects);
  long requestSize = 0;
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestSize);
  // The header list dies with this call: take it off the handle now.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  im.Body = nullptr;
  im.StatusText = nullptr;

  if (rc != CURLE_OK) {
    // REQUEST_SIZE counts request bytes sent; only 0 marks the request as never having reached the
    // server.
    const bool sent = requestSize > 0;
    // Checked first, since an aborted write shows only as a write error. With the default limit
    // the message says 32 (32 MiB shifted right by 20).
    if (im.TooLarge)
      throw EHttpError("Ответ сервера длиннее " + std::to_string(FSettings.MaxBodyBytes >> 20) + " МБ : " + r.Path,
                       EHttpError::TooLarge, true);
    std::string text = im.ErrorBuf[0] ? im.ErrorBuf : CurlErrorText(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw EHttpError("Истекло время ожидания ответа (12002) : " + r.Path + " : " + text, EHttpError::Timeout,
                       sent);
    throw EHttpError("Ошибка соединения : " + r.Path + " : " + text, EHttpError::Network, sent);
  }
  // Reached only when the request completed; any status, 404 or 500 included, is returned as an
  // answer.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.Status);
  return resp;
}

}  // namespace zv
