#pragma once
// Small builders shared by the tests of the configuration and the run loop.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace apptest {

// Profile file bytes as the installations keep them: Windows-1251.
inline std::string Cp1251Text(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + eol;
  return zv::Utf8ToCp1251(text);
}

// A sample supplier invoice of tests/suppliers/data/invoices/.
inline std::string InvoiceData(const std::string& name) {
  return zvtest::ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/" + name);
}

// A mailbox row; the fields not given stay empty.
inline zvtest::MailBoxRow MailBox(int id, const std::string& dir, std::optional<bool> noZip = true,
                                  const std::string& logon = "", const std::string& pass = "",
                                  const std::string& ftpDir = "", const std::string& ftpSrv = "") {
  zvtest::MailBoxRow r;
  r.MboxId = id;
  r.Dir = dir;
  r.FtpSrv = ftpSrv;
  r.FtpLogon = logon;
  r.FtpPass = pass;
  r.FtpDir = ftpDir;
  r.NoZip = noZip;
  return r;
}

// Lines of a log (LF line ends) or profile text (CR LF line ends).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    out.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return out;
}

// Lines of a text with "\n" line ends (the program's console output, JSON lines).
inline std::vector<std::string> SplitLf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using zvtest::Has;
using zvtest::Joined;

// Writes a file, making its folders first.
inline void Put(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  zvtest::WriteFile(path, bytes);
}

}  // namespace apptest
