// Zavelix: the supplier exchange converter. Runs once per start, unattended.
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/banner.h"
#include "app/check.h"
#include "app/held.h"
#include "app/help.h"
#include "app/instance_lock.h"
#include "app/restart.h"
#include "app/run_metrics.h"
#include "app/runs_history.h"
#include "app/trail.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/errors.h"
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
  // The summary of the last runs reads runs.jsonl alone: no lock, no log, no database.
  if (FindCmdLineSwitch("runs")) return RunRuns();
  // The dry run changes nothing and may run beside a run: no lock.
  if (FindCmdLineSwitch("check")) return RunCheck();
  // The operator's commands about held handoffs take the lock themselves.
  if (FindCmdLineSwitch("held")) return RunHeld();
  if (FindCmdLineSwitch("release")) return RunRelease();
  // The trail reads the journal alone: no lock, no log, no database.
  if (FindCmdLineSwitch("trail")) return RunTrail();
  // A document sent back from ERR; with -TYPE its slot runs at once.
  if (FindCmdLineSwitch("retry"))
    if (const int code = RunRetry(); code != 0 || TdmZavelix::RunTypeArg().empty()) return code;

  FillText();
  TInstanceLock lock(ExeName() + ExeSuffix);
  if (!lock.Acquired()) {
    std::puts("Повторный запуск!!!");
    return 0;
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
  lock.Release();
  if (needRestart) RestartExe();
  return 0;
}
