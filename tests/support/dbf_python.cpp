/*
 * Runs the Python helper script as a child process. It builds DBF tables from a JSON recipe and
 * dumps them back as JSON, and throws std::runtime_error when the script fails.
 */
#include "support/dbf_python.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/tempdir.h"

namespace zvtest {

namespace {

const std::string kScript = std::string(ZV_SOURCE_DIR) + "/tests/support/make_dbf.py";

// Wraps the text in single quotes for /bin/sh. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so a path like a'b passes as one argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void MakeDbfWithPython(const std::string& workDir, const std::string& file, nlohmann::json recipe) {
  recipe["file"] = file;
  const std::string recipePath = workDir + "/table.json";
  WriteFile(recipePath, recipe.dump());
  const std::string cmd = "/usr/bin/python3 " + ShellQuote(kScript) + " make " + ShellQuote(recipePath);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_dbf.py failed: " + cmd);
}

nlohmann::json DumpDbfWithPython(const std::string& file, const std::string& codePage) {
  const std::string cmd = "/usr/bin/python3 " + ShellQuote(kScript) + " dump " + ShellQuote(file) + " " +
                          ShellQuote(codePage.empty() ? "-" : codePage);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("make_dbf.py dump failed: " + cmd);
  return nlohmann::json::parse(out);
}

}  // namespace zvtest
