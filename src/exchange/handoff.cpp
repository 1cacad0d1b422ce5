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
  const TFileDigest d = known ? *known : FileDigest(NormalDir(dir) + name);
  const int64_t doc = journal.Document(slot, supplier, kind, name, d.Size, d.Hash, step, detail);
  // Where an operator's retry brings it back from ERR.
  journal.SetWork(doc, NormalDir(dir));
  return doc;
}

int64_t JournalWorkFile(TJournal& journal, std::string_view slot, std::string_view supplier, std::string_view kind,
                        const std::string& dir, const std::string& name) {
  const int64_t size = FileSize(NormalDir(dir) + name);
  for (const TJournalDoc& d : journal.OpenDocuments(slot, kind, supplier))
    if (d.Source == name && d.Size == size) return d.Id;
  return JournalSource(journal, slot, supplier, kind, dir, name);
}

void ResolveInboxHandoffs(TJournal& journal, std::string_view slot) {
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
