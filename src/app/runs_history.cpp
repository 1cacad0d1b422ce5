/*
 * Reads runs.jsonl back to front through TBackwardLines, which pulls blocks from the file's end
 * and hands out lines newest first, with ParseRunLine keeping only run objects. ReadRunsHistory
 * walks back until every slot is settled and a success is found, counting each slot's failures on
 * the way. ReadLastRuns collects the newest records for RunsJson and RunsTable, which both present
 * them oldest first. RunRuns reads the -runs count, picks the file with RunsFileOfInstallation and
 * prints JSON or the table, then the held orders from the transfer journal.
 */
#include "app/runs_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "app/held.h"
#include "app/operator_cmd.h"
#include "app/run_metrics.h"
#include "app/switches.h"
#include "common/cmdline.h"
#include "common/logger.h"
#include "common/text.h"

namespace zv {

namespace {

// Bytes read per pread while walking backwards; a line longer than this takes several blocks,
// since FBuf grows until a line end appears in it.
constexpr int64_t kBlock = 64 * 1024;
constexpr int kDefaultRuns = 10;

}  // namespace

// Reading starts at the size found by seeking to the end. An open or seek failure keeps errno in
// FError and marks the reader done, so Previous returns false at once.
TBackwardLines::TBackwardLines(const std::string& path) : FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!FFd.Valid()) {
    FError = errno;
    FDone = true;
    return;
  }
  const off_t size = ::lseek(FFd.Get(), 0, SEEK_END);
  if (size < 0) {
    FError = errno;
    FDone = true;
    return;
  }
  FPos = size;
  // An empty file yields no line at all, not one empty line.
  if (FPos == 0) FDone = true;
}

bool TBackwardLines::Previous(std::string& line) {
  if (FDone) return false;
  for (;;) {
    // Everything after the last line end in the buffer is a complete line: it is handed out and
    // cut off, so the next call finds the line before it.
    if (const size_t nl = FBuf.rfind('\n'); nl != std::string::npos) {
      line.assign(FBuf, nl + 1);
      FBuf.resize(nl);
      return true;
    }
    // At the file's start the rest of the buffer is the first line, even when empty: a file
    // beginning with a line end gives an empty first line.
    if (FPos == 0) {
      line = std::move(FBuf);
      FBuf.clear();
      FDone = true;
      return true;
    }
    // Example: a 150000-byte file is read as blocks at offsets 84464, 18928 and 0, of 65536, 65536
    // and 18928 bytes.
    const int64_t n = std::min(kBlock, FPos);
    std::string block(static_cast<size_t>(n), '\0');
    const ssize_t got = ::pread(FFd.Get(), block.data(), block.size(), FPos - n);
    if (got != n) {
      // The file shrank under us or cannot be read: what was read stands.
      FError = got < 0 ? errno : EIO;
      FDone = true;
      return false;
    }
    FPos -= n;
    // Prepending keeps FBuf in file order, so a line split across two blocks is joined before
    // rfind looks again.
    FBuf.insert(0, block);
    // The line end that closes the file's last line starts no line after it.
    if (FAtEnd) {
      FAtEnd = false;
      if (FBuf.back() == '\n') FBuf.pop_back();
    }
  }
}

std::optional<nlohmann::json> ParseRunLine(const std::string& line) {
  // Parsing without exceptions yields a discarded value for bad JSON, so a cut or garbled line
  // becomes nullopt instead of throwing. The type checks let callers compare "state" and iterate
  // "slots" as an array.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto state = j.find("state");
  const auto slots = j.find("slots");
  if (state == j.end() || !state->is_string() || slots == j.end() || !slots->is_array()) return std::nullopt;
  return j;
}

std::optional<double> RunTimeSeconds(const std::string& text) {
  std::tm tm{};
  int sign = 0, oh = 0, om = 0;
  char sc = 0;
  // All nine fields must be present, with + or - before the offset; a trailing Z or a missing
  // offset gives nullopt.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sc, &oh, &om) != 9 ||
      (sc != '+' && sc != '-'))
    return std::nullopt;
  sign = sc == '+' ? 1 : -1;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t utc = ::timegm(&tm);
  // Example: "2026-12-13T09:00:04+03:00" is taken by timegm as 09:00:04 UTC, and then 3*3600
  // seconds are subtracted, giving 06:00:04 UTC.
  return static_cast<double>(utc - sign * (oh * 3600 + om * 60));
}

TRunsHistory ReadRunsHistory(const std::string& runsFile) {
  TRunsHistory h;
  // settled[i] closes slot i's run of failures; unsettled counts the open ones, so the walk knows
  // when it may stop.
  std::array<bool, eSysCount> settled{};
  int unsettled = eSysCount;
  TBackwardLines lines(runsFile);
  std::string line;
  std::optional<double> firstStart;
  while (lines.Previous(line)) {
    // Once every slot is settled only the last success is looked for, and a
    // line that cannot be one is not parsed.
    if (unsettled == 0 && line.find("\"state\":\"ok\"") == std::string::npos) continue;
    std::optional<nlohmann::json> run = ParseRunLine(line);
    if (!run) continue;
    if (const auto start = run->find("start"); start != run->end() && start->is_string())
      if (auto t = RunTimeSeconds(start->get<std::string>())) firstStart = t;
    if ((*run)["state"] == StateWord(TRunState::rsOk)) {
      // Only the newest ok run with a readable end sets it. An ok run whose end does not parse
      // leaves SuccessOnRecord false, and the next older one is tried.
      if (const auto end = run->find("end"); end != run->end() && end->is_string() && !h.SuccessOnRecord) {
        h.LastSuccess = RunTimeSeconds(end->get<std::string>());
        h.SuccessOnRecord = h.LastSuccess.has_value();
      }
    }
    for (const nlohmann::json& s : (*run)["slots"]) {
      if (!s.is_object() || !s.contains("slot") || !s.contains("outcome")) continue;
      for (int i = 0; i < eSysCount; ++i) {
        // A settled slot is not touched again, so failures older than its last done or disabled
        // outcome are not counted.
        if (settled[i] || s["slot"] != eSysNames[i]) continue;
        // A slot switched on but unusable fails as surely as one that ran into an error.
        const bool unusable = s["outcome"] == OutcomeWord(TSlotOutcome::soDisabled) && s.contains("reason") &&
                              s["reason"] != cSlotNotSwitchedOn;
        // Example: for one slot, outcomes failed, failed, done, failed from the newest back give
        // FailedRuns 2. A skipped outcome neither counts nor settles.
        if (s["outcome"] == OutcomeWord(TSlotOutcome::soFailed) || unusable) {
          ++h.FailedRuns[i];
        } else if (s["outcome"] == OutcomeWord(TSlotOutcome::soDone) ||
                   s["outcome"] == OutcomeWord(TSlotOutcome::soDisabled)) {
          settled[i] = true;
          --unsettled;
        }
      }
    }
    // firstStart matters only without a success on record, so the walk ends once both questions
    // are answered.
    if (h.SuccessOnRecord && unsettled == 0) break;
  }
  if (!h.SuccessOnRecord) {
    // The walk above may have stopped looking at lines long before the
    // first one: that one is read from the start of the file.
    std::ifstream in(runsFile);
    std::string first;
    if (std::getline(in, first))
      if (std::optional<nlohmann::json> run = ParseRunLine(first))
        if (const auto start = run->find("start"); start != run->end() && start->is_string())
          firstStart = RunTimeSeconds(start->get<std::string>());
    // When the first line gives no start time, the oldest start the walk saw is kept, or nullopt
    // if there was none.
    h.LastSuccess = firstStart;
  }
  return h;
}

namespace {

std::string StateText(const std::string& state) {
  if (state == StateWord(TRunState::rsOk)) return "успешно";
  if (state == StateWord(TRunState::rsError)) return "ошибка";
  if (state == StateWord(TRunState::rsUpdated)) return "обновление программы";
  // An unknown state word is shown as it stands.
  return state;
}

std::string Str(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  // Missing keys or values of another type give "" (and 0 in Int), so a partial record still
  // prints.
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t Int(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// "2026-12-13T09:00:04+03:00" as "2026-12-13 09:00:04" (the server's time).
std::string ShownTime(const std::string& iso) {
  // Texts shorter than 19 characters, or without a T at position 10, are shown unchanged.
  if (iso.size() < 19 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 8);
}

std::string Seconds(const nlohmann::json& o) {
  const auto it = o.find("duration_s");
  if (it == o.end() || !it->is_number()) return "";
  char buf[32];
  // One decimal: 12.345 shows as "12.3 с". A missing duration leaves the column blank.
  std::snprintf(buf, sizeof buf, "%.1f с", it->get<double>());
  return buf;
}

std::string PadRight(const std::string& s, size_t width) {
  // Widths count code points decoded from UTF-8, so Cyrillic text pads like Latin. A value at or
  // over the width still gets one space, so columns stay apart.
  const size_t w = Utf8ToU32(s).size();
  return s + std::string(w < width ? width - w : 1, ' ');
}

std::string PadLeft(const std::string& s, size_t width) {
  const size_t w = Utf8ToU32(s).size();
  // Unlike PadRight, a value that is too wide gets no space; the two spaces RunsTable puts after
  // this column keep it apart.
  return std::string(w < width ? width - w : 0, ' ') + s;
}

// The lines of the slots that did not end well.
std::vector<std::string> SlotTroubles(const nlohmann::json& run) {
  std::vector<std::string> out;
  for (const nlohmann::json& s : run["slots"]) {
    if (!s.is_object()) continue;
    const std::string name = Str(s, "slot");
    const std::string outcome = Str(s, "outcome");
    if (outcome == OutcomeWord(TSlotOutcome::soFailed))
      out.push_back(name + " : ошибка : " + Str(s, "message"));
    // A slot simply not switched on is no trouble.
    else if (outcome == OutcomeWord(TSlotOutcome::soDisabled) && Str(s, "reason") != cSlotNotSwitchedOn)
      out.push_back(name + " : отключён : " + Str(s, "reason"));
    // ERR and held counts are reported for every slot, whatever its outcome.
    if (const int64_t err = Int(s, "err"); err > 0)
      out.push_back(name + " : документов в ERR : " + std::to_string(err));
    if (const int64_t held = Int(s, "orders_held"); held > 0)
      out.push_back(name + " : задержано заявок с неизвестным итогом : " + std::to_string(held));
  }
  return out;
}

// The log file a run wrote to: the program's day log of the run's start.
std::string LogFileOf(const std::string& logDir, const std::string& start) {
  // A start shorter than a date gives no file name.
  if (start.size() < 10) return "";
  return logDir + ExeBaseName() + "_" + ReplaceAll(start.substr(0, 10), "-", "_") + ".log";
}

// The log folder as a run chooses it, found without creating or testing
// anything: the one of [Log] LogRootDir when it holds runs.jsonl, else the
// one under [Paths] AppData.
std::string RunsFileOfInstallation() {
  const std::string tail = TLogger::GetAppSuffix() + "Log/" + std::string(cRunsFileName);
  const std::string fallback = NormalDir(CommonAppDataDir()) + tail;
  // Only an absolute LogRootDir is tried, and only when the runs file already exists there;
  // otherwise the AppData path is returned even if no file is there.
  if (!LogRootDir.empty() && LogRootDir[0] == '/') {
    const std::string root = NormalDir(LogRootDir) + tail;
    if (FileExists(root)) return root;
  }
  return fallback;
}

// The last `count` records of runs.jsonl, the newest first, and how many
// lines on the way were no record.
struct TLastRuns {
  int Error = 0;  // errno of opening the file; 0 when it opened
  std::vector<nlohmann::json> Runs;
  // Non-empty lines that are no run record; blank lines are not counted.
  int Unreadable = 0;
};

TLastRuns ReadLastRuns(const std::string& runsFile, int count) {
  TBackwardLines lines(runsFile);
  TLastRuns out;
  out.Error = lines.Error();
  std::string line;
  // Reading stops after count records, so the rest of a large file is never read. Unreadable lines
  // met before that do not count towards count.
  while (static_cast<int>(out.Runs.size()) < count && lines.Previous(line)) {
    if (std::optional<nlohmann::json> run = ParseRunLine(line)) out.Runs.push_back(std::move(*run));
    else if (!Trim(line).empty()) ++out.Unreadable;
  }
  return out;
}

}  // namespace

nlohmann::json RunsJson(const std::string& runsFile, int count) {
  TLastRuns last = ReadLastRuns(runsFile, count);
  nlohmann::json out = {{"runs_file", runsFile}, {"runs", nlohmann::json::array()}, {"unreadable_lines", last.Unreadable}};
  // A missing file is no error here, just an empty runs list.
  if (last.Error != 0 && last.Error != ENOENT) out["error"] = LastErrorMessage(last.Error);
  // Oldest first, as the table and the file have them.
  for (auto it = last.Runs.rbegin(); it != last.Runs.rend(); ++it) {
    (*it)["log_file"] = LogFileOf(ExtractFilePath(runsFile), Str(*it, "start"));
    out["runs"].push_back(std::move(*it));
  }
  return out;
}

std::string RunsTable(const std::string& runsFile, int count) {
  const TLastRuns last = ReadLastRuns(runsFile, count);
  // ENOENT is reported as no runs yet; other open errors are reported with the system's message.
  if (last.Error == ENOENT)
    return "Запусков ещё не было: нет файла " + runsFile + " (он появляется после первого запуска)\n";
  if (last.Error != 0) return "Файл " + runsFile + " не прочитан : " + LastErrorMessage(last.Error) + "\n";
  const std::vector<nlohmann::json>& runs = last.Runs;
  const int bad = last.Unreadable;
  std::string t;
  if (runs.empty()) t += "В файле " + runsFile + " нет записей о запусках\n";
  else t += "Последние запуски (" + std::to_string(runs.size()) + ") из " + runsFile + ":\n";
  if (!runs.empty()) {
    // The header widths 21, 12 and 22 match those of the rows below.
    t += PadRight("Начало", 21) + PadLeft("Длительность", 12) + "  " + PadRight("Итог", 22) + "Версия\n";
    const std::string logDir = ExtractFilePath(runsFile);
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      const nlohmann::json& run = *it;
      const std::string state = Str(run, "state");
      t += PadRight(ShownTime(Str(run, "start")), 21) + PadLeft(Seconds(run), 12) + "  " +
           PadRight(StateText(state), 22) + Str(run, "version") + "\n";
      std::vector<std::string> troubles = SlotTroubles(run);
      // An error run's own message comes before its slot troubles, and any trouble adds the line
      // naming the log file.
      if (state == StateWord(TRunState::rsError)) troubles.insert(troubles.begin(), "запуск : " + Str(run, "message"));
      for (const std::string& l : troubles) t += "    " + l + "\n";
      if (!troubles.empty()) t += "    журнал : " + LogFileOf(logDir, Str(run, "start")) + "\n";
    }
  }
  if (bad > 0) t += "Строк, которые не удалось прочитать (пропущены) : " + std::to_string(bad) + "\n";
  return t;
}

int RunRuns() {
  int count = kDefaultRuns;
  // A count is taken only when the next argument does not look like a switch, so "-runs --json"
  // keeps the default 10, and so does an empty value.
  if (int i = SwitchAt("runs"); i > 0) {
    const std::string v = ParamStr(i + 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (!v.empty() && v[0] != '-' && v[0] != '/') {
      // The whole value must parse: "5x", "0" and values beyond int print a message and give exit
      // code 1.
      if (ec != std::errc() || end != v.data() + v.size() || n <= 0) {
        std::fputs(("Число запусков должно быть целым больше нуля: " + v + "\n").c_str(), stdout);
        return 1;
      }
      count = n;
    }
  }
  if (JsonWanted()) {
    nlohmann::json out = RunsJson(RunsFileOfInstallation(), count);
    try {
      // A failing read of held orders goes into held_error, and the runs are still printed with
      // exit code 0.
      out["held"] = HeldNowJson();
    } catch (const std::exception& e) {
      out["held_error"] = e.what();
    }
    std::fputs((out.dump(2) + "\n").c_str(), stdout);
    return 0;
  }
  std::fputs(RunsTable(RunsFileOfInstallation(), count).c_str(), stdout);
  // What the runs above left held is read from the journal: it is what waits now.
  try {
    if (const std::string held = HeldNowText(); !held.empty())
      std::fputs(("Задержано сейчас (что делать : " + ExeBaseName() + " -held) :\n" + held).c_str(), stdout);
  } catch (const std::exception& e) {
    // The table is already printed when this fails; the exit code stays 0.
    std::fputs(("Журнал передач не прочитан : " + std::string(e.what()) + "\n").c_str(), stdout);
  }
  return 0;
}

}  // namespace zv
