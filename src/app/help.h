#pragma once
// The help text and the version line: printed instead of a run, without the
// single-instance lock, the log or the database.
#include <string>

namespace zv {

enum class TInfoRequest { irNone, irHelp, irVersion };

// What the process command line asks for: "--help", "-h", "-?" or "/?" (any
// parameter) the help text, "--version" the version; help wins over version.
TInfoRequest InfoRequested();

// The switches, both settings files with their sections and keys, and the
// log folder of this installation.
std::string HelpText();
// "<program> <version>" with the version embedded at build time.
std::string VersionText();

}  // namespace zv
