#include "suppliers/pharmzakaz/pz_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/errors.h"
#include "common/logger.h"
#include "common/text.h"
#include "suppliers/invoices/invoice_common.h"
#include "suppliers/pharmzakaz/pz_json.h"

namespace zv::pz {

namespace {

constexpr size_t kRespLogChars = 10000;
constexpr const char* kUserAgent = "Taviron";
// The trailing blank belongs to the value.
constexpr const char* kAcceptEncoding = "gzip,deflate ";
constexpr long kTimeoutMs = 600000;

const char* MethodName(THttpMethod m) { return m == THttpMethod::Get ? "GET" : "POST"; }

// Reason phrase when the status line has none (HTTP/2).
std::string DefaultStatusText(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
  }
  return "";
}

// The message of an answer whose status is not 2xx.
std::string StatusMessage(const THttpResponse& r, const std::string& path) {
  std::string text = r.StatusText.empty() ? DefaultStatusText(r.Status) : r.StatusText;
  if (r.Status >= 500) return "Ошибка сервера HTTP " + std::to_string(r.Status) + " " + text + " : " + path;
  // Redirects are followed for reading only; a POST is never sent on.
  if (r.Status < 200 || (r.Status >= 300 && r.Status < 400))
    return "Ответ HTTP " + std::to_string(r.Status) + " " + text + " не выполнен (перенаправление) : " + path;
  if (r.Status == 403) text = "Сайт не доступен";
  return std::to_string(r.Status) + " " + text;
}

}  // namespace

TPzApi::TPzApi(std::string& token, bool debug) : FToken(token), FDebug(debug) {
  THttpSettings& s = FClient.Settings();
  s.UserAgent = kUserAgent;
  s.AcceptEncoding = kAcceptEncoding;
  s.TimeoutMs = kTimeoutMs;
  AddSecret(FToken);
}

std::string TPzApi::MaskToken(std::string_view token) {
  // A short token would be shown almost whole, and one that is no UTF-8 text
  // has no characters to count: then nothing of it is shown.
  const bool showHead = token.size() >= 8 && IsValidUtf8(token);
  return (showHead ? invoices::LeftChars(token, 4) : std::string()) + "…";
}

void TPzApi::AddSecret(const std::string& token) {
  if (token.empty()) return;
  auto add = [&](const std::string& s) {
    if (!s.empty() && std::find(FSecrets.begin(), FSecrets.end(), s) == FSecrets.end()) FSecrets.push_back(s);
  };
  add(token);
  // The same token as it stands inside a JSON string.
  std::string quoted = nlohmann::json(token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  add(quoted.substr(1, quoted.size() - 2));
  // A server may write "/" as "\/" inside its strings.
  add(ReplaceAll(quoted.substr(1, quoted.size() - 2), "/", "\\/"));
  // Longest first, so that no token is left half masked by a shorter one.
  std::sort(FSecrets.begin(), FSecrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string TPzApi::Mask(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : FSecrets) {
    if (out.find(secret) == std::string::npos) continue;
    out = ReplaceAll(out, secret, MaskToken(secret));
  }
  return out;
}

// An answer that hands out a token: that token is a secret before the answer is logged.
void TPzApi::NoteTokensIn(const std::string& body) {
  if (body.find("token") == std::string::npos) return;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return;
  for (const char* name : {"access_token", "token", "refresh_token"}) {
    auto it = j.find(name);
    if (it != j.end() && it->is_string()) AddSecret(it->get<std::string>());
  }
}

void TPzApi::SetDefParams(TPzRequest& req) {
  AddSecret(FToken);
  req.Authorization = "Authorization: Bearer " + FToken;
  if (FDebug) TLogger::LogStrTime(Mask("Authorization : Bearer : " + FToken));
  req.Body.clear();
  req.Prepared = true;
}

std::string TPzApi::SendRequest(const std::string& path, TPzRequest& req) {
  if (!req.Prepared) SetDefParams(req);
  std::string logText = FClient.FullUrl(path);
  if (req.Method != THttpMethod::Get) logText += " " + req.Body;
  THttpRequest http;
  http.Method = req.Method;
  http.Path = path;
  http.Headers.push_back(req.Authorization);
  if (req.Method == THttpMethod::Post) {
    http.Headers.push_back("Content-Type: application/json");
    http.Body = req.Body;
  }
  THttpResponse resp;
  for (int attempt = 0;; ++attempt) {
    TLogger::LogStrTime("REQ: " + std::string(MethodName(req.Method)) + ":" + Mask(logText));
    try {
      resp = FClient.Execute(http);
    } catch (const EHttpError& e) {
      const std::string msg = Mask(e.what());
      TLogger::LogStrTime("ERR: " + msg);
      // One more time after a time-out; an order that may have reached the
      // marketplace is never sent twice.
      bool repeatable = req.Method == THttpMethod::Get || !e.MayHaveReachedServer();
      if (attempt == 0 && e.TimedOut() && repeatable) continue;
      throw EPzRequestError(msg, 0, e.MayHaveReachedServer());
    }
    if (resp.Status < 200 || resp.Status >= 300) {
      const std::string msg = Mask(StatusMessage(resp, path));
      TLogger::LogStrTime("ERR: " + msg);
      throw EPzRequestError(msg, resp.Status, true);
    }
    break;
  }
  NoteTokensIn(resp.Body);
  if (FDebug) {
    TLogger::LogStrTime("RESP: " + Mask(resp.Body));
  } else {
    size_t longest = FSecrets.empty() ? 0 : FSecrets.front().size();
    std::string head = invoices::LeftChars(resp.Body, kRespLogChars + longest);
    TLogger::LogStrTime("RESP: " + invoices::LeftChars(Mask(head), kRespLogChars));
  }
  return std::move(resp.Body);
}

void TPzApi::RefreshToken() {
  SetDefParams(reqPOST);
  // Built by the library: a quote or backslash in the token cannot break it.
  reqPOST.Body = nlohmann::json{{"token", FToken}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string text = SendRequest("/token/", reqPOST);
  TToken t = ParseDoc<TToken>(text, "/token/");
  FToken = t.access_token;
  AddSecret(FToken);
  TLogger::LogStr(" Токен обновлен");
  if (OnTokenChanged) OnTokenChanged();
}

void TPzApi::Pages(const std::string& firstPath, TPzRequest& req,
                   const std::function<TPageInfo(int, const std::string&)>& onPage) {
  for (int page = 1;; ++page) {
    const std::string path = page == 1 ? firstPath : firstPath + "&page=" + std::to_string(page);
    TPageInfo info = onPage(page, SendRequest(path, req));
    if (!info.Message.empty()) RefreshToken();
    if (info.Next.empty() || info.Results == 0) break;
    if (page >= MaxPages) {
      TLogger::LogStrTime("   Внимание! Чтение прервано после " + std::to_string(MaxPages) + " страниц : " + firstPath);
      break;
    }
  }
}

}  // namespace zv::pz
