#pragma once
// The process command line.
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Called once by main; tests may call it to simulate a command line.
void SetCmdLine(int argc, const char* const* argv);
void SetCmdLine(std::vector<std::string> args);
int ParamCount();                       // number of parameters after the program
std::string ParamStr(int i);            // 0 = program path; empty when out of range
// The command line as a whole: parameters joined by blanks, those with blanks
// or no characters in double quotes.
std::string CmdLine();
// Number (1 = first) of the first parameter that is "-" or "/" followed by
// `sw`, letter case ignored; 0 when there is none.
int FindCmdLineSwitchN(std::string_view sw);
bool FindCmdLineSwitch(std::string_view sw);

// Full path of the running executable and its parts.
std::string ExeFullName();          // /opt/tiv/zavelix
std::string ExeDir();               // /opt/tiv/  (with "/")
std::string ExeName();              // zavelix  (file name with extension)
std::string ExeBaseName();          // zavelix  (without extension)

}  // namespace zv
