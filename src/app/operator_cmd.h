#pragma once
// What the operator's commands (-held, -release, -trail, -retry) share: the
// installation's journal opened without making it, their output, their
// refusals and the single-instance lock they take before changing anything.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/instance_lock.h"
#include "exchange/journal.h"

namespace zv {

// The installation's journal when it exists: asking must not create it.
// `readOnly`: for questions, which may run beside a run and take no lock.
std::unique_ptr<TJournal> ExistingJournal(bool readOnly = false);
// Standard output, flushed.
void Out(const std::string& text);
// A refusal of the command: on standard error and, once the log is open, in
// it. Returns the exit code 1.
int Refuse(const std::string& text);
// Takes the lock for a command, waiting -wait seconds (60 by default) for a
// run that holds it; nullopt when taken, otherwise the exit code after the
// refusal was said.
std::optional<int> LockFailure(std::unique_ptr<TInstanceLock>& lock);
// Whether --json was given: the answer as one JSON document.
bool JsonWanted();
// The argument after the switch `sw` ("" when there is none, or the next
// parameter is a switch itself).
std::string CommandArgument(std::string_view sw);
// A command that changes the journal, as a start of its own: under the
// lock, in the log, `body` run on the journal. `noJournal` is the refusal
// when there is none yet; a failure is refused as "<failed> : <reason>".
// Returns the exit code.
int ChangeJournal(const std::string& noJournal, const std::string& failed,
                  const std::function<int(TJournal&)>& body);

}  // namespace zv
