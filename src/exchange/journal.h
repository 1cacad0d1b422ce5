#pragma once
// The journal of handoffs: the program's own record of every document it
// takes and every step that cannot be undone (a packet renamed into IN, a
// file renamed at a supplier's, an order posted to a marketplace). It lives
// apart from the settings people edit, in an SQLite file written with full
// durability, so a run killed at any instant leaves a record the next run
// can trust.
//
// A document is one source file (or one order packet, or one status file)
// from the moment the program takes it until it leaves the working folder
// (filed away or moved to ERR). A handoff is one irreversible step of a
// document: its intent is written before the step and its outcome after. A
// handoff left without an outcome is decided at the next start from what
// the target holds; one nothing can decide stays held for the operator.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zv {

// Where a handoff leaves to: the back office's IN folder, a supplier's
// folder or FTP server, or a marketplace's API.
inline constexpr std::string_view hkInbox = "in";
inline constexpr std::string_view hkPeer = "peer";
inline constexpr std::string_view hkPost = "post";

// States of a handoff. `intent`: about to happen; `whole`: the temporary
// copy at the target is complete and checked, the rename comes next; `done`
// and `undone`: decided; `held`: nothing can tell, the operator decides;
// `released`: the operator said it did not happen.
inline constexpr std::string_view hsIntent = "intent";
inline constexpr std::string_view hsWhole = "whole";
inline constexpr std::string_view hsDone = "done";
inline constexpr std::string_view hsUndone = "undone";
inline constexpr std::string_view hsHeld = "held";
inline constexpr std::string_view hsReleased = "released";

struct TJournalDoc {
  int64_t Id = 0;
  std::string Slot, Supplier, Kind, Source, Hash;
  int64_t Size = 0;
  std::string Opened, Closed;  // times; Closed is empty while the source is ours
  std::string Work;   // the working folder it was taken into ("" when not known)
  std::string Place;  // where the source lies after it left the working folder for ERR ("" otherwise)
};

struct THandoffRecord {
  int64_t Id = 0;
  int64_t Doc = 0;
  std::string Slot, Kind;
  std::string Peer;  // the target folder, server folder or address
  std::string Name;  // the final name there (or the packet posted)
  std::string Tmp;   // the temporary name there, when the step is a rename
  int64_t Size = 0;
  std::string Hash;
  std::string State, Started, Ended, Detail;
};

struct TJournalStep {
  int64_t Doc = 0;
  std::string Time, Step, Detail;
};

class TJournal {
public:
  // Opens the journal file, making it (and its folder) when it is not there.
  // Raises zv::Exception naming the file. `readOnly`: an operator's question
  // that must neither make nor change anything, and may run beside a run.
  explicit TJournal(const std::string& fileName, bool readOnly = false);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& FileName() const { return FFileName; }

  // The document record of a source still in our hands: the open record of
  // the same slot, supplier, kind and name when it holds the same bytes,
  // otherwise a new one (an open record of other bytes under that name is
  // closed as replaced). `step` is logged on a new record.
  int64_t Document(std::string_view slot, std::string_view supplier, std::string_view kind,
                   std::string_view source, int64_t size, std::string_view hash, std::string_view step,
                   std::string_view detail = {});
  std::optional<TJournalDoc> FindDocument(int64_t id);
  // The documents of a slot taken under the name `source`, oldest first.
  std::vector<TJournalDoc> DocumentsNamed(std::string_view slot, std::string_view source);
  // A step of the document's trail.
  void Step(int64_t doc, std::string_view step, std::string_view detail = {});
  // The source left our hands (filed away, moved to ERR): the last step.
  void CloseDocument(int64_t doc, std::string_view step, std::string_view detail = {});
  // The working folder a source was taken into.
  void SetWork(int64_t doc, std::string_view dir);
  // The digest of a source recorded without one, once it has been read.
  void SetHash(int64_t doc, std::string_view hash);
  // The source is in ERR as `file`: the last step, with the reason.
  void MovedToErr(int64_t doc, std::string_view file, std::string_view reason);
  // The operator sent a source in ERR back to its working folder: the
  // document is ours again, to be converted by the next run.
  void Retried(int64_t doc, std::string_view detail);

  // Documents whose source name, names at their targets, or marketplace
  // outcome (its order number) contain `text` (letter case ignored), last
  // step at or after `since` ("yyyy-mm-dd hh:nn:ss"), newest first, at most
  // `limit` of them. All of the period when `text` is empty.
  std::vector<TJournalDoc> Search(std::string_view text, std::string_view since, size_t limit);
  // Every handoff of a document, oldest first.
  std::vector<THandoffRecord> Handoffs(int64_t doc);

  // Records the intent of a handoff and returns its id.
  int64_t Intent(int64_t doc, std::string_view slot, std::string_view kind, std::string_view peer,
                 std::string_view name, std::string_view tmp, int64_t size, std::string_view hash);
  // Moves a handoff to `state` (one of the hs* values) with a reason.
  void SetState(int64_t handoff, std::string_view state, std::string_view detail = {});

  // Handoffs of a slot and kind without an outcome (intent or whole).
  std::vector<THandoffRecord> Pending(std::string_view slot, std::string_view kind);
  // Held handoffs, of one slot or of all when `slot` is empty.
  std::vector<THandoffRecord> Held(std::string_view slot = {});
  // The newest handoff of a document of one kind.
  std::optional<THandoffRecord> LastHandoff(int64_t doc, std::string_view kind);
  // The newest handoff of a kind to the name `name` at `peer`, whatever document.
  std::optional<THandoffRecord> LastHandoffTo(std::string_view slot, std::string_view kind,
                                              std::string_view peer, std::string_view name);
  std::optional<THandoffRecord> FindHandoff(int64_t id);
  std::vector<TJournalStep> Steps(int64_t doc);

  // Forgets closed documents (and their steps and decided handoffs) whose
  // last step is older than `keepDays` days.
  void Trim(int keepDays);
  // The same for documents whose last step came before `time` ("yyyy-mm-dd hh:nn:ss").
  void TrimBefore(const std::string& time);

  // Runs `body` in one transaction: either all of it is kept or none.
  template <class F>
  void Atomically(F body) {
    Exec("BEGIN IMMEDIATE");
    try {
      body();
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
    Exec("COMMIT");
  }

  // The same, flushed to the disk before it returns.
  template <class F>
  void Durably(F body) {
    Exec("PRAGMA synchronous=FULL");
    try {
      Atomically(body);
    } catch (...) {
      Exec("PRAGMA synchronous=NORMAL");
      throw;
    }
    Exec("PRAGMA synchronous=NORMAL");
  }

  // Documents of a slot and kind whose source is still ours (of one
  // supplier, or of all when `supplier` is empty), oldest first.
  std::vector<TJournalDoc> OpenDocuments(std::string_view slot, std::string_view kind, std::string_view supplier = {});
  // Every handoff of a kind to the name `name`, whatever slot, peer or state, oldest first.
  std::vector<THandoffRecord> HandoffsNamed(std::string_view kind, std::string_view name);
  // The newest handoff of a kind of another document of the same slot,
  // supplier, kind, name and bytes as `doc`: the same file seen again after
  // its record was closed (a price list left at the supplier and fetched by
  // a run that could not keep its time, a packet put back into OUT). With
  // `anyBytes`, of the same name and size whatever the bytes: whether the
  // digest is worth waiting for.
  std::optional<THandoffRecord> EarlierHandoff(const TJournalDoc& doc, std::string_view kind, bool anyBytes = false);
  // Records a handoff whose state is already known (an older record carried
  // over, a step that must wait for the operator) in one transaction.
  int64_t Record(int64_t doc, std::string_view slot, std::string_view kind, std::string_view peer,
                 std::string_view name, int64_t size, std::string_view hash, std::string_view state,
                 std::string_view detail);

private:
  class TStmt;
  void Exec(const char* sql);
  [[noreturn]] void Fail(std::string_view what) const;
  std::string Now() const;
  // A step of the document's trail at `now`, within a transaction; `close`:
  // the last one, the source has left our hands.
  void AddStep(int64_t doc, const std::string& now, std::string_view step, std::string_view detail, bool close);

  // Columns later versions added to a journal an older one made.
  bool Upgraded();
  void Upgrade();
  // Another name the document is found by (its source, a packet, an order number).
  void AddName(int64_t doc, std::string_view text);

  std::string FFileName;
  std::string FDocColumns = "id, slot, supplier, kind, source, size, hash, opened, closed, work, place";
  bool FNames = false;  // the index of names is there
  sqlite3* FDb = nullptr;
};

// The journal's time ("yyyy-mm-dd hh:nn:ss", local) of `days` days ago.
std::string JournalTimeDaysAgo(int days);

// The installation's journal: "journal.db" in <AppData>/TIV/<exe><suffix>/.
std::string InstallationJournalFile();
// Days a closed document stays in the journal: [Journal] KeepDays of "TivDB.ini".
inline constexpr int cJournalKeepDays = 90;
int JournalKeepDays();

// The run's journal: set while a run (or an operator's command) has one
// open; nullptr otherwise, and then nothing is recorded (an adapter run on
// its own in a test).
TJournal* RunJournal();
class TRunJournalScope {
public:
  explicit TRunJournalScope(TJournal* journal);
  ~TRunJournalScope();
  TRunJournalScope(const TRunJournalScope&) = delete;
  TRunJournalScope& operator=(const TRunJournalScope&) = delete;

private:
  TJournal* FPrev;
};

// The document whose packet is being written: a packet committed while one
// is set records its rename into IN as a handoff of that document.
struct TCurrentDocument {
  std::string Slot;
  int64_t Doc = 0;
  // Run before each handoff of the document: whatever the journal must hold
  // before anything of it leaves our hands (its source's digest).
  std::function<void()> BeforeHandoff;
};
const TCurrentDocument* CurrentDocument();
class TCurrentDocumentScope {
public:
  TCurrentDocumentScope(std::string slot, int64_t doc, std::function<void()> beforeHandoff = {});
  ~TCurrentDocumentScope();
  TCurrentDocumentScope(const TCurrentDocumentScope&) = delete;
  TCurrentDocumentScope& operator=(const TCurrentDocumentScope&) = delete;

private:
  TCurrentDocument FDoc;
  const TCurrentDocument* FPrev;
};

}  // namespace zv
