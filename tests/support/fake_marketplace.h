#pragma once
// The fake PharmZakaz marketplace (tests/support/fake_marketplace.py) on
// 127.0.0.1: HTTPS with a certificate made for the test (or plain HTTP),
// answering from rules that the test sets and records every request.
//
//   zvtest::FakeMarketplace m({{"rules", {{{"method", "GET"}, {"path", "/stores/?page_size=500"},
//                                           {"responses", {{{"json", stores}}}}}}}});
//   client.Settings().BaseUrl = m.BaseUrl();
//   client.Settings().TlsCaFile = m.CaFile();
//   ... m.Requests()[0]["headers"]["Authorization"]
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/run_exe.h"
#include "support/tempdir.h"

namespace zvtest {

class FakeMarketplace {
public:
  // Starts the server (waits until it listens); throws std::runtime_error when it does not come up.
  // With `certificateOf` it presents that server's certificate, so a client
  // that trusts one trusts both (a redirect from one to the other is not
  // stopped by the certificate).
  explicit FakeMarketplace(const nlohmann::json& rules, bool tls = true,
                           const FakeMarketplace* certificateOf = nullptr);
  ~FakeMarketplace();
  FakeMarketplace(const FakeMarketplace&) = delete;
  FakeMarketplace& operator=(const FakeMarketplace&) = delete;

  // "https://127.0.0.1:<port>" (or http://).
  std::string BaseUrl() const;
  int Port() const { return FPort; }
  // The certificate the server presents, as a CA file for the client ("" without TLS).
  const std::string& CaFile() const { return FCert; }
  // Replaces the rules (sequences start again).
  void SetRules(const nlohmann::json& rules);
  // Every request so far: {"method", "target", "headers", "body"}.
  std::vector<nlohmann::json> Requests() const;
  void ClearRequests();

  // One rule: answers in order for a method and exact target, the last repeating.
  static nlohmann::json Rule(const std::string& method, const std::string& target,
                             std::vector<nlohmann::json> responses);
  // The same for every target starting with `prefix`.
  static nlohmann::json PrefixRule(const std::string& method, const std::string& prefix,
                                   std::vector<nlohmann::json> responses);
  // An answer with a JSON document.
  static nlohmann::json Json(const nlohmann::json& doc, int status = 200);

private:
  TempDir FDir;
  std::string FCert, FKey;
  bool FTls;
  int FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace zvtest
