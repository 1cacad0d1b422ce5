/*
 * Answers two operator commands from the journal of handoffs. RunTrail searches the journal for
 * documents containing a text within a number of days, keeps at most kMostShown of them, and
 * prints JSON, one line per document, or every step of a single match. WhereNow judges where each
 * document is now from its handoffs, its ERR file and its last step. RunRetry hands Retry the
 * journal through ChangeJournal; Retry finds the one record of the name lying in ERR (limited to
 * the -TYPE slot when given), moves its file back into its working folder and records the retry.
 */
#include "app/trail.h"

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/operator_cmd.h"
#include "app/switches.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "suppliers/pharmzakaz/pz_posts.h"

namespace zv {

namespace {

using json = nlohmann::json;

// Documents one answer shows at most, the newest.
constexpr size_t kMostShown = 1000;
// Both the upper bound of -days and the span searched when a text is given, so a text reaches back
// 100000 days.
constexpr int kMaxDays = 100000;

// What a handoff made of the document, in words.
std::string BecameWords(const THandoffRecord& h) {
  // An inbox handoff names its packet, a post names the marketplace order with its detail in
  // brackets, anything else names the file and the supplier it went to.
  if (h.Kind == hkInbox) return "пакет " + h.Name;
  if (h.Kind == hkPost) return "заявка на площадке" + (h.Detail.empty() ? std::string() : " (" + h.Detail + ")");
  return "файл " + h.Name + " у поставщика " + h.Peer;
}

// Where the document is now: a short code for scripts and the words for people.
struct TWhere {
  std::string Code, Words;
};

// The checks run in order of urgency: a held handoff wins over an unfinished one, which wins over
// the ERR state, which wins over the last finished handoff.
TWhere WhereNow(const TJournalDoc& d, const std::vector<THandoffRecord>& handoffs,
                const std::vector<TJournalStep>& steps) {
  for (const THandoffRecord& h : handoffs)
    if (h.State == hsHeld) return {"held", "задержан : " + h.Detail};
  for (const THandoffRecord& h : handoffs)
    if (h.State == hsIntent || h.State == hsWhole) return {"handing_over", "передача не закончена"};
  // A document counts as in ERR when it has both an ERR place and a closing time; the reason is
  // the detail of its last step.
  if (!d.Place.empty() && !d.Closed.empty()) {
    const std::string reason = steps.empty() ? std::string() : steps.back().Detail;
    if (FileExists(d.Place)) return {"in_err", "в ERR : " + reason};
    return {"gone_from_err", "был в ERR (" + reason + "), файла там уже нет"};
  }
  // Of several finished handoffs, the last one in the list decides.
  std::optional<THandoffRecord> last;
  for (const THandoffRecord& h : handoffs)
    if (h.State == hsDone) last = h;
  if (last) {
    // For an inbox handoff Peer plus Name is the packet's path: still there means it sits in IN,
    // gone means the office took it.
    if (last->Kind == hkInbox)
      return FileExists(last->Peer + last->Name) ? TWhere{"in_in", "в IN"} : TWhere{"taken", "забран офисом"};
    if (last->Kind == hkPost) return {"posted", "отправлена на площадку"};
    return {"at_peer", "у поставщика"};
  }
  // Open with nothing handed over: orders and statuses wait to be sent, every other kind waits to
  // be processed.
  if (d.Closed.empty()) return {"waiting", d.Kind == dkOrder || d.Kind == dkStatus ? "ждёт отправки" : "ждёт обработки"};
  // Closed without ERR and without handoffs: the last step's name, or a plain word when there are
  // no steps.
  return {"filed", steps.empty() ? std::string("убран") : steps.back().Step};
}

json StepsJson(const std::vector<TJournalStep>& steps) {
  json out = json::array();
  for (const TJournalStep& s : steps) out.push_back({{"time", s.Time}, {"step", s.Step}, {"detail", s.Detail}});
  return out;
}

json DocJson(const TJournalDoc& d, const std::vector<THandoffRecord>& handoffs,
             const std::vector<TJournalStep>& steps) {
  json became = json::array();
  for (const THandoffRecord& h : handoffs)
    became.push_back({{"kind", h.Kind},
                      {"target", h.Peer},
                      {"name", h.Name},
                      {"state", h.State},
                      {"size", h.Size},
                      {"hash", h.Hash},
                      {"started", h.Started},
                      {"ended", h.Ended},
                      {"detail", h.Detail}});
  const TWhere where = WhereNow(d, handoffs, steps);
  return {{"id", d.Id},        {"slot", d.Slot},       {"supplier", d.Supplier}, {"kind", d.Kind},
          {"source", d.Source}, {"size", d.Size},       {"hash", d.Hash},         {"opened", d.Opened},
          {"closed", d.Closed}, {"became", became},     {"now", where.Code},       {"now_text", where.Words},
          {"err_file", d.Place}, {"steps", StepsJson(steps)}};
}

std::string DocLine(const TJournalDoc& d, const std::vector<THandoffRecord>& handoffs,
                    const std::vector<TJournalStep>& steps) {
  std::string became;
  for (const THandoffRecord& h : handoffs) {
    // The line leaves undone handoffs out, while DocJson lists every handoff with its state.
    if (h.State == hsUndone) continue;
    became += (became.empty() ? "" : ", ") + BecameWords(h);
  }
  // The line is dated by the last step, or by the opening when the document has no steps.
  const std::string time = JournalTimeText(steps.empty() ? d.Opened : steps.back().Time);
  return time + "  " + d.Slot + "  " + d.Supplier + "  " + d.Kind + "  " + d.Source + " (" +
         std::to_string(d.Size) + " байт)" + (became.empty() ? std::string() : " -> " + became) + " : " +
         WhereNow(d, handoffs, steps).Words + "\n";
}

std::string DocSteps(const TJournalDoc& d, const std::vector<THandoffRecord>& handoffs,
                     const std::vector<TJournalStep>& steps) {
  std::string t = "Документ " + d.Source + " (слот " + d.Slot + ", поставщик " + d.Supplier + ", " + d.Kind + ")\n";
  t += "  размер " + std::to_string(d.Size) + " байт, хеш " + (d.Hash.empty() ? std::string("-") : d.Hash) + "\n";
  for (const TJournalStep& s : steps)
    t += "  " + s.Time + "  " + s.Step + (s.Detail.empty() ? std::string() : " : " + s.Detail) + "\n";
  for (const THandoffRecord& h : handoffs)
    t += "  передача " + h.Peer + h.Name + " : " + h.State + ", " + std::to_string(h.Size) + " байт, хеш " +
         (h.Hash.empty() ? std::string("-") : h.Hash) + "\n";
  t += "  сейчас : " + WhereNow(d, handoffs, steps).Words + "\n";
  return t;
}

}  // namespace

int RunTrail() {
  const std::string text = CommandArgument("trail");
  // Without a text, the last day; with one, everything the journal keeps.
  int days = text.empty() ? 1 : kMaxDays;
  // The value is the parameter right after -days.
  if (const int at = SwitchAt("days"); at > 0) {
    const std::string v = ParamStr(at + 1);
    int n = 0;
    // The whole value must be an integer: "5x" leaves end short, an empty value fails with an
    // error, and "0" or "-3" parse but fail the range check.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n <= 0 || n > kMaxDays)
      return Refuse("Число дней должно быть целым от 1 до " + std::to_string(kMaxDays) + ": " + v);
    days = n;
  }
  const std::string file = InstallationJournalFile();
  try {
    std::unique_ptr<TJournal> journal = ExistingJournal(true);
    std::vector<TJournalDoc> docs;
    // One more than kMostShown is fetched to learn whether more exist: 1001 results set more and
    // are cut to 1000.
    if (journal) docs = journal->Search(text, JournalTimeDaysAgo(days), kMostShown + 1);
    const bool more = docs.size() > kMostShown;
    if (more) docs.resize(kMostShown);
    if (JsonWanted()) {
      json list = json::array();
      // docs stays empty when there is no journal, so journal is only dereferenced when it exists.
      for (const TJournalDoc& d : docs) list.push_back(DocJson(d, journal->Handoffs(d.Id), journal->Steps(d.Id)));
      Out(json({{"journal", file}, {"text", text}, {"days", days}, {"more", more}, {"documents", list}}).dump(2) +
          "\n");
      return 0;
    }
    if (docs.empty()) {
      Out("Документов " + (text.empty() ? std::string() : "с \"" + text + "\" ") + "за " + std::to_string(days) +
          " дн. нет (журнал передач " + file + ")\n");
      return 0;
    }
    // A single match gets every step and handoff instead of a one-line summary.
    if (docs.size() == 1) {
      Out(DocSteps(docs[0], journal->Handoffs(docs[0].Id), journal->Steps(docs[0].Id)));
      return 0;
    }
    for (const TJournalDoc& d : docs) Out(DocLine(d, journal->Handoffs(d.Id), journal->Steps(d.Id)));
    if (more) Out("Показаны последние " + std::to_string(kMostShown) + " документов; уточните текст или -days\n");
  } catch (const std::exception& e) {
    return Refuse("Журнал передач " + file + " не прочитан : " + e.what());
  }
  return 0;
}

namespace {

// Sends the document `name` in ERR back; the exit code.
int Retry(TJournal& journal, const std::string& name) {
  // The slot from -TYPE, empty when none is given.
  const std::string only = TdmZavelix::RunTypeArg();
  std::vector<TJournalDoc> inErr;
  // Search matches by containment, with no time limit and at most kMostShown records.
  for (const TJournalDoc& d : journal.Search(name, "", kMostShown)) {
    // Only records that went to ERR and were closed there qualify.
    if (d.Place.empty() || d.Closed.empty()) continue;
    // The name must equal the source name or the ERR file's name exactly, since the search also
    // returns partial matches.
    if (d.Source != name && ExtractFileName(d.Place) != name) continue;
    if (!only.empty() && d.Slot != only) continue;
    // The newest of each slot: an older record of the name was tried again since.
    bool newer = false;
    for (const TJournalDoc& o : inErr) newer = newer || o.Slot == d.Slot;
    if (!newer) inErr.push_back(d);
  }
  if (inErr.empty())
    return Refuse("Документа " + name + " в ERR нет в журнале передач" +
                  (only.empty() ? std::string() : " (слот " + only + ")") + "; документы в ERR : " + ExeBaseName() +
                  " -trail");
  // The same name in ERR of several slots is ambiguous: the operator must pick one with -TYPE.
  if (inErr.size() > 1) {
    std::string slots;
    for (const TJournalDoc& d : inErr) slots += (slots.empty() ? "" : ", ") + d.Slot;
    return Refuse("Документ " + name + " есть в ERR нескольких слотов (" + slots + ") : укажите слот ключом -TYPE <слот>");
  }
  const TJournalDoc& d = inErr[0];
  // The journal still names the file, but it has been removed from ERR, so nothing can be moved.
  if (!FileExists(d.Place))
    return Refuse("Файла " + d.Place + " нет : документ " + name + " удалён из ERR, обработать нечего; " +
                  "возьмите его у поставщика снова");
  if (d.Work.empty())
    return Refuse("Журнал передач не знает рабочего каталога документа " + name +
                  " (записан прежней версией) : положите файл туда вручную");
  const std::string target = d.Work + ExtractFileName(d.Place);
  // An existing file of that name is never overwritten; the operator repeats the command after the
  // next run has processed it.
  if (FileExists(target))
    return Refuse("В рабочем каталоге уже есть " + target + " : он будет обработан первым; повторите команду после запуска");
  // The working folder may have been removed since, so it is made before the move.
  ForceDirEx(d.Work);
  MoveFileExcept(d.Place, target);
  // The journal records the retry only after the file is in the working folder.
  journal.Retried(d.Id, "из " + d.Place);
  const std::string done = "Документ " + name + " (слот " + d.Slot + ") возвращён из ERR в " + d.Work +
                           " : его обработает следующий запуск слота";
  Out(done + "\n");
  TLogger::LogStr(done);
  return 0;
}

}  // namespace

int RunRetry() {
  const std::string name = CommandArgument("retry");
  if (name.empty())
    return Refuse("Укажите документ в ERR : " + ExeBaseName() + " -retry <файл> [-TYPE <слот>] (документы : " +
                  ExeBaseName() + " -trail)");
  // Retry works on the journal ChangeJournal supplies, and its exit code becomes the command's.
  return ChangeJournal("Журнала передач ещё нет (" + InstallationJournalFile() + ") : документов в ERR в нём нет",
                       "Документ " + name + " не возвращён", [&](TJournal& journal) { return Retry(journal, name); });
}

}  // namespace zv
