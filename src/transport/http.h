#pragma once
// The program's HTTP client: one libcurl handle whose connection is kept and
// reused by every request of a run. Requests are relative to a base address;
// compressed answers are decoded, redirects of a GET followed (a POST goes
// out once, on a new connection, and is never redirected), TLS certificates
// verified (system CA store, or a CA file for a private certificate).
// An address without TLS is accepted only for a loopback host, so that the
// credentials of a request never cross a network in the clear.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace zv {

struct THttpSettings {
  std::string BaseUrl;          // "https://host/api"; paths are appended to it
  std::string UserAgent;
  std::string AcceptEncoding;   // sent as given; empty: no header, no decoding
  long TimeoutMs = 600000;      // whole request
  bool TlsVerify = true;
  std::string TlsCaFile;        // empty: the system CA store
  size_t MaxBodyBytes = 32u << 20;  // a longer answer fails the request
};

enum class THttpMethod { Get, Post };

struct THttpRequest {
  THttpMethod Method = THttpMethod::Get;
  std::string Path;                  // relative to the base address
  std::vector<std::string> Headers;  // "Name: value", sent as written
  std::string Body;                  // POST only
};

struct THttpResponse {
  long Status = 0;
  std::string StatusText;  // reason phrase of the status line
  std::string Body;        // decoded
};

// A request that got no HTTP answer (no connection, time-out, broken or
// oversized transfer). The message names the request's path.
class EHttpError : public Exception {
public:
  enum Kind { Network, Timeout, TooLarge, BadAddress };
  EHttpError(std::string message, Kind kind, bool maySent)
      : Exception(std::move(message)), FKind(kind), FMaySent(maySent) {}
  std::string ClassName() const override { return "EHttpError"; }
  Kind ErrorKind() const { return FKind; }
  bool TimedOut() const { return FKind == Timeout; }
  // False only when no byte of the request went out (the connection was
  // never made): only then can a request that changes data be repeated.
  bool MayHaveReachedServer() const { return FMaySent; }

private:
  Kind FKind;
  bool FMaySent;
};

class THttpClient {
public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  const THttpSettings& Settings() const { return FSettings; }
  THttpSettings& Settings() { return FSettings; }

  // The full address of a path: the base address without its trailing "/",
  // then the path, joined by one "/".
  std::string FullUrl(std::string_view path) const;
  // Raises EHttpError (BadAddress) when the base address is not https:// or
  // http:// to a loopback host.
  void CheckBaseUrl() const;

  // Sends the request and returns the answer whatever its status; raises
  // EHttpError when there is no answer.
  THttpResponse Execute(const THttpRequest& request);

  // Connections opened so far (a reused connection is not counted again).
  int ConnectionsOpened() const { return FConnections; }

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  THttpSettings FSettings;
  int FConnections = 0;
};

// Whether `host` (of a URL) names this machine: localhost, 127.x.x.x, ::1.
bool IsLoopbackHost(std::string_view host);
// Host part of an http(s) URL ("" when there is none); brackets of an IPv6
// address are removed.
std::string UrlHost(std::string_view url);

}  // namespace zv
