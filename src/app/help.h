#pragma once
// The help text and the version line: printed instead of a run, without the
// single-instance lock, the log or the database.
#include <string>

namespace zv {

enum class TInfoRequest { irNone, irHelp, irVersion, irMan, irCompletion };

// What the process command line asks for: "--help", "-h", "-?" or "/?" (any
// parameter) the help text, "--man" and "--bash-completion" their other
// forms, "--version" the version; help wins over version.
TInfoRequest InfoRequested();

// The switches, both settings files with their sections and keys, and the
// log folder of this installation.
std::string HelpText();
// "<program> <version>" with the version embedded at build time.
std::string VersionText();
// The same switches and settings as the help, as the manual page zavelix(1)
// (--man) and as a bash completion script (--bash-completion): the package
// takes both from the program it ships, so they never drift from --help.
std::string ManPage();
std::string BashCompletion();
// The text a request prints.
std::string InfoText(TInfoRequest request);

}  // namespace zv
