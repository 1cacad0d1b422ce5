/*
 * Converts what the marketplace did with a posted order to and from the text kept as a post
 * handoff's detail, and builds the values a post record needs: the orders address, the supplier
 * code and the order's journal document. It also turns held handoffs into advice and text for the
 * operator. The carry-over part reads an older send list's entries, groups them by the OUT packets
 * they name, and has TSendListCarrier::CarryPacket record one post handoff per packet. That
 * handoff is done when the entry's state reads cleanly and held otherwise, and CarryChosenRefusal
 * adds the refusal packet's inbox handoff when the entry names one.
 */
#include "suppliers/pharmzakaz/pz_posts.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/cmdline.h"
#include "common/contenthash.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "exchange/sysparams.h"
#include "exchange/workdir.h"

namespace zv {

namespace {

// The words of an outcome; an older send list used the same ones, with
// "отправлен" for a post without an answer.
constexpr std::string_view kPlaced = "готов";
constexpr std::string_view kRefused = "отказ";
constexpr std::string_view kPartial = "частичный";
constexpr std::string_view kSent = "отправлен";

// Lines text is only digits, ':' and ','. So in ParsePostOutcome the first " ; " always starts the
// note, and a note may itself contain either separator.
constexpr std::string_view kLinesSep = " : ";
constexpr std::string_view kNoteSep = " ; ";

// prPlaced breaks to the final return, so any value the switch does not name also reads as
// kPlaced.
std::string_view ResultWord(TPostResult r) {
  switch (r) {
    case TPostResult::prRefused: return kRefused;
    case TPostResult::prPartial: return kPartial;
    case TPostResult::prPlaced: break;
  }
  return kPlaced;
}

// For example, {{101,2},{7,1}} gives "101:2,7:1", and an empty list gives "".
std::string LinesText(const TPzRefusedLines& lines) {
  std::string text;
  for (const auto& [product, qtty] : lines)
    text += (text.empty() ? "" : ",") + std::to_string(product) + ":" + std::to_string(qtty);
  return text;
}

// At most 18 digits, so std::stoll cannot overflow. Signs, spaces and zero are rejected, while
// leading zeros pass: "007" gives 7.
std::optional<int64_t> PositiveNumber(std::string_view s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const int64_t v = std::stoll(std::string(s));
  return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
}

}  // namespace

// Lines are written only for prPartial, so they are dropped for the other results. For example,
// partial {{5,3}} with note "x" gives "частичный : 5:3 ; x".
std::string PostOutcomeText(const TPostOutcome& outcome) {
  std::string text(ResultWord(outcome.Result));
  if (outcome.Result == TPostResult::prPartial) text += std::string(kLinesSep) + LinesText(outcome.Lines);
  if (!outcome.Note.empty()) text += std::string(kNoteSep) + outcome.Note;
  return text;
}

std::optional<TPostOutcome> ParsePostOutcome(std::string_view text) {
  TPostOutcome o;
  // The note is cut off first, so the word and lines are parsed only from the text before it.
  if (const size_t note = text.find(kNoteSep); note != std::string_view::npos) {
    o.Note = std::string(text.substr(note + kNoteSep.size()));
    text = text.substr(0, note);
  }
  const size_t sep = text.find(kLinesSep);
  const std::string_view word = text.substr(0, sep);
  if (word == kPlaced) o.Result = TPostResult::prPlaced;
  else if (word == kRefused) o.Result = TPostResult::prRefused;
  else if (word == kPartial) o.Result = TPostResult::prPartial;
  else return std::nullopt;
  // A placed or refused outcome must have nothing after its word, so "готов : 1:1" is rejected
  // rather than read as placed.
  if (o.Result != TPostResult::prPartial) return sep == std::string_view::npos ? std::optional(o) : std::nullopt;
  if (sep == std::string_view::npos) return std::nullopt;
  // ParseRefusedLines rejects an empty list, so "частичный : " with no lines is not an outcome.
  std::optional<TPzRefusedLines> lines = ParseRefusedLines(text.substr(sep + kLinesSep.size()));
  if (!lines) return std::nullopt;
  o.Lines = std::move(*lines);
  return o;
}

std::optional<TPzRefusedLines> ParseRefusedLines(std::string_view text) {
  TPzRefusedLines lines;
  // One field without ':' or with a bad number rejects the whole text. Repeated product ids are
  // kept, in their order.
  for (const std::string& part : SplitFields(Trim(text), ',')) {
    const size_t colon = part.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::optional<int64_t> product = PositiveNumber(Trim(part.substr(0, colon)));
    const std::optional<int64_t> qtty = PositiveNumber(Trim(part.substr(colon + 1)));
    if (!product || !qtty) return std::nullopt;
    lines.emplace_back(*product, *qtty);
  }
  // However the empty text splits, it never reads as an empty list.
  if (lines.empty()) return std::nullopt;
  return lines;
}

std::string OrdersAddress(std::string_view apiUrl) {
  while (!apiUrl.empty() && apiUrl.back() == '/') apiUrl.remove_suffix(1);
  return std::string(apiUrl) + "/orders/";
}

std::string OrderSupplier(const std::string& packetName) {
  // Empty words are skipped, so leading underscores do not matter. A name without '_' comes back
  // whole, extension included.
  const std::vector<std::string> words = SplitNonEmpty(packetName, '_');
  return words.empty() ? std::string() : words.front();
}

int64_t OrderDocument(TJournal& journal, std::string_view slot, const std::string& outDir, const std::string& name,
                      std::string_view step, std::string_view detail) {
  return JournalSource(journal, slot, OrderSupplier(name), dkOrder, outDir, name, step, detail);
}

// substr clamps, so a text shorter than 19 characters comes back unchanged.
std::string JournalTimeText(std::string_view time) { return std::string(time.substr(0, 19)); }

std::string ReleaseAdvice(const THandoffRecord& held) {
  const std::string release = ExeBaseName() + " -release " + held.Name;
  if (held.Kind == hkPost)
    return "Проверьте заказ на сайте ФармЗаказ: если его нет, выполните " + release +
           ", и заявка будет отправлена при следующем запуске; если есть, удалите заявку из OUT";
  return "Проверьте, получил ли офис отказ " + held.Name + ": если нет, выполните " + release +
         ", и отказ будет записан при следующем запуске; если получил, удалите заявку из OUT";
}

std::vector<THandoffRecord> HeldForOperator(TJournal& journal, std::string_view slot) {
  // Held records come first, then every hkPost still pending in each system name matching `slot`.
  // The sort by Id then merges the two lists.
  std::vector<THandoffRecord> out = journal.Held(slot);
  for (std::string_view s : eSysNames)
    if (slot.empty() || s == slot)
      for (THandoffRecord& h : journal.Pending(s, hkPost)) out.push_back(std::move(h));
  std::sort(out.begin(), out.end(), [](const THandoffRecord& a, const THandoffRecord& b) { return a.Id < b.Id; });
  return out;
}

THeldText DescribeHeld(TJournal& journal, const THandoffRecord& held) {
  // An empty detail gets a fixed reason, so the operator never sees empty parentheses.
  const std::string why = held.Detail.empty() ? std::string("прерванный запуск не записал ответ") : held.Detail;
  if (held.Kind == hkPost)
    return {"заявка " + held.Name, "отправлена " + JournalTimeText(held.Started) + ", ответ не получен, заявка задержана (" + why + ")"};
  const std::optional<TJournalDoc> doc = journal.FindDocument(held.Doc);
  // A refusal of an event document is joined to its source with " : ", any other with " по заявке
  // ". An unknown document shows "?".
  const std::string of = doc && doc->Kind == dkEventRefusal ? " : " : " по заявке ";
  return {"отказ " + held.Name + of + (doc ? doc->Source : std::string("?")),
          "задержан с " + JournalTimeText(held.Started) + " (" + why + ")"};
}

// --- Carrying an older send list over ---------------------------------------------------------------

namespace {

std::string JoinedEntries(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : " | ") + v;
  return text;
}

// Carries one configuration section into the journal. Run reads OUT once, matches every entry to
// packets there, then carries each packet once.
class TSendListCarrier {
public:
  TSendListCarrier(TJournal& journal, const TeSysParams& p)
      : J(journal), P(p), FOutDir(p.LocalDir + std::string(cOutDir)),
        FSection("[" + p.Name + "_Отправка]") {}
  bool Run(const std::vector<std::string>& entries);

private:
  TJournal& J;
  const TeSysParams& P;
  // FSection is the section's name as written in the configuration. It appears only in log lines
  // and record details.
  std::string FOutDir, FSection;

  // The packets of OUT an entry speaks of: the one of its very name or, when
  // there is none, those it names with letter case ignored and "?" for a
  // character the configuration's encoding could not hold.
  std::vector<std::string> Packets(const std::string& name, const std::vector<std::string>& files) const;
  void CarryPacket(const std::string& name, std::vector<std::string> values);
  // Size 0 and an empty hash: a post record names the order's address, not file bytes.
  void Post(int64_t doc, const std::string& name, std::string_view state, const std::string& detail) {
    J.Record(doc, P.Name, hkPost, OrdersAddress(P.url), name, 0, {}, state, detail);
  }
};

bool TSendListCarrier::Run(const std::vector<std::string>& entries) {
  // A mailbox out of reach says nothing about its packets.
  if (P.LocalDir.empty() || !DirectoryExists(FOutDir)) return false;
  const std::vector<std::string> files = SortedFiles(FOutDir, "*.*");
  std::map<std::string, std::vector<std::string>> byPacket;
  for (const std::string& line : entries) {
    const size_t eq = line.find('=');
    const std::string name = Trim(line.substr(0, eq));
    // A line without '=' becomes a name with an empty value. The empty state later leaves its
    // packet held.
    const std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    const std::vector<std::string> packets = Packets(name, files);
    // An unmatched entry is only logged, and nothing is recorded for it.
    if (packets.empty())
      TLogger::LogStrTime("   Заявки " + name + " нет в OUT, запись раздела " + FSection + " не перенесена : " + line);
    for (const std::string& packet : packets) byPacket[packet].push_back(value);
  }
  // The map gives each packet one call, in name order, with every value its entries gave it.
  for (auto& [name, values] : byPacket) CarryPacket(name, std::move(values));
  return true;
}

std::vector<std::string> TSendListCarrier::Packets(const std::string& name,
                                                   const std::vector<std::string>& files) const {
  if (name.empty()) return {};
  // An exact name wins, so a file name that happens to contain '?' matches only itself.
  if (std::find(files.begin(), files.end(), name) != files.end()) return {name};
  std::vector<std::string> out;
  for (const std::string& f : files)
    if (MatchesMask(f, name)) out.push_back(f);
  return out;
}

void TSendListCarrier::CarryPacket(const std::string& name, std::vector<std::string> values) {
  const int64_t doc = OrderDocument(J, P.Name, FOutDir, name, "заявка найдена в OUT",
                                    "запись перенесена из раздела " + FSection);
  // Carried over by a run cut off before the section was removed.
  if (J.LastHandoff(doc, hkPost)) return;
  // Identical entries collapse into one; only entries that still differ after this leave the
  // packet held.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  TLogger::LogStrTime("   Заявка " + name + " : запись раздела " + FSection + " перенесена в журнал передач : " +
                      JoinedEntries(values));
  if (values.size() > 1) {
    Post(doc, name, hsHeld, "в разделе " + FSection + " разные записи о ней : " + JoinedEntries(values));
    return;
  }
  // For example, "12:00#частичный#5:3#R.REF" gives time, state, lines and refusal packet.
  std::vector<std::string> parts = SplitFields(values[0], '#');
  for (std::string& part : parts) part = Trim(part);
  // Padding with empty fields lets a short entry such as "12:00#готов" use parts[1] to parts[3]
  // safely.
  parts.resize(std::max<size_t>(parts.size(), 4));
  const std::string& state = parts[1];
  TPostOutcome o;
  o.Note = "отправлена " + parts[0] + ", перенесено из раздела " + FSection;
  if (state == kPlaced) {
    o.Result = TPostResult::prPlaced;
  } else if (state == kRefused) {
    // The whole order: its lines are read from the packet itself.
    o.Result = TPostResult::prRefused;
  } else if (state == kPartial) {
    if (std::optional<TPzRefusedLines> lines = ParseRefusedLines(parts[2])) {
      o.Result = TPostResult::prPartial;
      o.Lines = std::move(*lines);
    } else {
      // Unreadable lines turn the post into placed, so it is still done but carries no refusal
      // packet.
      o.Result = TPostResult::prPlaced;
      o.Note += ", строки отказа не читаются : " + parts[2];
      TLogger::LogStrTime("   ВНИМАНИЕ! Частичный отказ по заявке " + name + " не сформирован : строки \"" + parts[2] +
                          "\" раздела " + FSection + " не читаются. Составьте отказ по заказу на сайте ФармЗаказ");
    }
  } else {
    // Posted without an answer, or a state nobody can read: never guessed.
    Post(doc, name, hsHeld, o.Note + (state == kSent ? ", ответ не записан" : ", состояние не читается : " + state));
    return;
  }
  // The refusal is recorded before the post. The post handoff is what marks a packet as carried,
  // so a run cut off in between carries the packet again.
  if (o.Result != TPostResult::prPlaced && !parts[3].empty())
    CarryChosenRefusal(J, P, doc, parts[3], "отказ по заявке " + name + ", перенесено из раздела " + FSection);
  Post(doc, name, hsDone, PostOutcomeText(o));
}

}  // namespace

void CarryChosenRefusal(TJournal& journal, const TeSysParams& p, int64_t doc, const std::string& chosen,
                        const std::string& why) {
  // The name went into the configuration before the refusal's packet was written.
  const std::string inDir = p.LocalDir + std::string(cInDir);
  // Only the file name of `chosen` is kept, and it is looked up in this slot's IN.
  const std::string file = ExtractFileName(chosen);
  const std::string path = inDir + file;
  if (FileExists(path)) {
    // The digest ties the done inbox handoff to the exact bytes found in IN.
    const TFileDigest d = FileDigest(path);
    journal.Record(doc, p.Name, hkInbox, inDir, file, d.Size, d.Hash, hsDone, why);
    return;
  }
  // Cut off before its rename: it was never handed over and is written again.
  if (FileExists(path + ".tmp")) {
    ::unlink((path + ".tmp").c_str());
    return;
  }
  // Neither name: taken by the back office, or cut off before the packet was
  // begun. Nothing tells which.
  journal.Record(doc, p.Name, hkInbox, inDir, file, 0, {}, hsHeld, why + " : пакета нет в IN, отказ мог быть уже передан");
}

bool CarryOverSendList(TJournal& journal, const TeSysParams& p, const std::vector<std::string>& entries) {
  // A fresh carrier per call: it keeps no state between sections.
  return TSendListCarrier(journal, p).Run(entries);
}

}  // namespace zv
