/*
 * Keeps the journal of handoffs in an SQLite file, in three tables. Documents are one per source
 * file and stay open until closed. Steps are the time-stamped trail of each document. Handoffs
 * record each document's transfers to a peer, moving from intent or whole to done, undone, held or
 * released. TStmt wraps each prepared statement and turns any SQLite error into ESlotFailure, and
 * writes run through Atomically or, before a step that cannot be taken back, Durably. A trigram
 * full-text table of every name a document is known by backs the operator's search; Upgrade
 * creates it when it is absent. Scope objects set the process-wide current journal and current
 * document.
 */
#include "exchange/journal.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>

#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/inifile.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/slot_failure.h"

namespace zv {

namespace {

// Each statement is IF NOT EXISTS, so the whole script runs on every writable open and leaves an
// existing journal as it is. The partial indexes cover only open documents (closed='') and
// handoffs in intent, whole or held, which the frequent lookups ask for.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS documents(
  id INTEGER PRIMARY KEY,
  slot TEXT NOT NULL, supplier TEXT NOT NULL, kind TEXT NOT NULL, source TEXT NOT NULL,
  size INTEGER NOT NULL, hash TEXT NOT NULL,
  opened TEXT NOT NULL, closed TEXT NOT NULL DEFAULT '', last TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS documents_open ON documents(slot, supplier, kind, source) WHERE closed = '';
CREATE INDEX IF NOT EXISTS documents_last ON documents(last);
CREATE TABLE IF NOT EXISTS steps(
  id INTEGER PRIMARY KEY, doc INTEGER NOT NULL, time TEXT NOT NULL, step TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS steps_doc ON steps(doc);
CREATE TABLE IF NOT EXISTS handoffs(
  id INTEGER PRIMARY KEY, doc INTEGER NOT NULL, slot TEXT NOT NULL, kind TEXT NOT NULL,
  peer TEXT NOT NULL, name TEXT NOT NULL, tmp TEXT NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL,
  state TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS handoffs_doc ON handoffs(doc, kind);
CREATE INDEX IF NOT EXISTS handoffs_open ON handoffs(slot, kind) WHERE state IN ('intent', 'whole', 'held');
CREATE INDEX IF NOT EXISTS handoffs_to ON handoffs(slot, kind, peer, name);
)";

// Rows of the index of names a document may have (see Upgrade).
constexpr int64_t kNamesPerDoc = 16;

// Order matters: TStmt::Handoff reads these columns by position 0 to 12.
constexpr const char* kHandoffColumns =
    "id, doc, slot, kind, peer, name, tmp, size, hash, state, started, ended, detail";

// Changed only by TRunJournalScope and TCurrentDocumentScope, each of which restores the previous
// pointer when it ends, so scopes nest.
TJournal* GRunJournal = nullptr;
const TCurrentDocument* GCurrentDocument = nullptr;

}  // namespace

// A prepared statement, finalised when it goes out of scope.
class TJournal::TStmt {
public:
  // A prepare error throws through Fail, so a TStmt that exists holds a prepared statement.
  TStmt(const TJournal& j, const char* sql) : J(j) {
    if (sqlite3_prepare_v2(J.FDb, sql, -1, &S, nullptr) != SQLITE_OK) J.Fail("prepare");
  }
  ~TStmt() { sqlite3_finalize(S); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string bound here may end before
  // the statement is stepped.
  TStmt& Bind(int i, std::string_view v) {
    // An empty view may have no data at all; the columns take "" rather than NULL.
    sqlite3_bind_text(S, i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(S, i, v);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    // Any result other than a row or done throws, including a busy database once the busy timeout
    // has run out.
    const int rc = sqlite3_step(S);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) J.Fail("step");
    return false;
  }
  // For writes: steps to the end and discards any rows.
  void Run() {
    while (Step()) {
    }
  }
  // The length comes from sqlite3_column_bytes, so embedded zero bytes are kept; a NULL column
  // reads as an empty string.
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(S, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(S, col)))
             : std::string();
  }
  int64_t Int(int col) const { return sqlite3_column_int64(S, col); }
  sqlite3_stmt* Raw() const { return S; }
  // For running again with new values.
  void Reset() { sqlite3_reset(S); }

  // Reads the columns in the order FDocColumns lists them: id, slot, supplier, kind, source, size,
  // hash, opened, closed, work, place.
  TJournalDoc Document() const;
  THandoffRecord Handoff() const {
    THandoffRecord h;
    h.Id = Int(0);
    h.Doc = Int(1);
    h.Slot = Text(2);
    h.Kind = Text(3);
    h.Peer = Text(4);
    h.Name = Text(5);
    h.Tmp = Text(6);
    h.Size = Int(7);
    h.Hash = Text(8);
    h.State = Text(9);
    h.Started = Text(10);
    h.Ended = Text(11);
    h.Detail = Text(12);
    return h;
  }

private:
  const TJournal& J;
  sqlite3_stmt* S = nullptr;
};

// A writable journal creates its folder first. Failing that, or failing to open, ends the slot
// with ESlotFailure.
TJournal::TJournal(const std::string& fileName, bool readOnly) : FFileName(fileName) {
  if (!readOnly) {
    try {
      ForceDirEx(ExtractFilePath(fileName));
    } catch (const std::exception& e) {
      throw ESlotFailure("Журнал передач " + fileName + " недоступен : " + e.what());
    }
  }
  const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLITE_OPEN_FULLMUTEX lets one handle be used from several threads.
  if (sqlite3_open_v2(fileName.c_str(), &FDb, mode | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure; it carries the error text and must
    // still be closed. A null handle means there was no memory for one.
    const std::string why = FDb ? sqlite3_errmsg(FDb) : "нет памяти";
    sqlite3_close(FDb);
    FDb = nullptr;
    throw ESlotFailure("Журнал передач " + fileName + " недоступен : " + why);
  }
  // A command of the operator's and a run may meet on the file: the later
  // one waits rather than failing.
  sqlite3_busy_timeout(FDb, 30000);
  // A read-only open never changes the schema. A journal without the work and place columns is
  // read with '' selected in their place.
  if (readOnly) {
    // An older version's journal, read as it is: its documents have no folders yet.
    try {
      // Upgraded also sets FNames, so Search on such a journal falls back to LIKE.
      if (!Upgraded()) FDocColumns = "id, slot, supplier, kind, source, size, hash, opened, closed, '', ''";
    } catch (...) {
      // A constructor that throws runs no destructor, so the handle is closed here before the
      // exception goes on.
      sqlite3_close(FDb);
      FDb = nullptr;
      throw;
    }
    return;
  }
  try {
    // WAL lets a read-only command of the operator's read while a run writes.
    Exec("PRAGMA journal_mode=WAL");
    // A commit is in the log file once it returns, which a killed process
    // cannot take back; only the intents before an irreversible step (and
    // the "whole" before a rename) are flushed to the disk at once (Durably),
    // which flushes everything before them too. An outcome a power cut
    // takes away is decided again from evidence at the next start.
    Exec("PRAGMA synchronous=NORMAL");
    Exec("PRAGMA foreign_keys=OFF");
    Exec(kSchema);
    Upgrade();
  } catch (...) {
    sqlite3_close(FDb);
    FDb = nullptr;
    throw;
  }
}

// Looks for the work and place columns in the documents table and records in FNames whether the
// names table exists. Returns true only when both columns are there.
bool TJournal::Upgraded() {
  bool work = false, place = false;
  TStmt q(*this, "PRAGMA table_info(documents)");
  while (q.Step()) {
    work = work || q.Text(1) == "work";
    place = place || q.Text(1) == "place";
  }
  TStmt n(*this, "SELECT 1 FROM sqlite_master WHERE name='names'");
  FNames = n.Step();
  return work && place;
}

// Adds whatever is missing inside one Atomically call; when both columns and the index are already
// there it returns at once.
void TJournal::Upgrade() {
  const bool columns = Upgraded();
  if (columns && FNames) return;
  Atomically([&] {
    if (!columns) {
      Exec("ALTER TABLE documents ADD COLUMN work TEXT NOT NULL DEFAULT ''");
      Exec("ALTER TABLE documents ADD COLUMN place TEXT NOT NULL DEFAULT ''");
    }
    if (!FNames) {
      // Every name a document is known by, indexed by its letter triples, so
      // that the operator's search for a part of a name reads no table whole.
      // A name's row number is its document's times kNamesPerDoc and its own
      // place, so a document's names are found and forgotten by rowid.
      Exec("CREATE VIRTUAL TABLE names USING fts5(text, tokenize='trigram')");
      const std::string per = std::to_string(kNamesPerDoc);
      // Names are numbered per document: the source first (k 0), then handoff names, then the
      // outcomes of done posts, each by id. Document 5's source goes to rowid 80 and its first
      // handoff name to 81. Names past the sixteenth are dropped.
      Exec(("INSERT INTO names(rowid, text) SELECT doc * " + per + " + n, text FROM ("
           "SELECT doc, text, row_number() OVER (PARTITION BY doc ORDER BY k, id) - 1 AS n FROM ("
           "SELECT id AS doc, source AS text, 0 AS k, 0 AS id FROM documents "
           "UNION ALL SELECT doc, name, 1, id FROM handoffs WHERE name<>'' "
           "UNION ALL SELECT doc, detail, 2, id FROM handoffs WHERE kind='post' AND state='done' AND detail<>'')) "
           "WHERE n < " + per).c_str());
    }
  });
  // Set only once the index exists, so AddName writes nothing before the upgrade has run.
  FNames = true;
}

// A document owns rowids doc*16 to doc*16+15, and the next name takes the rowid after the highest
// one used. Document 3 with names at 48 and 49 gets 50; once 63 is used, further names are
// dropped. An empty text, or a journal without the index, adds nothing.
void TJournal::AddName(int64_t doc, std::string_view text) {
  if (text.empty() || !FNames) return;
  const int64_t first = doc * kNamesPerDoc;
  TStmt last(*this, "SELECT max(rowid) FROM names WHERE rowid BETWEEN ?1 AND ?2");
  last.Bind(1, first).Bind(2, first + kNamesPerDoc - 1);
  // max() over no rows still gives one row, holding NULL, which means the document has no names
  // yet.
  const int64_t next = last.Step() && sqlite3_column_type(last.Raw(), 0) != SQLITE_NULL ? last.Int(0) + 1 : first;
  // A document handed over again and again keeps its first names.
  if (next >= first + kNamesPerDoc) return;
  TStmt n(*this, "INSERT INTO names(rowid, text) VALUES(?1, ?2)");
  n.Bind(1, next).Bind(2, text).Run();
}

TJournal::~TJournal() {
  if (FDb) sqlite3_close(FDb);
}

// Const and always throws, so TStmt, which holds a const journal, can report a failure with
// SQLite's message.
void TJournal::Fail(std::string_view what) const {
  throw ESlotFailure("Ошибка журнала передач " + FFileName + " (" + std::string(what) + ") : " + sqlite3_errmsg(FDb));
}

// sqlite3_exec runs several statements separated by semicolons, which is how kSchema is applied in
// one call. Its own message is copied, freed, and preferred over the handle's.
void TJournal::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string why = err ? err : sqlite3_errmsg(FDb);
    sqlite3_free(err);
    throw ESlotFailure("Ошибка журнала передач " + FFileName + " : " + why);
  }
}

// Every step also moves the document's last time to now, which Search and TrimBefore order and cut
// by. With close it also stamps closed, taking the document out of the open set.
void TJournal::AddStep(int64_t doc, const std::string& now, std::string_view step, std::string_view detail,
                       bool close) {
  TStmt s(*this, "INSERT INTO steps(doc, time, step, detail) VALUES(?1, ?2, ?3, ?4)");
  s.Bind(1, doc).Bind(2, now).Bind(3, step).Bind(4, detail).Run();
  TStmt d(*this, close ? "UPDATE documents SET closed=?2, last=?2 WHERE id=?1" : "UPDATE documents SET last=?2 WHERE id=?1");
  d.Bind(1, doc).Bind(2, now).Run();
}

// Zero-padded fields from year down to milliseconds make text order equal time order; Search and
// TrimBefore compare these times as text.
std::string TJournal::Now() const {
  // Local time with milliseconds: the trail is read by people, in order.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds since the epoch modulo 1000 give the fraction of the current second: 1234567 ms
  // gives 567.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Looks at the open documents of this slot, supplier, kind and source, newest first. The newest
// with equal hash and size is reused, and every other open namesake is closed as replaced, so at
// most one stays open for the name. A reused document gets no new step; step and detail are
// written only for a new one.
int64_t TJournal::Document(std::string_view slot, std::string_view supplier, std::string_view kind,
                           std::string_view source, int64_t size, std::string_view hash, std::string_view step,
                           std::string_view detail) {
  int64_t id = 0;
  Atomically([&] {
    TStmt find(*this,
               "SELECT id, hash, size FROM documents WHERE slot=?1 AND supplier=?2 AND kind=?3 AND source=?4 "
               "AND closed='' ORDER BY id DESC");
    find.Bind(1, slot).Bind(2, supplier).Bind(3, kind).Bind(4, source);
    std::vector<int64_t> replaced;
    while (find.Step()) {
      if (id == 0 && find.Text(1) == hash && find.Int(2) == size) id = find.Int(0);
      else replaced.push_back(find.Int(0));
    }
    const std::string now = Now();
    // The replaced documents are closed even when an older record is reused.
    for (int64_t old : replaced) AddStep(old, now, "заменён", "под тем же именем пришёл другой файл", true);
    if (id != 0) return;
    TStmt add(*this,
              "INSERT INTO documents(slot, supplier, kind, source, size, hash, opened, last) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    add.Bind(1, slot).Bind(2, supplier).Bind(3, kind).Bind(4, source).Bind(5, size).Bind(6, hash).Bind(7, now).Run();
    id = sqlite3_last_insert_rowid(FDb);
    AddName(id, source);
    AddStep(id, now, step, detail, false);
  });
  return id;
}


TJournalDoc TJournal::TStmt::Document() const {
  TJournalDoc d;
  d.Id = Int(0);
  d.Slot = Text(1);
  d.Supplier = Text(2);
  d.Kind = Text(3);
  d.Source = Text(4);
  d.Size = Int(5);
  d.Hash = Text(6);
  d.Opened = Text(7);
  d.Closed = Text(8);
  d.Work = Text(9);
  d.Place = Text(10);
  return d;
}

// Built from FDocColumns, so a journal without work and place yields '' for both.
std::optional<TJournalDoc> TJournal::FindDocument(int64_t id) {
  TStmt q(*this, ("SELECT " + FDocColumns + " FROM documents WHERE id=?1").c_str());
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return q.Document();
}

// Closed documents as well as open ones, oldest first.
std::vector<TJournalDoc> TJournal::DocumentsNamed(std::string_view slot, std::string_view source) {
  TStmt q(*this,
          ("SELECT " + FDocColumns + " FROM documents WHERE slot=?1 AND source=?2 ORDER BY id").c_str());
  q.Bind(1, slot).Bind(2, source);
  std::vector<TJournalDoc> out;
  while (q.Step()) out.push_back(q.Document());
  return out;
}

void TJournal::Step(int64_t doc, std::string_view step, std::string_view detail) {
  Atomically([&] {
    const std::string now = Now();
    AddStep(doc, now, step, detail, false);
  });
}

void TJournal::CloseDocument(int64_t doc, std::string_view step, std::string_view detail) {
  Atomically([&] {
    const std::string now = Now();
    AddStep(doc, now, step, detail, true);
  });
}

// The work<>?2 condition skips the write when the folder is already recorded; no step is added.
void TJournal::SetWork(int64_t doc, std::string_view dir) {
  TStmt u(*this, "UPDATE documents SET work=?2 WHERE id=?1 AND work<>?2");
  u.Bind(1, doc).Bind(2, dir).Run();
}

// place keeps the file's name in ERR, and the document is closed with the reason as its step;
// Retried clears both and reopens it.
void TJournal::MovedToErr(int64_t doc, std::string_view file, std::string_view reason) {
  Atomically([&] {
    TStmt u(*this, "UPDATE documents SET place=?2 WHERE id=?1");
    u.Bind(1, doc).Bind(2, file).Run();
    AddStep(doc, Now(), "в ERR", reason, true);
  });
}

void TJournal::Retried(int64_t doc, std::string_view detail) {
  Atomically([&] {
    TStmt u(*this, "UPDATE documents SET place='', closed='' WHERE id=?1");
    u.Bind(1, doc).Run();
    AddStep(doc, Now(), "возвращён оператором на обработку", detail, false);
  });
}

// Newest activity first, limited to documents whose last change is at or after `since`; an empty
// text lists all of them.
std::vector<TJournalDoc> TJournal::Search(std::string_view text, std::string_view since, size_t limit) {
  std::vector<TJournalDoc> out;
  auto collect = [&](TStmt& q) {
    while (q.Step()) out.push_back(q.Document());
  };
  if (text.empty()) {
    TStmt q(*this, ("SELECT " + FDocColumns + " FROM documents WHERE last>=?1 ORDER BY last DESC LIMIT ?2").c_str());
    q.Bind(1, since).Bind(2, static_cast<int64_t>(limit));
    collect(q);
    return out;
  }
  // Three letters or more are looked up in the index of names (any letter
  // case); a shorter text, or a journal an older version left without the
  // index, is looked for in the names themselves.
  if (FNames && Utf8ToU32(text).size() >= 3) {
    // The text is quoted as one FTS5 phrase with inner quotes doubled, so words such as AND, or a
    // '*' in it, are matched as letters.
    std::string phrase = "\"";
    for (char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    // rowid / 16 gives back the document: rowid 83 belongs to document 5.
    TStmt q(*this, ("SELECT " + FDocColumns +
                    " FROM documents WHERE id IN (SELECT rowid / " + std::to_string(kNamesPerDoc) +
                    " FROM names WHERE names MATCH ?1) AND last>=?2 "
                    "ORDER BY last DESC LIMIT ?3")
                       .c_str());
    q.Bind(1, phrase).Bind(2, since).Bind(3, static_cast<int64_t>(limit));
    collect(q);
    return out;
  }
  // % and _ are LIKE wildcards and backslash is the escape, so each is escaped to match itself:
  // a_b becomes %a\_b%.
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  // Looks in the same places the index holds: the source, the handoff names and the outcomes of
  // posts.
  TStmt q(*this, ("SELECT " + FDocColumns +
                  " FROM documents WHERE last>=?2 AND (source LIKE ?1 ESCAPE '\\' OR id IN "
                  "(SELECT doc FROM handoffs WHERE name LIKE ?1 ESCAPE '\\' OR "
                  "(kind='post' AND detail LIKE ?1 ESCAPE '\\'))) ORDER BY last DESC LIMIT ?3")
                     .c_str());
  q.Bind(1, pattern).Bind(2, since).Bind(3, static_cast<int64_t>(limit));
  collect(q);
  return out;
}

std::vector<THandoffRecord> TJournal::Handoffs(int64_t doc) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns + " FROM handoffs WHERE doc=?1 ORDER BY id").c_str());
  q.Bind(1, doc);
  std::vector<THandoffRecord> out;
  while (q.Step()) out.push_back(q.Handoff());
  return out;
}

namespace {
// What a handoff's state reads like in the document's trail.
std::string_view StateStep(std::string_view state) {
  // An unknown state goes into the trail as it stands.
  if (state == hsIntent) return "передача начата";
  if (state == hsWhole) return "копия у получателя проверена";
  if (state == hsDone) return "передан";
  if (state == hsUndone) return "не передан";
  if (state == hsHeld) return "задержан";
  if (state == hsReleased) return "отпущен оператором";
  return state;
}
}  // namespace

// Runs through Durably because what follows the intent, a copy or a rename, cannot be taken back.
// The handoff starts with no ended time.
int64_t TJournal::Intent(int64_t doc, std::string_view slot, std::string_view kind, std::string_view peer,
                         std::string_view name, std::string_view tmp, int64_t size, std::string_view hash) {
  int64_t id = 0;
  Durably([&] {
    const std::string now = Now();
    TStmt add(*this,
              "INSERT INTO handoffs(doc, slot, kind, peer, name, tmp, size, hash, state, started) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    add.Bind(1, doc).Bind(2, slot).Bind(3, kind).Bind(4, peer).Bind(5, name).Bind(6, tmp).Bind(7, size);
    add.Bind(8, hash).Bind(9, hsIntent).Bind(10, now).Run();
    id = sqlite3_last_insert_rowid(FDb);
    AddName(doc, name);
    // Peer and name are joined as they stand, just as ResolveInboxHandoffs joins peer and tmp.
    AddStep(doc, now, StateStep(hsIntent), std::string(peer) + std::string(name), false);
  });
  return id;
}

void TJournal::SetState(int64_t handoff, std::string_view state, std::string_view detail) {
  // What comes next may be irreversible: a rename after "whole", nothing
  // tried again after "held".
  const bool flush = state == hsWhole || state == hsHeld || state == hsReleased;
  auto record = [&] {
    const std::string now = Now();
    // intent, whole and held leave ended empty; any other state is an outcome and stamps ended
    // now.
    const bool decided = state != hsIntent && state != hsWhole && state != hsHeld;
    TStmt u(*this, "UPDATE handoffs SET state=?2, ended=?3, detail=?4 WHERE id=?1");
    u.Bind(1, handoff).Bind(2, state).Bind(3, decided ? now : std::string()).Bind(4, detail).Run();
    TStmt doc(*this, "SELECT doc, peer, name, kind FROM handoffs WHERE id=?1");
    doc.Bind(1, handoff);
    // An unknown handoff id stops here, and the update above changed no row.
    if (!doc.Step()) return;
    const int64_t d = doc.Int(0);
    // A post's outcome names the marketplace's order: found by its number.
    if (doc.Text(3) == hkPost && state == hsDone) AddName(d, detail);
    std::string text = doc.Text(1) + doc.Text(2);
    if (!detail.empty()) text += " : " + std::string(detail);
    AddStep(d, now, StateStep(state), text, false);
  };
  if (flush)
    Durably(record);
  else
    Atomically(record);
}

// held is not pending: it waits for the operator and is listed by Held instead.
std::vector<THandoffRecord> TJournal::Pending(std::string_view slot, std::string_view kind) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns +
                  " FROM handoffs WHERE slot=?1 AND kind=?2 AND state IN ('intent', 'whole') ORDER BY id")
                     .c_str());
  q.Bind(1, slot).Bind(2, kind);
  std::vector<THandoffRecord> out;
  while (q.Step()) out.push_back(q.Handoff());
  return out;
}

// An empty slot lists the held handoffs of every slot.
std::vector<THandoffRecord> TJournal::Held(std::string_view slot) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns +
                  " FROM handoffs WHERE state='held' AND (?1='' OR slot=?1) ORDER BY id")
                     .c_str());
  q.Bind(1, slot);
  std::vector<THandoffRecord> out;
  while (q.Step()) out.push_back(q.Handoff());
  return out;
}

// The newest handoff of this kind for the document, by id.
std::optional<THandoffRecord> TJournal::LastHandoff(int64_t doc, std::string_view kind) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns +
                  " FROM handoffs WHERE doc=?1 AND kind=?2 ORDER BY id DESC LIMIT 1")
                     .c_str());
  q.Bind(1, doc).Bind(2, kind);
  if (!q.Step()) return std::nullopt;
  return q.Handoff();
}

// The newest handoff of this kind to this peer and name, whatever its document.
std::optional<THandoffRecord> TJournal::LastHandoffTo(std::string_view slot, std::string_view kind,
                                                      std::string_view peer, std::string_view name) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns +
                  " FROM handoffs WHERE slot=?1 AND kind=?2 AND peer=?3 AND name=?4 ORDER BY id DESC LIMIT 1")
                     .c_str());
  q.Bind(1, slot).Bind(2, kind).Bind(3, peer).Bind(4, name);
  if (!q.Step()) return std::nullopt;
  return q.Handoff();
}

std::optional<THandoffRecord> TJournal::FindHandoff(int64_t id) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns + " FROM handoffs WHERE id=?1").c_str());
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return q.Handoff();
}

std::vector<TJournalStep> TJournal::Steps(int64_t doc) {
  TStmt q(*this, "SELECT doc, time, step, detail FROM steps WHERE doc=?1 ORDER BY id");
  q.Bind(1, doc);
  std::vector<TJournalStep> out;
  while (q.Step()) out.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3)});
  return out;
}

// Subtracts whole 24-hour periods, not calendar days, and formats like Now without milliseconds.
// Compared as text, this time sorts before any time of the same second that carries a fraction.
std::string JournalTimeDaysAgo(int days) {
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(24) * days;
  const std::time_t t = std::chrono::system_clock::to_time_t(then);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Zero or a negative count keeps everything.
void TJournal::Trim(int keepDays) {
  if (keepDays > 0) TrimBefore(JournalTimeDaysAgo(keepDays));
}

// A document goes only when it is closed, its last change is before `time`, and none of its
// handoffs is in intent, whole or held. Its names, steps and handoffs are deleted before the
// document itself, because each delete finds its rows through the documents still there.
void TJournal::TrimBefore(const std::string& time) {
  const char* buf = time.c_str();
  Atomically([&] {
    // A document with a handoff still open or held is never forgotten.
    const char* old =
        "SELECT id FROM documents WHERE closed<>'' AND last<?1 AND id NOT IN "
        "(SELECT doc FROM handoffs WHERE state IN ('intent', 'whole', 'held'))";
    if (FNames) {
      // By rowid, a document at a time: the index has no column to find them by.
      std::vector<int64_t> docs;
      TStmt q(*this, old);
      q.Bind(1, std::string_view(buf));
      while (q.Step()) docs.push_back(q.Int(0));
      TStmt n(*this, "DELETE FROM names WHERE rowid BETWEEN ?1 AND ?2");
      for (int64_t d : docs) {
        n.Bind(1, d * kNamesPerDoc).Bind(2, d * kNamesPerDoc + kNamesPerDoc - 1).Run();
        // Reset keeps the bindings, and both are bound again on the next turn.
        n.Reset();
      }
    }
    TStmt s(*this, (std::string("DELETE FROM steps WHERE doc IN (") + old + ")").c_str());
    s.Bind(1, std::string_view(buf)).Run();
    TStmt h(*this, (std::string("DELETE FROM handoffs WHERE doc IN (") + old + ")").c_str());
    h.Bind(1, std::string_view(buf)).Run();
    TStmt d(*this, (std::string("DELETE FROM documents WHERE id IN (") + old + ")").c_str());
    d.Bind(1, std::string_view(buf)).Run();
  });
}

// One journal for each executable name and suffix under the common application data folder.
std::string InstallationJournalFile() {
  return NormalDir(CommonAppDataDir()) + "TIV/" + ExeBaseName() + ExeSuffix + "/journal.db";
}

int JournalKeepDays() {
  const int64_t days = StrToIntDef(TIniReader::ReadString("TivDB.ini", "Journal", "KeepDays", ""), cJournalKeepDays);
  // An unset, unreadable, zero, negative or too large value falls back to cJournalKeepDays; the
  // upper bound keeps the cast to int in range.
  return days > 0 && days < 100000 ? static_cast<int>(days) : cJournalKeepDays;
}

TJournal* RunJournal() { return GRunJournal; }

TRunJournalScope::TRunJournalScope(TJournal* journal) : FPrev(GRunJournal) { GRunJournal = journal; }
TRunJournalScope::~TRunJournalScope() { GRunJournal = FPrev; }

const TCurrentDocument* CurrentDocument() { return GCurrentDocument; }

// FDoc lives in the scope object and the global points at it, so CurrentDocument is valid only
// while the scope lives; the destructor restores the outer document.
TCurrentDocumentScope::TCurrentDocumentScope(std::string slot, int64_t doc, std::function<void()> beforeHandoff)
    : FDoc{std::move(slot), doc, std::move(beforeHandoff)}, FPrev(GCurrentDocument) {
  GCurrentDocument = &FDoc;
}
TCurrentDocumentScope::~TCurrentDocumentScope() { GCurrentDocument = FPrev; }

// An empty supplier matches every supplier.
std::vector<TJournalDoc> TJournal::OpenDocuments(std::string_view slot, std::string_view kind,
                                                 std::string_view supplier) {
  TStmt q(*this, ("SELECT " + FDocColumns +
                  " FROM documents WHERE slot=?1 AND kind=?2 AND (?3='' OR supplier=?3) AND closed='' ORDER BY id")
                     .c_str());
  q.Bind(1, slot).Bind(2, kind).Bind(3, supplier);
  std::vector<TJournalDoc> out;
  while (q.Step()) out.push_back(q.Document());
  return out;
}

// Across all slots, by kind and packet name, oldest first.
std::vector<THandoffRecord> TJournal::HandoffsNamed(std::string_view kind, std::string_view name) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns + " FROM handoffs WHERE kind=?1 AND name=?2 ORDER BY id")
                     .c_str());
  q.Bind(1, kind).Bind(2, name);
  std::vector<THandoffRecord> out;
  while (q.Step()) out.push_back(q.Handoff());
  return out;
}

// The newest handoff of `kind` belonging to another document with the same slot, kind, source,
// size and supplier. With anyBytes the hash is not compared; EarlierInbox uses this to learn
// whether a digest is worth waiting for.
std::optional<THandoffRecord> TJournal::EarlierHandoff(const TJournalDoc& doc, std::string_view kind,
                                                      bool anyBytes) {
  TStmt q(*this, (std::string("SELECT ") + kHandoffColumns +
                  " FROM handoffs WHERE kind=?1 AND doc IN (SELECT id FROM documents WHERE id<>?2 AND slot=?3 "
                  "AND kind=?4 AND source=?5 AND size=?6 AND (?9 OR hash=?7) AND supplier=?8) ORDER BY id DESC LIMIT 1")
                     .c_str());
  q.Bind(1, kind).Bind(2, doc.Id).Bind(3, doc.Slot).Bind(4, doc.Kind).Bind(5, doc.Source).Bind(6, doc.Size);
  // SQLite has no boolean type, so anyBytes is bound as 0 or 1.
  q.Bind(7, doc.Hash).Bind(8, doc.Supplier).Bind(9, int64_t{anyBytes});
  if (!q.Step()) return std::nullopt;
  return q.Handoff();
}

// Fills only an empty hash, so the first digest recorded stands.
void TJournal::SetHash(int64_t doc, std::string_view hash) {
  TStmt u(*this, "UPDATE documents SET hash=?2 WHERE id=?1 AND hash=''");
  u.Bind(1, doc).Bind(2, hash).Run();
}

// Records a whole handoff in one write, through Atomically rather than Durably, with no temporary
// file name; the detail of a post also joins the document's names.
int64_t TJournal::Record(int64_t doc, std::string_view slot, std::string_view kind, std::string_view peer,
                         std::string_view name, int64_t size, std::string_view hash, std::string_view state,
                         std::string_view detail) {
  int64_t id = 0;
  Atomically([&] {
    const std::string now = Now();
    // As in SetState, only a state other than intent, whole or held gets an ended time.
    const bool decided = state != hsIntent && state != hsWhole && state != hsHeld;
    TStmt add(*this,
              "INSERT INTO handoffs(doc, slot, kind, peer, name, tmp, size, hash, state, started, ended, detail) "
              "VALUES(?1, ?2, ?3, ?4, ?5, '', ?6, ?7, ?8, ?9, ?10, ?11)");
    add.Bind(1, doc).Bind(2, slot).Bind(3, kind).Bind(4, peer).Bind(5, name).Bind(6, size).Bind(7, hash);
    add.Bind(8, state).Bind(9, now).Bind(10, decided ? now : std::string()).Bind(11, detail).Run();
    id = sqlite3_last_insert_rowid(FDb);
    AddName(doc, name);
    if (kind == hkPost) AddName(doc, detail);
    std::string text = std::string(peer) + std::string(name);
    if (!detail.empty()) text += " : " + std::string(detail);
    AddStep(doc, now, StateStep(state), text, false);
  });
  return id;
}

}  // namespace zv
