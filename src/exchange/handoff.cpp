/*
 * Records files of a working folder as journal documents and computes their content digests on
 * tasks of their own, writing each hash to its document once it is read. Fetched opens a record
 * that knows only the file's size and starts a digest task. WorkFile finds that record again by
 * name and size. EarlierInbox waits for a digest only when an earlier namesake of the same size
 * was handed into IN. Settle writes finished digests into the journal. ResolveInboxHandoffs
 * decides, at a slot's start, the renames into IN that a cut-off run left without an outcome.
 */
#include "exchange/handoff.h"

#include <unistd.h>

#include "common/contenthash.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"

namespace zv {

std::string_view KindOfWorkFile(std::string_view name) {
  const std::string ext = ExtractFileExt(name);
  if (SameText(ext, ".PLT")) return dkPrice;
  if (SameText(ext, ".SUP")) return dkSupply;
  if (SameText(ext, ".NSP")) return dkRefusal;
  if (SameText(ext, ".DIC")) return dkDic;
  return "file";
}

int64_t JournalSource(TJournal& journal, std::string_view slot, std::string_view supplier, std::string_view kind,
                      const std::string& dir, const std::string& name, std::string_view step,
                      std::string_view detail, const TFileDigest* known) {
  // Without `known` the whole file is read for its size and hash; Fetched passes a digest with an
  // empty hash so the record opens at once and the hash is filled in later through SetHash.
  const TFileDigest d = known ? *known : FileDigest(NormalDir(dir) + name);
  // Document returns the open record with this slot, supplier, kind, name, size and hash if one
  // exists; otherwise it closes the open namesakes as replaced and opens a new record. An empty
  // hash therefore matches only an open namesake that has no hash either.
  const int64_t doc = journal.Document(slot, supplier, kind, name, d.Size, d.Hash, step, detail);
  // Where an operator's retry brings it back from ERR.
  journal.SetWork(doc, NormalDir(dir));
  return doc;
}

int64_t TSourceDigests::Fetched(TJournal& journal, std::string_view slot, std::string_view supplier,
                                std::string_view kind, const std::string& dir, const std::string& name,
                                std::string_view from) {
  // With an open namesake, an empty hash would close that namesake as replaced even when the bytes
  // are equal, so JournalSource reads the digest here, before the record is chosen.
  for (const TJournalDoc& d : journal.OpenDocuments(slot, kind, supplier))
    if (d.Source == name) return JournalSource(journal, slot, supplier, kind, dir, name, "получен", from);
  const std::string file = NormalDir(dir) + name;
  // The task is made before the record is opened, so a task that cannot start throws before any
  // record exists.
  auto task = std::make_unique<TFileDigestTask>(file);
  // The size is read now; the empty hash marks the digest as still to come.
  const TFileDigest unread{FileSize(file), ""};
  const int64_t doc = JournalSource(journal, slot, supplier, kind, dir, name, "получен", from, &unread);
  // Keyed by document id, so Settle and EarlierInbox can wait for this one file's digest.
  FTasks[doc] = std::move(task);
  return doc;
}

int64_t TSourceDigests::WorkFile(TJournal& journal, std::string_view slot, std::string_view supplier,
                                 std::string_view kind, const std::string& dir, const std::string& name) {
  const std::string file = NormalDir(dir) + name;
  const int64_t size = FileSize(file);
  // Matched by name and size only, with the hash not compared, so the file is not read again here.
  for (const TJournalDoc& d : journal.OpenDocuments(slot, kind, supplier)) {
    if (d.Source != name || d.Size != size) continue;
    // A run cut off before it recorded the digest.
    if (d.Hash.empty() && !FTasks.count(d.Id)) Start(d.Id, file);
    // Returned even when the task could not start; the hash then stays empty and the next run
    // tries again.
    return d.Id;
  }
  // With no open record of this name and size, the file is read whole for a new one.
  return JournalSource(journal, slot, supplier, kind, dir, name);
}

void TSourceDigests::Start(int64_t doc, const std::string& file) {
  // A task that cannot start is only logged: the document keeps an empty hash, which WorkFile
  // notices on a later run.
  try {
    FTasks[doc] = std::make_unique<TFileDigestTask>(file);
  } catch (const std::exception& e) {
    TLogger::LogStrTime("   " + std::string(e.what()));
  }
}

std::optional<THandoffRecord> TSourceDigests::EarlierInbox(TJournal& journal, int64_t doc) {
  std::optional<TJournalDoc> d = journal.FindDocument(doc);
  if (!d) return std::nullopt;
  // No digest yet. The first check ignores bytes and asks whether any namesake of the same size
  // was handed into IN at all; only then is the digest worth waiting for.
  if (d->Hash.empty()) {
    if (!journal.EarlierHandoff(*d, hkInbox, true)) return std::nullopt;
    // Waits for this document's task alone and records its hash; the record is then read again to
    // see that hash.
    Settle(journal, doc);
    d = journal.FindDocument(doc);
    // Bytes that cannot be read cannot be said to be the same.
    if (!d || d->Hash.empty()) return std::nullopt;
  }
  // Now the hash is compared as well, so only a namesake with identical bytes counts.
  return journal.EarlierHandoff(*d, hkInbox);
}

void TSourceDigests::Settle(TJournal& journal, int64_t doc) {
  // With doc 0 the loop starts at the first task and walks them all. With a doc it starts at that
  // task, or at end() when the doc has none, and stops after one.
  for (auto it = doc ? FTasks.find(doc) : FTasks.begin(); it != FTasks.end();) {
    // The task leaves the map before it is waited for, so a digest that throws is not waited for
    // again.
    std::unique_ptr<TFileDigestTask> task = std::move(it->second);
    const int64_t id = it->first;
    it = FTasks.erase(it);
    std::string hash;
    try {
      hash = task->Get().Hash;
    } catch (const std::exception& e) {
      TLogger::LogStrTime("   " + std::string(e.what()));
    }
    // SetHash fills only an empty hash, so a digest already recorded is kept.
    if (!hash.empty()) journal.SetHash(id, hash);
    if (doc) break;
  }
}

void ResolveInboxHandoffs(TJournal& journal, std::string_view slot) {
  // Pending returns only handoffs still in intent or whole. Each is decided by whether its
  // temporary file, named by the peer folder joined to tmp, still exists.
  for (const THandoffRecord& h : journal.Pending(slot, hkInbox)) {
    const std::string tmp = h.Peer + h.Tmp;
    if (FileExists(tmp)) {
      ::unlink(tmp.c_str());
      journal.SetState(h.Id, hsUndone, "прерванный запуск не переименовал временный файл");
      TLogger::LogStrTime("   пакет " + h.Name + " не был передан прерванным запуском");
    } else {
      journal.SetState(h.Id, hsDone, "временный файл переименован прерванным запуском");
      TLogger::LogStrTime("   пакет " + h.Name + " передан прерванным запуском");
    }
  }
}

}  // namespace zv
