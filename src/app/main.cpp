// Zavelix: the supplier exchange converter. Runs once per start, unattended.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/banner.h"
#include "app/check.h"
#include "app/held.h"
#include "app/help.h"
#include "app/instance_lock.h"
#include "app/restart.h"
#include "app/run_metrics.h"
#include "app/run_outcome.h"
#include "app/runs_history.h"
#include "app/switches.h"
#include "app/trail.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "exchange/packet.h"

int main(int argc, char** argv) {
  using namespace zv;
  // Console output that nobody reads (a closed pipe) must fail quietly
  // instead of ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  SetCmdLine(argc, argv);
  UseXmlPagePool();
  ReadLogSettings();
  bool needRestart = false;
  // Help and version touch nothing: no lock, no log, no database.
  if (TInfoRequest info = InfoRequested(); info != TInfoRequest::irNone) {
    std::fputs(InfoText(info).c_str(), stdout);
    return 0;
  }
  // Settings that cannot be read leave every key at its default (even the
  // exit codes): that must not pass unseen.
  if (const std::string tivDb = ExeDir() + "TivDB.ini"; ::access(tivDb.c_str(), F_OK) == 0 &&
                                                        ::access(tivDb.c_str(), R_OK) != 0)
    std::fputs(("Файл установки " + tivDb + " не читается : " + LastErrorMessage(errno) + "\n").c_str(), stderr);
  // A typo must not start a run: with Linux exit codes it is refused before
  // anything runs; otherwise the run goes on as it always did, with a warning.
  const bool linuxCodes = LinuxExitCodes();
  if (const std::string fault = CommandLineFault(); !fault.empty()) {
    if (linuxCodes) {
      std::fputs((ExeBaseName() + " : " + fault + "\n" + UsageLine() + "\n").c_str(), stderr);
      return cExitUsage;
    }
    std::fputs(("ВНИМАНИЕ! " + fault + "\n").c_str(), stderr);
  }
  // The summary of the last runs reads runs.jsonl alone: no lock, no log, no database.
  if (SwitchGiven("runs")) return RunRuns();
  // The dry run changes nothing and may run beside a run: no lock.
  if (SwitchGiven("check")) return RunCheck();
  // The operator's commands about held handoffs take the lock themselves.
  if (SwitchGiven("held")) return RunHeld();
  if (SwitchGiven("release")) return RunRelease();
  // The trail reads the journal alone: no lock, no log, no database.
  if (SwitchGiven("trail")) return RunTrail();
  // A document sent back from ERR; with -TYPE its slot runs at once.
  if (SwitchGiven("retry"))
    if (const int code = RunRetry(); code != 0 || TdmZavelix::RunTypeArg().empty()) return code;

  FillText();
  TInstanceLock lock(ExeName() + ExeSuffix);
  if (!lock.Acquired()) {
    std::puts("Повторный запуск!!!");
    if (!linuxCodes) return 0;
    // Overlapping starts must be seen: said on standard error and in the
    // running copy's log, which this line joins at its end.
    const std::string line = "Повторный запуск!!! Запуск не выполнен : идёт другой запуск " + ExeName() + ExeSuffix;
    std::fputs((line + "\n").c_str(), stderr);
    TLogger::Init(3, true);
    TLogger::LogStrTime(line);
    return cExitBusy;
  }

  // Held orders wait for the operator whatever the run did: counted from the
  // journal at every end.
  auto endRun = [](TRunState state, std::string_view message = {}) {
    NoteHeldOrders();
    TRunMetrics::EndRun(state, message);
  };
  try {
    TLogger::Init(3, true);
    TLogger::LogAppStart(true);
    TRunMetrics::BeginRun();
    auto dmZavelix = std::make_unique<TdmZavelix>();
    if (dmZavelix->TryUpdateExe()) {
      needRestart = true;
      dmZavelix.reset();
      endRun(TRunState::rsUpdated);
    } else {
      dmZavelix->Run();
      dmZavelix.reset();
      endRun(TRunState::rsOk);
      TLogger::LogAppFinish(true);
    }
  } catch (const std::exception& e) {
    TLogger::LogExcept(e, "", true);
    endRun(TRunState::rsError, e.what());
    TLogger::LogAppFinish(false);
  } catch (...) {
    TLogger::LogExcept(Exception("Неизвестная ошибка"), "", true);
    endRun(TRunState::rsError, "Неизвестная ошибка");
    TLogger::LogAppFinish(false);
  }

  TLogger::ShowLogFileOnTerminal();
  int code = 0;
  if (linuxCodes) {
    const bool logFailed = TLogger::WriteError() != 0;
    std::puts(RunSummaryLine(TRunMetrics::Record(), TLogger::GetLogFile(), logFailed).c_str());
    std::fflush(stdout);
    code = RunExitCode(TRunMetrics::Record(), logFailed);
  }
  lock.Release();
  if (needRestart) RestartExe();
  return code;
}
