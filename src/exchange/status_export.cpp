#include "exchange/status_export.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/db/query.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/slot_failure.h"
#include "exchange/sysparams.h"
#include "exchange/workdir.h"

namespace zv {

namespace {

// Errors that belong to the one name being written (a folder standing in its
// place, a name the file system refuses). Any other (a full disk, a folder
// that is read-only or gone) would fail every file alike.
bool NameOwnError(int err) {
  switch (err) {
    case EISDIR:
    case ENAMETOOLONG:
    case EEXIST:
    case ENOTEMPTY:
    case EINVAL:
    case EILSEQ:
      return true;
    default:
      return false;
  }
}

}  // namespace

void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  if (const int err = WriteFileThrough(dir + TransferTmpName(name), dir + name, bytes)) {
    const std::string message = "Ошибка записи файла " + name + " : " + LastErrorMessage(err);
    if (NameOwnError(err)) throw Exception(message);
    throw ESlotFailure(message);
  }
}

void LogStatusRowError(const std::string& docId, const std::string& reason) {
  TLogger::LogStrTime("   Ошибка : Документ ИД :" + docId + " :" + reason);
}

void LogStatusExportEnd(int rows, int errors) {
  if (rows == 0) return;
  TLogger::LogStrTime("   Подготовлено файлов статусов документов : " + IntToStr(rows - errors));
  TLogger::LogStrTime("   Ошибок : " + IntToStr(errors));
}

namespace {

// A row as the operator finds it: the document and, for a document of
// several rows, which of them.
std::string RowName(const TStatusRow& row) {
  const size_t sep = row.Id.find('_');
  return "Документ ИД :" + row.DocId() + (sep == std::string::npos ? "" : " строка " + row.Id.substr(sep + 1));
}

}  // namespace

TStatusExport::TStatusExport(const std::string& supplDir, TeSysParams& p) : P(p) {
  const std::string dir = NormalDir(supplDir);
  FKey = ExtractFileName(dir.substr(0, dir.size() - 1));
  const std::string stored = P.StatusLastDT->Value(FKey);
  const std::optional<TDateTime> last = TryStrToDateTime(stored);
  // Never guessed: a wrong start loses status changes or sends them twice.
  if (!last)
    throw Exception("Сохранённая дата выгрузки статусов не читается : " +
                    TStoredDate{P.Name + "_ДатаВыгрузкиСтатусов", FKey, stored}.Text() +
                    ". Статусы не выгружены, дата оставлена без изменений");
  FLastDt = *last;
  FStatusDir = NormalDir(dir + P.StatusDir);
  ForceDirEx(FStatusDir);
  TLogger::LogStrTime("***Подготовка файлов статусов документов");
  TLogger::LogStrTime("   Просмотр с : " + FormatDateTime("dd.mm.yyyy hh:nn:ss", FLastDt));

  // Lines of the retry section (an older installation's list, or a line the
  // operator added to send a given-up row again) move into the journal.
  TJournal* journal = RunJournal();
  const std::string prefix = FKey + "#";
  for (int i = P.StatusRetry->Count() - 1; i >= 0; --i) {
    const std::string name = P.StatusRetry->Name(i);
    if (!StartsText(prefix, name)) continue;
    const std::string line = (*P.StatusRetry)[i];
    const std::vector<std::string> value = SplitFields(P.StatusRetry->ValueFromIndex(i), '#');
    if (journal) P.StatusRetry->Delete(i);
    const std::optional<TDateTime> since = value.size() == 2 ? TryStrToDateTime(value[0]) : std::nullopt;
    const std::optional<int64_t> runs = value.size() == 2 ? TryStrToInt(value[1]) : std::nullopt;
    const std::string id = name.substr(prefix.size());
    // A line spoilt by hand must not stop the export; it goes, named.
    if (!since || !runs || *runs < 0 || id.empty()) {
      TLogger::LogStrTime("   Ошибка : Неверная запись повтора статуса в разделе [" + P.Name + "_ПовторСтатусов] : " +
                          line + ". Запись удалена");
      continue;
    }
    TWaiting w{*since, value[0], static_cast<int>(std::min<int64_t>(*runs, std::numeric_limits<int>::max())), false};
    if (journal) w.Doc = journal->Document(P.Name, FKey, dkStatusRow, id, 0, "", kWaitsStep, WaitingText(w));
    FWaiting[id] = w;
  }
  if (!journal) return;
  for (const TJournalDoc& d : journal->OpenDocuments(P.Name, dkStatusRow, FKey)) {
    if (FWaiting.count(d.Source)) continue;
    std::string text;
    for (const TJournalStep& step : journal->Steps(d.Id))
      if (step.Step == kWaitsStep) text = step.Detail;
    const std::vector<std::string> value = SplitFields(text, '#');
    const std::optional<TDateTime> since = value.size() == 2 ? TryStrToDateTime(value[0]) : std::nullopt;
    const std::optional<int64_t> runs = value.size() == 2 ? TryStrToInt(value[1]) : std::nullopt;
    if (!since || !runs) {
      journal->CloseDocument(d.Id, "повтор снят", "запись не читается : " + text);
      continue;
    }
    FWaiting[d.Source] = TWaiting{*since, value[0], static_cast<int>(*runs), false, d.Id};
  }
}

std::string TStatusExport::WaitingText(const TWaiting& w) { return w.SinceText + "#" + IntToStr(w.Runs); }

void TStatusExport::Settle(const TWaiting& w, const char* step) {
  if (w.Doc) FSettled.emplace_back(w.Doc, step);
}

bool TStatusExport::Row(const TStatusRow& row, const std::function<void()>& write) {
  try {
    write();
  } catch (const EStatusRowRejected& e) {
    TLogger::LogStrTime(e.what());
    Failed(row);
    return false;
  } catch (const std::exception& e) {
    // The working folder or the database failing is no fault of the row:
    // counted against every row, it would give them all up in the end. The
    // export stops where it is and its time stays, so all of it comes again.
    if (IsSlotFailure(e))
      throw ESlotFailure(std::string(e.what()) + ". Статусы не выгружены, дата оставлена без изменений");
    LogStatusRowError(row.DocId(), e.what());
    Failed(row);
    return false;
  }
  ++FWritten;
  if (const auto it = FWaiting.find(row.Id); it != FWaiting.end()) {
    Settle(it->second, "записан повторно");
    FWaiting.erase(it);
    TLogger::LogStrTime("   Выгружен повторно : " + RowName(row));
  }
  return true;
}

void TStatusExport::Failed(const TStatusRow& row) {
  // A row seen for the first time is looked for again from where this
  // export looked for it.
  auto [it, added] = FWaiting.try_emplace(row.Id, TWaiting{FLastDt, DateTimeToStr(FLastDt), 0, false});
  TWaiting& w = it->second;
  // Two rows of one id in a run (one order under two comments) count once.
  if (!added && w.Settled) return;
  ++w.Runs;
  w.Settled = true;
  const int limit = std::max(P.StatusRetryRuns, 1);
  if (w.Runs < limit) {
    TLogger::LogStrTime("   Повтор при следующем запуске (попытка " + IntToStr(w.Runs) + " из " + IntToStr(limit) +
                        ") : " + RowName(row));
    return;
  }
  TLogger::LogStrTime("   ВНИМАНИЕ! Статус не выгружен, попыток : " + IntToStr(w.Runs) +
                      ". Повторов больше не будет : " + RowName(row) +
                      ". Устраните причину ошибки и, чтобы выгрузить статус, добавьте в раздел [" + P.Name +
                      "_ПовторСтатусов] строку " + FKey + "#" + row.Id + "=" + w.SinceText + "#0");
  Settle(w, "повторов больше не будет");
  FWaiting.erase(it);
}

std::vector<TDateTime> TStatusExport::RetrySinces() const {
  std::vector<TDateTime> sinces;
  for (const auto& entry : FWaiting) {
    const auto& w = entry.second;
    if (w.Settled) continue;
    const bool known =
        std::any_of(sinces.begin(), sinces.end(), [&](TDateTime s) { return CompareDateTime(s, w.Since) == 0; });
    if (!known) sinces.push_back(w.Since);
  }
  std::sort(sinces.begin(), sinces.end());
  return sinces;
}

bool TStatusExport::Waiting(const std::string& id, TDateTime since) const {
  const auto it = FWaiting.find(id);
  return it != FWaiting.end() && !it->second.Settled && CompareDateTime(it->second.Since, since) == 0;
}

void TStatusExport::RetryPass(TIBCQueryEx& q, const std::function<TStatusRow()>& rowOf,
                              const std::function<void()>& write) {
  const std::vector<TDateTime> sinces = RetrySinces();
  if (sinces.empty()) return;
  const auto waiting = std::count_if(FWaiting.begin(), FWaiting.end(), [](const auto& w) { return !w.second.Settled; });
  TLogger::LogStrTime("   Повтор статусов, не выгруженных ранее : " + IntToStr(waiting));
  // From the time each was first looked for: the same query as then, so
  // each row comes back as it was, with what changed since.
  for (const TDateTime since : sinces) {
    q.Close();
    q.ParamByName("SDATE_OLD").SetDateTime(since);
    q.Open();
    for (; !q.Eof(); q.Next()) {
      const TStatusRow row = rowOf();
      if (Waiting(row.Id, since)) Row(row, write);
    }
  }
}

bool TStatusExport::Finish(TDateTime exportDt) {
  for (auto it = FWaiting.begin(); it != FWaiting.end();) {
    if (it->second.Settled) {
      ++it;
      continue;
    }
    // Gone from the changes: the document no longer qualifies, or (one
    // row per order) a later change of it went out in its place.
    TLogger::LogStrTime("   Повтор снят, статус больше не среди изменившихся : " + RowName({it->first}));
    Settle(it->second, "повтор снят: статус больше не среди изменившихся");
    it = FWaiting.erase(it);
  }

  // The rows that wait are in the journal before the export's time moves on:
  // cut off in between, the next run exports the same rows again rather
  // than losing one.
  if (TJournal* journal = RunJournal()) {
    for (const auto& [doc, step] : FSettled) journal->CloseDocument(doc, step);
    for (auto& [id, w] : FWaiting) {
      if (!w.Settled) continue;
      if (w.Doc) journal->Step(w.Doc, kWaitsStep, WaitingText(w));
      else w.Doc = journal->Document(P.Name, FKey, dkStatusRow, id, 0, "", kWaitsStep, WaitingText(w));
    }
  }
  P.StatusLastDT->SetValue(FKey, DateTimeToStr(exportDt));

  if (P.KeepStatusState) {
    // Not kept now, it is still written at the end of the slot.
    try {
      P.KeepStatusState(P, FKey);
    } catch (const std::exception& e) {
      TLogger::LogStrTime("   Ошибка записи состояния в файл настроек : " + std::string(e.what()));
    }
  }
  return FWritten > 0;
}

}  // namespace zv
