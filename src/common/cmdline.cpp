#include "common/cmdline.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/text.h"

namespace zv {

namespace {

std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}

std::string SelfExe() {
  // Read once: after a self-update has renamed the running file the link
  // names "<name>.old", while the program is still the one under its name.
  static const std::string path = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

}  // namespace

void SetCmdLine(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  SetCmdLine(std::move(args));
}

void SetCmdLine(std::vector<std::string> args) { Args() = std::move(args); }

int ParamCount() { return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1; }

std::string ParamStr(int i) {
  if (i == 0 && Args().empty()) return SelfExe();
  return (i >= 0 && i < static_cast<int>(Args().size())) ? Args()[i] : std::string();
}

std::string CmdLine() {
  std::string out;
  for (int i = 0; i <= ParamCount(); ++i) {
    std::string p = ParamStr(i);
    if (i > 0) out += ' ';
    if (p.empty() || p.find_first_of(" \t") != std::string::npos) out += '"' + p + '"';
    else out += p;
  }
  return out;
}

int FindCmdLineSwitchN(std::string_view sw) {
  for (int i = 1; i <= ParamCount(); ++i) {
    std::string p = ParamStr(i);
    if (p.size() > 1 && (p[0] == '-' || p[0] == '/') && SameText(std::string_view(p).substr(1), sw)) return i;
  }
  return 0;
}

bool FindCmdLineSwitch(std::string_view sw) { return FindCmdLineSwitchN(sw) > 0; }

std::string ExeFullName() {
  // Argument 0 decides, as the configuration files sit beside the program
  // that was started (a copy under another name reads its own files).
  std::string p = ParamStr(0);
  if (p.find('/') == std::string::npos) return SelfExe();
  if (p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return p;
  std::string full = std::string(cwd) + "/" + p;
  // Drop "./" pieces for readable log lines.
  std::string clean = ReplaceAll(full, "/./", "/");
  return clean;
}

std::string ExeDir() {
  std::string f = ExeFullName();
  size_t slash = f.rfind('/');
  return slash == std::string::npos ? std::string() : f.substr(0, slash + 1);
}

std::string ExeName() {
  std::string f = ExeFullName();
  size_t slash = f.rfind('/');
  return slash == std::string::npos ? f : f.substr(slash + 1);
}

std::string ExeBaseName() {
  std::string n = ExeName();
  size_t dot = n.rfind('.');
  return (dot == std::string::npos || dot == 0) ? n : n.substr(0, dot);
}

}  // namespace zv
