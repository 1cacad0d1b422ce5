#pragma once
// The switches the program knows, in one table: what each takes after it,
// its GNU long form and its line of the help. Anything else on the command
// line is a typo, and a typo must never start a run that posts orders.
#include <string>
#include <string_view>

namespace zv {

// What follows a switch on the command line.
enum class TSwitchArg {
  saNone,      // nothing
  saValue,     // one value (not starting with "-" or "/")
  saNumber,    // an optional number (a value not starting with "-" or "/")
  saRest,      // everything after it belongs to it (-pass)
};

struct TSwitchSpec {
  const char* Name;      // after "-" or "/", letter case ignored
  const char* LongForm;  // the GNU form ("--check"), exact; nullptr when none
  TSwitchArg Arg;
  const char* Syntax;    // as the help shows it; nullptr: not in the list of the help
  const char* Help;
};

// Exit codes with [Run] ExitCodes=Linux of "TivDB.ini" (sysexits.h: 75 is EX_TEMPFAIL).
inline constexpr int cExitOk = 0;
inline constexpr int cExitFailed = 1;
inline constexpr int cExitUsage = 2;
inline constexpr int cExitBusy = 75;

// Every known switch, in the order of the help.
const TSwitchSpec* SwitchSpecs(size_t& count);

// Number (1 = first) of the parameter that gives switch `name` in its short
// or long form; 0 when it is not given.
int SwitchAt(std::string_view name);
bool SwitchGiven(std::string_view name);

// [Run] ExitCodes=Linux of "TivDB.ini": the exit code tells how the run
// ended, a typo is refused, a second copy ends with 75. Otherwise every run
// ends with 0 and a typo is only warned about.
bool LinuxExitCodes();

// What is wrong with the command line: the first unknown switch, a switch
// without its value, or a slot name (-TYPE) that names no slot; empty when
// all is well.
std::string CommandLineFault();

// One line for the operator: how to start the program and where the help is.
std::string UsageLine();

}  // namespace zv
