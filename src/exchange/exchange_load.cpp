// Inbound loading: brings the suppliers' new files into the slot's working
// folder, one sub-folder per supplier, under the adapter's local names.
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/contenthash.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/handoff.h"
#include "exchange/slot_failure.h"
#include "exchange/workdir.h"
#include "transport/ftp.h"

namespace zv {

namespace {

// One run of the loading step, with its counters and error text.
class TInboundLoader {
public:
  TInboundLoader(TdmExchangeBase& adapter, TSourceDigests& digests)
      : A(adapter), P(adapter.Params()), FDigests(digests) {}

  bool Run();
  // What went wrong first, for the run's record.
  const std::string& FirstFailure() const { return FFirstFailure; }

private:
  TdmExchangeBase& A;
  TeSysParams& P;
  TSourceDigests& FDigests;
  int iCount = 0, iLoad = 0, iError = 0;
  std::string sInfo;
  std::string FFirstFailure;

  void LoadSupplier(const std::string& sDir, bool oneSupplier);
  int LoadFiles(const std::string& baseFtpDir, const std::string& supDir, const std::string& itemDir,
                const std::string& mask, TFType fType, bool doDelete, TDateTime lastDT,
                TDateTime* takenTime);
  int LoadLocalFiles(const std::string& supDir, const std::string& itemDir, const std::string& localDir,
                     const std::string& mask, TFType fType, bool doDelete, TDateTime lastDT,
                     TDateTime* takenTime);
  int LoadLocalMask(const std::string& dir, const std::string& localDir, const std::string& mask, TFType fType,
                    bool doDelete, TDateTime lastDT, TDateTime* takenTime);
  // A stored time of the supplier; one that does not read is logged and
  // `fallback` is taken.
  TDateTime StoredTime(const TStringList& list, const std::string& sDir, const char* what, TDateTime fallback,
                       const char* fallbackSays);
  // The adapter's local name of a source file, shortened to fit; empty: skip it.
  std::string LocalName(const std::string& name, TFType fType);
  void FileFailed(const std::string& name, const std::exception& e);
  // One kind of file of the supplier, from FTP or from the external folder;
  // `takenTime` gets the time of the (last) file taken.
  int LoadKind(const std::string& itemDir, const std::string& mask, TFType fType, bool deleteOnFtp,
               bool moveFromFolder, TDateTime lastDT = 0, TDateTime* takenTime = nullptr);
  std::string FSupDir;       // supplier folder on FTP ("" with one supplier)
  std::string FLocalSupDir;  // supplier folder below the external folder
  std::string FLocalDir;     // the supplier's working folder
  std::string FSupplier;     // its name there
  // The journal's first step of a file now in the working folder (`digest`:
  // its bytes' as they were copied; read from the file meanwhile when null).
  void Fetched(const std::string& fName, const std::string& from, const TFileDigest* digest = nullptr);
  bool IsFtp() const { return P.SourceType == stFTP; }
};

bool TInboundLoader::Run() {
  try {
    TidyWorkDir(P.TmpDir);
    const TStringList& sup = *P.Suppliers;
    bool one = sup.Count() == 1;
    std::vector<std::string> dirList;
    if (IsFtp()) {
      TLogger::LogStr("*** Загрузка c FTP");
      P.ftp->SetFtpDir(P.FtpDir);
      if (one) {
        dirList.push_back(sup.Name(0));
      } else {
        P.ftp->UpdateFileList("", "*.*");
        const TFtpFileList& listing = *P.ftp->FileList();
        TLogger::LogStr("Каталогов поставщиков : " + IntToStr(listing.Count()));
        for (int i = 0; i < listing.Count(); ++i)
          if (sup.IndexOfName(listing[i].FileName) >= 0) dirList.push_back(listing[i].FileName);
        std::sort(dirList.begin(), dirList.end(), NameLess);
        TLogger::LogStr("Отсортировано поставщиков : " + IntToStr(static_cast<int64_t>(dirList.size())));
      }
    } else {
      TLogger::LogStr("*** Загрузка из каталога : " + P.ExtDir);
      if (!DirectoryExists(P.ExtDir)) throw Exception("Внешний каталог не существует : " + P.ExtDir);
      if (one) {
        dirList.push_back(sup.Name(0));
      } else {
        std::vector<std::string> folders = SortedSubFolders(P.ExtDir);
        TLogger::LogStr("Каталогов поставщиков : " + IntToStr(static_cast<int64_t>(folders.size())));
        for (const std::string& f : folders)
          if (sup.IndexOfName(f) >= 0) dirList.push_back(f);
        TLogger::LogStr("Отсортировано поставщиков : " + IntToStr(static_cast<int64_t>(dirList.size())));
      }
    }
    for (const std::string& sDir : dirList) LoadSupplier(sDir, one);
  } catch (const std::exception& e) {
    if (IsSlotFailure(e)) throw;
    ++iError;
    sInfo += "Ошибка загрузки файлов  : " + std::string(e.what());
    if (FFirstFailure.empty()) FFirstFailure = e.what();
  }
  sInfo += " Загружено :\r Всего файлов : " + IntToStr(iCount) + " загружено файлов :  " + IntToStr(iLoad) +
           " ошибок : " + IntToStr(iError);
  TLogger::LogStrTime(sInfo);
  return iError == 0 || iError < iCount;
}

TDateTime TInboundLoader::StoredTime(const TStringList& list, const std::string& sDir, const char* what,
                                     TDateTime fallback, const char* fallbackSays) {
  const std::string stored = list.Value(sDir);
  if (stored.empty()) return fallback;
  if (std::optional<TDateTime> t = TryStrToDateTime(stored)) return *t;
  // Said, so that a time written by hand or damaged does not silently
  // change what is fetched.
  TLogger::LogStrTime("  Сохранённое время " + std::string(what) + " \"" + stored + "\" слота " + P.Name +
                      " для поставщика " + sDir + " не читается : " + fallbackSays);
  return fallback;
}

void TInboundLoader::LoadSupplier(const std::string& sDir, bool one) {
  TLogger::LogStrTime("Обработка : " + sDir);
  const std::string lDir = NormalDir(P.TmpDir + P.Suppliers->Value(sDir));
  ForceDirEx(lDir);
  if (IsFtp()) P.ftp->SetLocalDir(lDir);
  FSupDir = one ? std::string() : sDir;
  FLocalSupDir = P.ExtDir + (one ? std::string() : sDir + "/");
  FLocalDir = lDir;
  FSupplier = P.Suppliers->Value(sDir);

  if (P.doDic) {
    TDateTime dLastDt = StoredTime(*P.DicLastDT, sDir, "справочника", 0,
                                   "справочник загружается заново");
    // Whole hours between the two times, whichever is later: a stored time
    // ahead of the clock (a clock that was wrong once) must not hold the
    // dictionary back until that day comes.
    const TDateTime now = Now();
    const int64_t hours = static_cast<int64_t>(std::fabs(now - dLastDt) * 24.0 + 1e-9);
    bool due = dLastDt == 0 || hours > P.DicInt;
    if (due) {
      TLogger::LogStrTime("  Справочник : ");
      // Dictionary files stay at the source: they are replaced there, not consumed.
      LoadKind(P.DicDir, A.getDicMask(), ftDic, false, false);
    }
  }
  if (P.doSupply) {
    TLogger::LogStrTime("  Накладные : ");
    LoadKind(P.SupplyDir, A.getSupplyMask(), ftSupply, true, true);
  }
  if (P.doPrice) {
    TDateTime pLastDt = StoredTime(*P.PriceLastDT, sDir, "прайс-листа", Today(),
                                   "берутся файлы новее начала сегодняшнего дня");
    TLogger::LogStrTime("  Прайс-Лист : ");
    // Price lists stay on the FTP server; from a folder they are moved.
    TDateTime taken = 0;
    if (LoadKind(P.PriceDir, A.getPriceMask(), ftPrice, false, true, pLastDt, &taken) == 1)
      P.PriceLastDT->SetValue(sDir, DateTimeToStr(taken));
  }
  if (P.doOtkaz) {
    TLogger::LogStrTime("  Отказы : ");
    LoadKind(P.OtkazDir, A.getOtkazMask(), ftOtkaz, true, true);
  }
}

int TInboundLoader::LoadKind(const std::string& itemDir, const std::string& mask, TFType fType, bool deleteOnFtp,
                             bool moveFromFolder, TDateTime lastDT, TDateTime* takenTime) {
  if (IsFtp()) return LoadFiles(P.FtpDir, FSupDir, itemDir, mask, fType, deleteOnFtp, lastDT, takenTime);
  return LoadLocalFiles(FLocalSupDir, itemDir, FLocalDir, mask, fType, moveFromFolder, lastDT, takenTime);
}

int TInboundLoader::LoadFiles(const std::string& baseFtpDir, const std::string& supDir,
                              const std::string& itemDir, const std::string& mask, TFType fType,
                              bool doDelete, TDateTime lastDT, TDateTime* takenTime) {
  TLogger::LogStrTime("   каталог : " + itemDir);
  std::string dir = baseFtpDir + (baseFtpDir == "/" ? "" : "/") + (supDir.empty() ? "" : supDir + "/") + itemDir;
  P.ftp->SetFtpDir(dir);
  int result = 0;
  for (const std::string& m : SplitNonEmpty(mask, '#')) {
    TLogger::LogStrTime("   маска : " + m);
    P.ftp->UpdateFileList("", m);
    // Copy: a download must not depend on the client's listing staying put.
    std::vector<TFtpFile> entries;
    const TFtpFileList& listing = *P.ftp->FileList();
    for (int i = 0; i < listing.Count(); ++i) entries.push_back(listing[i]);
    // The server's order is arbitrary; files are handled in name order.
    std::sort(entries.begin(), entries.end(),
              [](const TFtpFile& a, const TFtpFile& b) { return NameLess(a.FileName, b.FileName); });
    iCount += static_cast<int>(entries.size());
    for (const TFtpFile& f : entries) {
      try {
        if (lastDT > 0 && CompareDateTime(f.FileTime, lastDT) <= 0) continue;
        std::string fName = LocalName(f.FileName, fType);
        if (fName.empty()) continue;
        P.ftp->SetTmpFile(TransferTmpName(f.FileName));
        // The supplier's time goes with the file: price lists are converted
        // oldest first by it, whatever the order of their names.
        P.ftp->GetFile(f.FileName, fName, doDelete ? TFtpGetOptions{goDelete, goSetDate} : TFtpGetOptions{goSetDate});
        CountRun(TRunCounter::rcFetched);
        TLogger::LogStrTime("    получен " + fName);
        Fetched(fName, "FTP " + P.ftp->Host() + dir + "/" + f.FileName);
        ++iLoad;
        ++result;
        if (takenTime) *takenTime = f.FileTime;
      } catch (const std::exception& e) {
        // A journal out of reach is the slot's failure, not this file's:
        // nothing can be handed over without it.
        if (IsSlotFailure(e)) throw;
        FileFailed(f.FileName, e);
      }
    }
  }
  return result;
}

std::string TInboundLoader::LocalName(const std::string& name, TFType fType) {
  std::string fName = A.RenameFile(name, fType);
  if (fName.empty()) return fName;
  // A long source name plus the kind's extension may not fit the working
  // folder: such a name is shortened, so the file still arrives.
  std::string fitted = FitFileName(fName, ExtractFileExt(fName), FileNameLimit(FLocalDir));
  if (fitted.empty()) throw Exception("Слишком длинное имя файла для рабочего каталога : " + fName);
  return fitted;
}

void TInboundLoader::Fetched(const std::string& fName, const std::string& from, const TFileDigest* digest) {
  TJournal* j = RunJournal();
  if (!j) return;
  if (digest) JournalSource(*j, P.Name, FSupplier, KindOfWorkFile(fName), FLocalDir, fName, "получен", from, digest);
  else FDigests.Fetched(*j, P.Name, FSupplier, KindOfWorkFile(fName), FLocalDir, fName, from);
}

void TInboundLoader::FileFailed(const std::string& name, const std::exception& e) {
  ++iError;
  std::string msg = "Ошибка загрузки файла " + name + " : " + e.what();
  TLogger::LogStrTime(msg);
  sInfo += msg + "\r";
  if (FFirstFailure.empty()) FFirstFailure = msg;
}

int TInboundLoader::LoadLocalFiles(const std::string& supDir, const std::string& itemDir,
                                   const std::string& localDir, const std::string& mask, TFType fType,
                                   bool doDelete, TDateTime lastDT, TDateTime* takenTime) {
  TLogger::LogStrTime("   каталог : " + (itemDir.empty() ? std::string(" каталог поставщика") : itemDir));
  const std::string dir = NormalDir(supDir + itemDir);
  int result = 0;
  // Several masks joined by "#" are taken one after the other, as on FTP.
  for (const std::string& m : SplitNonEmpty(mask, '#'))
    result += LoadLocalMask(dir, localDir, m, fType, doDelete, lastDT, takenTime);
  return result;
}

int TInboundLoader::LoadLocalMask(const std::string& dir, const std::string& localDir, const std::string& mask,
                                  TFType fType, bool doDelete, TDateTime lastDT, TDateTime* takenTime) {
  std::vector<std::string> files = SortedFiles(dir, mask);
  iCount += static_cast<int>(files.size());
  int result = 0;
  for (const std::string& name : files) {
    // A file that cannot be taken is an error of its own, as on FTP: the
    // files after it still arrive.
    try {
      // Whole seconds, as the stored times are written.
      TDateTime t = StrToDateTimeDef(DateTimeToStr(FileDateTime(dir + name)), 0);
      if (lastDT > 0 && CompareDateTime(t, lastDT) <= 0) continue;
      std::string fName = LocalName(name, fType);
      if (fName.empty()) continue;
      std::optional<TFileDigest> digest;
      if (doDelete) {
        MoveFileExcept(dir + name, localDir + fName);
      } else {
        TContentHasher h;
        CopyFileExcept(dir + name, localDir + fName, [&h](std::string_view bytes) { h.Update(bytes); });
        digest = TFileDigest{h.Size(), h.Hex()};
      }
      TLogger::LogStrTime("    получен " + fName);
      Fetched(fName, dir + name, digest ? &*digest : nullptr);
      if (takenTime) *takenTime = t;
      CountRun(TRunCounter::rcFetched);
      ++iLoad;
      ++result;
    } catch (const std::exception& e) {
      if (IsSlotFailure(e)) throw;
      FileFailed(name, e);
    }
  }
  return result;
}

}  // namespace

bool TdmExchangeBase::LoadData() {
  if (FParams.SourceType == stAPI) return true;
  TInboundLoader loader(*this, FSourceDigests);
  if (loader.Run()) return true;
  FLoadFailure = loader.FirstFailure();
  return false;
}

}  // namespace zv
