#pragma once
// The PharmZakaz API as the adapter uses it: two prepared requests that carry
// the bearer token, sending with the REQ/ERR/RESP log lines, HTTP errors as
// exceptions, the token refresh and paging. No log line ever holds a whole
// token: every token is written as its first four characters and "…".
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "transport/http.h"

namespace zv::pz {

// A request that failed. What it tells of the marketplace: `Status` is the
// HTTP status of the answer (0: no answer came), `MaySent` whether any byte
// of the request may have reached it.
class EPzRequestError : public Exception {
public:
  EPzRequestError(std::string message, long status, bool maySent)
      : Exception(std::move(message)), FStatus(status), FMaySent(maySent) {}
  std::string ClassName() const override { return "EPzRequestError"; }
  long Status() const { return FStatus; }
  // True when the request surely changed nothing: it never left, or the
  // marketplace refused it (4xx). A redirect, a server error or a lost
  // answer prove nothing.
  bool NothingDone() const { return !FMaySent || (FStatus >= 400 && FStatus < 500); }

private:
  long FStatus;
  bool FMaySent;
};

struct TPzRequest {
  explicit TPzRequest(THttpMethod method) : Method(method) {}
  THttpMethod Method;
  bool Prepared = false;
  std::string Authorization;  // the whole header line, set at preparation
  std::string Body;           // POST: the JSON text
};

class TPzApi {
public:
  // `token` is the slot's token, replaced by a refresh.
  TPzApi(std::string& token, bool debug);

  THttpClient& Client() { return FClient; }
  void SetBaseUrl(const std::string& url) { FClient.Settings().BaseUrl = url; }

  TPzRequest reqGet{THttpMethod::Get};
  TPzRequest reqPOST{THttpMethod::Post};

  // Prepares a request with the current token (and an empty JSON body for POST).
  void SetDefParams(TPzRequest& req);
  // Sends `path` with the prepared request and returns the answer's body;
  // raises EPzRequestError when there is no answer or its status is not 2xx.
  std::string SendRequest(const std::string& path, TPzRequest& req);
  // Obtains a new token into the slot's token.
  void RefreshToken();
  // Called when a refresh replaced the token: the old one may be void already.
  std::function<void()> OnTokenChanged;

  // Pages of a list: calls onPage(page number, text of the page) for the first
  // page `firstPath` and for "&page=" n while the page says there is a next one;
  // onPage returns (next member, message member, results count). A page
  // whose message is not empty refreshes the token. Stops after a page
  // without results or after kMaxPages pages.
  struct TPageInfo {
    std::string Next;
    std::string Message;
    size_t Results = 0;
  };
  static constexpr int kMaxPages = 10000;
  // The limit in force (lowered by tests).
  int MaxPages = kMaxPages;
  void Pages(const std::string& firstPath, TPzRequest& req,
             const std::function<TPageInfo(int page, const std::string& text)>& onPage);

  // The text with every known token masked.
  std::string Mask(std::string_view text) const;
  // Masked form of one token: its first four characters and "…".
  static std::string MaskToken(std::string_view token);

private:
  void AddSecret(const std::string& token);
  void NoteTokensIn(const std::string& body);

  std::string& FToken;
  bool FDebug;
  THttpClient FClient;
  std::vector<std::string> FSecrets;
};

}  // namespace zv::pz
