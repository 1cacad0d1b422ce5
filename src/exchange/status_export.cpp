#include "exchange/status_export.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/db/query.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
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

  const std::string prefix = FKey + "#";
  for (int i = 0; i < P.StatusRetry->Count(); ++i) {
    const std::string name = P.StatusRetry->Name(i);
    if (!StartsText(prefix, name)) continue;
    const std::vector<std::string> value = SplitFields(P.StatusRetry->ValueFromIndex(i), '#');
    const std::optional<TDateTime> since = value.size() == 2 ? TryStrToDateTime(value[0]) : std::nullopt;
    const std::optional<int64_t> runs = value.size() == 2 ? TryStrToInt(value[1]) : std::nullopt;
    const std::string id = name.substr(prefix.size());
    // A line spoilt by hand must not stop the export; it goes, named.
    if (!since || !runs || *runs < 0 || id.empty()) {
      TLogger::LogStrTime("   Ошибка : Неверная запись повтора статуса в разделе [" + P.Name + "_ПовторСтатусов] : " +
                          (*P.StatusRetry)[i] + ". Запись удалена");
      continue;
    }
    FWaiting[id] = TWaiting{*since, value[0], static_cast<int>(std::min<int64_t>(*runs, std::numeric_limits<int>::max())), false};
  }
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
  if (FWaiting.erase(row.Id) > 0) TLogger::LogStrTime("   Выгружен повторно : " + RowName(row));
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
    it = FWaiting.erase(it);
  }

  P.StatusLastDT->SetValue(FKey, DateTimeToStr(exportDt));
  TStringList& retry = *P.StatusRetry;
  for (int i = retry.Count() - 1; i >= 0; --i)
    if (StartsText(FKey + "#", retry.Name(i))) retry.Delete(i);
  for (const auto& [id, w] : FWaiting) retry.Add(FKey + "#" + id + "=" + w.SinceText + "#" + IntToStr(w.Runs));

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
