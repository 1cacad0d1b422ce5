/*
 * Lets the operator commands wait for and take the single-instance lock, then run their journal
 * work as a logged start of their own. LockFailure reads -wait, polls the lock every 200 ms
 * through TakeLock, and returns either nullopt with the lock handed out or an exit code after a
 * refusal. ChangeJournal builds on it and opens the log only once the lock is held.
 */
#include "app/operator_cmd.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/switches.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"

namespace zv {

std::unique_ptr<TJournal> ExistingJournal(bool readOnly) {
  const std::string file = InstallationJournalFile();
  if (!FileExists(file)) return nullptr;
  return std::make_unique<TJournal>(file, readOnly);
}

void Out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int Refuse(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  if (TLogger::Active()) TLogger::LogStr(text);
  return 1;
}

namespace {

constexpr int kDefaultWaitSeconds = 60;
constexpr int kMaxWaitSeconds = 24 * 3600;

// -wait N: how long a command waits for a run that holds the lock.
std::optional<int> WaitSeconds() {
  const int at = FindCmdLineSwitchN("wait");
  // A position of 0 means -wait was not given.
  if (at == 0) return kDefaultWaitSeconds;
  const std::string v = ParamStr(at + 1);
  int n = -1;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be a number: "30s" stops the parse early and is refused, as is anything
  // under 0 or over 86400.
  if (ec != std::errc() || end != v.data() + v.size() || n < 0 || n > kMaxWaitSeconds) {
    Refuse("Время ожидания должно быть целым числом секунд от 0 до " + std::to_string(kMaxWaitSeconds) + ": " + v);
    return std::nullopt;
  }
  return n;
}

// The single-instance lock, once the run that holds it (if any) has ended,
// within `seconds`; null when it is still working.
std::unique_ptr<TInstanceLock> TakeLock(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // told turns true after the first pass, so the waiting message is printed once; with 0 seconds
  // the first failed try returns null without printing it.
  for (bool told = false;; told = true) {
    auto lock = std::make_unique<TInstanceLock>(ExeName() + ExeSuffix);
    if (lock->Acquired()) return lock;
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    if (!told) Out("Идёт запуск программы : команда ждёт его окончания (до " + std::to_string(seconds) + " с)\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

std::optional<int> LockFailure(std::unique_ptr<TInstanceLock>& lock) {
  const std::optional<int> wait = WaitSeconds();
  if (!wait) return 1;
  lock = TakeLock(*wait);
  if (lock) return std::nullopt;
  return Refuse("Идёт запуск программы, он не закончился за " + std::to_string(*wait) +
                " с : команда не выполнена, ничего не изменено; повторите её позже");
}

bool JsonWanted() { return SwitchGiven("json"); }

std::string CommandArgument(std::string_view sw) {
  const int at = SwitchAt(sw);
  if (at == 0) return {};
  const std::string v = ParamStr(at + 1);
  // A next parameter that starts with '-' or '/' is taken as another switch, so "-release -json"
  // yields an empty argument.
  return v.empty() || v[0] == '-' || v[0] == '/' ? std::string() : v;
}

int ChangeJournal(const std::string& noJournal, const std::string& failed,
                  const std::function<int(TJournal&)>& body) {
  std::unique_ptr<TInstanceLock> lock;
  if (const std::optional<int> code = LockFailure(lock)) return *code;
  TLogger::Init(3, true);
  TLogger::LogAppStart(true);
  int code = 1;
  try {
    std::unique_ptr<TJournal> journal = ExistingJournal();
    // Exceptions from opening the journal or from body become a refusal with code 1.
    code = journal ? body(*journal) : Refuse(noJournal);
  } catch (const std::exception& e) {
    code = Refuse(failed + " : " + e.what());
  }
  TLogger::LogAppFinish(code == 0);
  return code;
}

}  // namespace zv
