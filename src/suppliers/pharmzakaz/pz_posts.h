#pragma once
// Orders posted to the marketplace as the journal of handoffs records them.
//
// An order packet of OUT is a document of the journal, known by its name and
// bytes; its POST is a handoff of kind "post". The intent is on the disk
// before the request leaves; once an answer is read, the handoff is done and
// its detail says what the marketplace did (the text below), so a later run
// can still write the refusal without posting again. A post without a
// recorded answer is held until the operator releases it.
//
// Older versions kept this record in the configuration, section
// [<slot>_Отправка]; CarryOverSendList turns such a section into journal
// records once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

class TJournal;
struct THandoffRecord;
struct TeSysParams;

// Refused lines of one order: product id, refused quantity.
using TPzRefusedLines = std::vector<std::pair<int64_t, int64_t>>;

// What the marketplace did with a posted order.
enum class TPostResult {
  prPlaced,   // placed, nothing refused (or nothing left to refuse)
  prRefused,  // nothing placed: the whole order is refused
  prPartial,  // placed; the refused lines still go to the back office
};

struct TPostOutcome {
  TPostResult Result = TPostResult::prPlaced;
  TPzRefusedLines Lines;  // prPartial: the refused lines
  std::string Note;       // for people reading the trail
};

// The outcome as the handoff's detail: "готов", "отказ" or
// "частичный : <product>:<quantity>,...", then " ; <note>" when there is one.
std::string PostOutcomeText(const TPostOutcome& outcome);
// Reads it back; nullopt for a text that is not one.
std::optional<TPostOutcome> ParsePostOutcome(std::string_view text);
// "<product>:<quantity>,..." with whole numbers above zero only; nullopt for
// anything else (an empty text included).
std::optional<TPzRefusedLines> ParseRefusedLines(std::string_view text);

// Where the journal says an order was posted: the API's orders address
// (the token never is part of it).
std::string OrdersAddress(std::string_view apiUrl);

// The supplier code a packet name starts with ("ФАРМЗАКАЗ501" of "ФАРМЗАКАЗ501_77.ORD").
std::string OrderSupplier(const std::string& packetName);
// The journal's document of the order packet `name` in `outDir` (its bytes read from the file).
int64_t OrderDocument(TJournal& journal, std::string_view slot, const std::string& outDir, const std::string& name,
                      std::string_view step = "заявка найдена в OUT", std::string_view detail = {});

// A journal time ("2026-12-14 09:00:04.123") to the second.
std::string JournalTimeText(std::string_view time);
// What the operator does about a held post (or a held refusal of a posted
// order): look the order up, then release it with the command or take the
// packet out of OUT.
std::string ReleaseAdvice(const THandoffRecord& held);

// What waits for the operator, oldest first: every held handoff, and posts
// left without an outcome by a cut-off run (outside a run nothing else can
// leave one). Of one slot, or of all when `slot` is empty.
std::vector<THandoffRecord> HeldForOperator(TJournal& journal, std::string_view slot = {});
// A held handoff in words: what ("заявка <packet>", "отказ <file> по заявке
// <packet>") and its state (since when, why).
struct THeldText {
  std::string Subject, State;
};
THeldText DescribeHeld(TJournal& journal, const THandoffRecord& held);

// Turns the entries of an older send list ("<packet>=<time>#<state>[#<lines>[#<refusal packet>]]",
// every line of every section of that name) into journal records of the
// slot's packets in OUT. Nothing is guessed: a packet whose entries disagree,
// or whose entry says it was posted without an answer, is held. Returns
// false when OUT cannot be read (the entries then wait for a later run);
// entries already carried over are left alone, so a run cut off halfway
// carries the rest next time.
bool CarryOverSendList(TJournal& journal, const TeSysParams& p, const std::vector<std::string>& entries);

// The refusal packet `chosen` that an older version's entry named before
// writing it, taken as the refusal handoff of `doc`: a packet of that name in
// IN was handed over; its temporary name there means it was not (that file
// goes and the refusal is written again); neither name leaves the refusal
// held for the operator, who alone can tell whether the back office took it.
void CarryChosenRefusal(TJournal& journal, const TeSysParams& p, int64_t doc, const std::string& chosen,
                        const std::string& why);

}  // namespace zv
