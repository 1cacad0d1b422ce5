/*
 * Runs a Python script under /usr/bin/python3 as a local HTTP or HTTPS server and talks to it only
 * through files in a private temporary folder: the rules it answers from, the log of requests it
 * recorded, and a ready file holding its port. The constructor writes the rules, makes or borrows
 * a certificate, starts the child and polls for the port. SetRules rewrites the rules while the
 * server runs, Requests and ClearRequests read or drop the log, and Rule, PrefixRule and Json only
 * build pieces of a rules document.
 */
#include "support/fake_marketplace.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/ftpserver.h"

namespace zvtest {

namespace {
std::string ScriptPath() { return std::string(ZV_SOURCE_DIR) + "/tests/support/fake_marketplace.py"; }
}  // namespace

FakeMarketplace::FakeMarketplace(const nlohmann::json& rules, bool tls, const FakeMarketplace* certificateOf)
    : FTls(tls) {
  // The rules file must exist before the script starts, because the script is given its path.
  SetRules(rules);
  std::vector<std::string> args = {ScriptPath(), "--rules", FDir / "rules.json", "--record", FDir / "requests.log",
                                   "--ready-file", FDir / "ready"};
  if (tls) {
    // A plain-HTTP server has an empty certificate path, so borrowing from one falls back to a
    // fresh pair.
    if (certificateOf && !certificateOf->FCert.empty()) {
      FCert = certificateOf->FCert;
      FKey = certificateOf->FKey;
    } else {
      FtpServer::MakeCertificate(FDir.Path(), FCert, FKey);
    }
    args.insert(args.end(), {"--cert", FCert, "--key", FKey});
  }
  RunOptions options;
  options.TimeoutSec = 24 * 3600;
  FProcess = std::make_unique<ChildProcess>("/usr/bin/python3", args, options);
  // The loop polls every 20 ms for up to 20 s. The read succeeds only once the file holds a
  // positive integer, so a missing or half-written ready file just means another round.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::ifstream f(FDir / "ready");
    if (f >> FPort && FPort > 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      // The child is dropped before throwing because a constructor that throws never runs the
      // destructor.
      FProcess.reset();
      throw std::runtime_error("the fake marketplace did not come up");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FakeMarketplace::~FakeMarketplace() = default;

std::string FakeMarketplace::BaseUrl() const {
  return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort);
}

void FakeMarketplace::SetRules(const nlohmann::json& rules) {
  // Written whole and renamed, so the server never reads half a file.
  const std::string tmp = FDir / "rules.json.tmp";
  WriteFile(tmp, rules.dump());
  std::filesystem::rename(tmp, FDir / "rules.json");
}

std::vector<nlohmann::json> FakeMarketplace::Requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream f(FDir / "requests.log");
  std::string line;
  while (std::getline(f, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// With the log gone, the read in Requests finds no file and returns an empty list until the server
// records again.
void FakeMarketplace::ClearRequests() { std::filesystem::remove(FDir / "requests.log"); }

nlohmann::json FakeMarketplace::Rule(const std::string& method, const std::string& target,
                                     std::vector<nlohmann::json> responses) {
  return {{"method", method}, {"path", target}, {"responses", std::move(responses)}};
}

nlohmann::json FakeMarketplace::PrefixRule(const std::string& method, const std::string& prefix,
                                           std::vector<nlohmann::json> responses) {
  return {{"method", method}, {"prefix", prefix}, {"responses", std::move(responses)}};
}

nlohmann::json FakeMarketplace::Json(const nlohmann::json& doc, int status) {
  return {{"status", status}, {"json", doc}};
}

}  // namespace zvtest
