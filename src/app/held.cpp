/*
 * Lists and releases the items the journal of handoffs holds for the operator, and supplies the
 * same items as text, as JSON and as per-slot counts for the run record. RunHeld takes the
 * single-instance lock through LockFailure before it reads anything. RunRelease hands its work to
 * ChangeJournal, which runs Release on the opened journal. Every listing gets its items from
 * HeldForOperator and its wording from DescribeHeld and ReleaseAdvice, so the console, the JSON
 * and the run text describe an item the same way. Release changes a record only when exactly one
 * held item has the exact name asked for.
 */
#include "app/held.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/instance_lock.h"
#include "app/operator_cmd.h"
#include "app/run_metrics.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/inifile.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/journal.h"
#include "suppliers/pharmzakaz/pz_posts.h"

namespace zv {

namespace {

// Slots whose send list of older versions waits in the configuration for its first run with the journal.
std::vector<std::string> SendListsToCarry() {
  // A slot counts as soon as its "<slot>_Отправка" section exists in the configuration next to the
  // program; the section's entries are not read here.
  std::vector<std::string> out;
  const TIniFile ini(ExeDir() + ExeBaseName() + ".ini");
  for (std::string_view slot : eSysNames)
    if (ini.SectionExists(std::string(slot) + "_Отправка")) out.emplace_back(slot);
  return out;
}

// What a decided handoff's state means to the operator.
std::string StateWords(const THandoffRecord& h) {
  if (h.State == hsDone) return "передана " + JournalTimeText(h.Ended);
  if (h.State == hsUndone) return "не передана, следующий запуск отправит её";
  if (h.State == hsReleased) return "уже отпущена " + JournalTimeText(h.Ended) + ", следующий запуск отправит её";
  // Any other state is shown as its raw stored value.
  return h.State;
}

// A held item for scripts.
nlohmann::json HeldJson(TJournal& journal, const THandoffRecord& h) {
  const THeldText t = DescribeHeld(journal, h);
  // Any kind other than hkPost is reported as "refusal".
  return {{"slot", h.Slot},         {"kind", h.Kind == hkPost ? "post" : "refusal"},
          {"name", h.Name},         {"since", h.Started},
          {"reason", h.Detail},     {"subject", t.Subject},
          {"state", t.State},       {"advice", ReleaseAdvice(h)}};
}

std::string ReleasedWords(const THandoffRecord& h) {
  if (h.Kind == hkPost) return "Заявка " + h.Name + " (" + h.Slot + ") отпущена : следующий запуск отправит её один раз";
  return "Отказ " + h.Name + " (" + h.Slot + ") отпущен : следующий запуск запишет его";
}

}  // namespace

int RunHeld() {
  std::unique_ptr<TInstanceLock> lock;
  // LockFailure yields an exit code when the lock cannot be had; otherwise `lock` keeps it until
  // this function returns, across the whole read.
  if (const std::optional<int> code = LockFailure(lock)) return *code;
  const std::string file = InstallationJournalFile();
  try {
    std::unique_ptr<TJournal> journal = ExistingJournal();
    // When there is no journal yet, nothing is held, but leftover send lists in the configuration
    // are still reported.
    const std::vector<THandoffRecord> held = journal ? HeldForOperator(*journal) : std::vector<THandoffRecord>{};
    const std::vector<std::string> toCarry = SendListsToCarry();
    if (JsonWanted()) {
      nlohmann::json items = nlohmann::json::array();
      // `journal` is dereferenced only inside loops over `held`, and `held` is empty whenever
      // `journal` is null.
      for (const THandoffRecord& h : held) items.push_back(HeldJson(*journal, h));
      // JSON mode prints a single object and returns here, so none of the text lines below are
      // written.
      Out(nlohmann::json({{"journal", file}, {"held", items}, {"send_lists_to_carry", toCarry}}).dump(2) + "\n");
      return 0;
    }
    if (held.empty()) Out("Задержанных передач нет (журнал передач " + file + ")\n");
    else Out("Задержано передач : " + std::to_string(held.size()) + " (журнал передач " + file + ")\n");
    for (const THandoffRecord& h : held) {
      const THeldText t = DescribeHeld(*journal, h);
      Out("  " + h.Slot + " : " + t.Subject + " : " + t.State + "\n    " + ReleaseAdvice(h) + "\n");
    }
    for (const std::string& slot : toCarry)
      Out("  ВНИМАНИЕ! В конфигурации есть раздел [" + slot + "_Отправка] : его записи (и задержанные среди них) "
          "перенесёт в журнал следующий запуск слота " + slot + "\n");
  } catch (const std::exception& e) {
    // Any failure to read the journal, including one raised while describing an item, turns into a
    // refusal with its reason instead of a partial listing.
    return Refuse("Журнал передач " + file + " не прочитан : " + e.what());
  }
  return 0;
}

namespace {

// Releases the held item `name` (of the slot named by -TYPE, if any); the exit code.
int Release(TJournal& journal, const std::string& name) {
  // Empty when -TYPE is not given, and then held items of every slot are searched.
  const std::string only = TdmZavelix::RunTypeArg();
  std::vector<THandoffRecord> held;
  std::string otherCase;
  // Exact name matches are collected. A match that differs only in letter case is kept as a hint;
  // when there are several, the last one found is kept.
  for (const THandoffRecord& h : HeldForOperator(journal, only)) {
    if (h.Name == name) held.push_back(h);
    else if (SameText(h.Name, name)) otherCase = h.Name;
  }
  if (held.size() == 1) {
    journal.SetState(held[0].Id, hsReleased, "отпущена командой -release");
    const std::string done = ReleasedWords(held[0]);
    Out(done + "\n");
    TLogger::LogStr(done);
    return 0;
  }
  // The same packet can be held in several slots; the refusal then lists them, for example "(слоты
  // : A, B)", so the operator can repeat the command with -TYPE.
  if (held.size() > 1) {
    std::string slots;
    for (const THandoffRecord& h : held) slots += (slots.empty() ? "" : ", ") + h.Slot;
    return Refuse("Задержано несколько передач " + name + " (слоты : " + slots + ") : укажите слот ключом -TYPE <слот>");
  }
  // Nothing with this name is held, so the newest handoff of either kind with this name (the
  // highest Id, within the -TYPE slot) explains the current state instead.
  std::optional<THandoffRecord> last;
  for (std::string_view kind : {hkPost, hkInbox})
    for (const THandoffRecord& h : journal.HandoffsNamed(kind, name))
      if ((only.empty() || h.Slot == only) && (!last || h.Id > last->Id)) last = h;
  if (last) return Refuse(name + " не задержана : " + StateWords(*last) + "; отпускать нечего");
  // The letter-case hint is given only when the exact name never appears in the journal.
  if (!otherCase.empty())
    return Refuse("Задержанной передачи " + name + " нет; задержана " + otherCase + " (имя отличается регистром букв)");
  return Refuse("Задержанной передачи " + name + " нет в журнале передач (их список : " + ExeBaseName() + " -held)");
}

}  // namespace

int RunRelease() {
  const std::string name = CommandArgument("release");
  if (name.empty())
    return Refuse("Укажите задержанную заявку : " + ExeBaseName() + " -release <файл заявки> (их список : " +
                  ExeBaseName() + " -held)");
  const std::string file = InstallationJournalFile();
  // The first text is the refusal used when the journal does not exist yet; the second labels
  // errors while reading or changing it.
  return ChangeJournal("Задержанной передачи " + name + " нет : журнала передач ещё нет (" + file + ")",
                       "Журнал передач " + file, [&](TJournal& journal) { return Release(journal, name); });
}

nlohmann::json HeldNowJson() {
  nlohmann::json items = nlohmann::json::array();
  std::unique_ptr<TJournal> journal = ExistingJournal(true);
  // A missing journal gives an empty array rather than an error.
  if (!journal) return items;
  for (const THandoffRecord& h : HeldForOperator(*journal)) items.push_back(HeldJson(*journal, h));
  return items;
}

std::string HeldNowText() {
  std::unique_ptr<TJournal> journal = ExistingJournal();
  if (!journal) return {};
  std::string text;
  for (const THandoffRecord& h : HeldForOperator(*journal)) {
    const THeldText t = DescribeHeld(*journal, h);
    text += "    " + h.Slot + " : " + t.Subject + " : " + t.State + "\n";
  }
  return text;
}

void NoteHeldOrders() {
  try {
    std::unique_ptr<TJournal> journal = ExistingJournal();
    // A set of Doc values per slot makes several held handoffs of one packet count once.
    // std::less<> lets the string_view slot names look the map up.
    std::map<std::string, std::set<int64_t>, std::less<>> packets;
    if (journal)
      for (const THandoffRecord& h : HeldForOperator(*journal)) packets[h.Slot].insert(h.Doc);
    // Every slot is written, with 0 when nothing is held, so no slot keeps a count from an earlier
    // state.
    for (std::string_view slot : eSysNames) {
      const auto it = packets.find(slot);
      TRunMetrics::SetHeldOrders(slot, it == packets.end() ? 0 : static_cast<int64_t>(it->second.size()));
    }
  } catch (const std::exception& e) {
    // A failure here is only logged and does not end the run.
    TLogger::LogStrTime("Задержанные заявки не подсчитаны : " + std::string(e.what()));
  }
}

}  // namespace zv
