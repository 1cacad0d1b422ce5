#pragma once
// Shared set-up of the PharmZakaz tests: the log in a temporary folder and a
// fake marketplace per test suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/logger.h"
#include "support/fake_marketplace.h"
#include "support/log_text.h"
#include "support/tempdir.h"

namespace zvtest {

using nlohmann::json;

// A marketplace token long enough to be masked like a real one.
inline const std::string kToken = "tok0-3f9a1c77e2b84d5c9a0e61f2b7c4d8e1";
inline const std::string kNewToken = "new1-77aa01bb02cc03dd04ee05ff06aa07bb";

// Starts the log below `dir` (TivDB.ini beside "the program").
inline void StartTestLog(const TempDir& dir) {
  WriteFile(dir / "TivDB.ini", "[Paths]\r\nAppData=" + dir / "appdata" + "\r\n");
  zv::SetCmdLine(std::vector<std::string>{dir / "zavelix"});
  zv::TLogger::Reset();
  zv::TLogger::Init(4, true);
}

inline std::vector<std::string> TestLogLines() {
  const std::string file = zv::TLogger::GetLogFile();
  return file.empty() ? std::vector<std::string>() : LogLinesWithoutStamps(ReadFile(file));
}

inline bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// Lines that begin with `prefix`.
inline std::vector<std::string> LinesStarting(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : log)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The bearer of a recorded request.
inline std::string Bearer(const json& request) {
  auto h = request["headers"];
  return h.contains("Authorization") ? h["Authorization"].get<std::string>() : std::string("<none>");
}

// Rule answering /token/ with a new token.
inline json TokenRule(const std::string& token = kNewToken) {
  return FakeMarketplace::Rule("POST", "/token/", {FakeMarketplace::Json({{"access_token", token}})});
}

}  // namespace zvtest
