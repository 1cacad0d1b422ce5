// eApteka transport: the plain FTP server through the framework's steps, or
// the marketplace's FTP server with explicit TLS on the adapter's own
// connection, which loading opens and the upload goes on using.
#include <algorithm>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/peer_send.h"
#include "exchange/slot_failure.h"
#include "exchange/workdir.h"
#include "suppliers/eapteka/eapteka.h"
#include "transport/ftp.h"

namespace zv {

TdmeApteka::TdmeApteka() : idFTPS(std::make_unique<TFtpWinInet>()) {}

TdmeApteka::~TdmeApteka() {
  try {
    TidyMarkingFiles(true);
  } catch (...) {
    // Tidying is best effort: the files stay for the next run.
  }
}

void TdmeApteka::doPrepare() {
  TFtpWinInet& ftp = *idFTPS;
  ftp.SetHost(FParams.FtpHost);
  ftp.SetUser(FParams.FtpUser);
  ftp.SetPass(FParams.FtpPassword);
  ftp.SetUseTLS(true);
  ftp.SetTlsVerify(FParams.TlsVerify);
  ftp.SetTlsCaFile(FParams.TlsCaFile);
  ftp.SetTlsProtectData(FParams.TlsProtectData);
  ftp.SetTimeout(60);
  ftp.SetBatchMode(true);
  if (FParams.SourceType == stFTP && !FParams.TlsVerify)
    TLogger::LogStrTime("   ВНИМАНИЕ! Сертификат FTP-сервера не проверяется (ПроверкаСертификата=НЕТ)");
  StartTrace();
}

void TdmeApteka::StartTrace() {
  // Beside the log, once the log has its file.
  if (!FDebug || !idFTPS->TraceFile().empty()) return;
  const std::string log = TLogger::GetLogFile();
  if (!log.empty()) idFTPS->SetTraceFile(ChangeFileExt(log, ".ftplog"));
}

std::string TdmeApteka::SupplyMask(const TeSysParams& p) {
  std::string m = "*";
  if (p.UseExtCodeInFileMask) {
    // The marketplace's server may hold every pharmacy's invoices: a mask
    // without our department code would take (and delete) theirs too.
    const std::string code = p.Deps && !p.Deps->Empty() ? Trim(p.Deps->ValueFromIndex(0)) : std::string();
    if (code.empty())
      throw Exception("Не задан внешний код отдела для маски файлов (ВнешнийКодВМаске=ДА): раздел [" + p.Name +
                      "_Отделы] пуст или его первая строка без кода. Файлы не загружаются");
    m = "*_" + code + "_*";
  }
  return "nakl" + m + ".dbf#kiz" + m + ".dbf";
}

std::string TdmeApteka::getSupplyMask() { return SupplyMask(FParams); }

std::string TdmeApteka::RenameFile(const std::string& fName, TFType fType) {
  switch (fType) {
    case ftSupply:
      return fName + (fName.find("kiz") != std::string::npos ? ".SKZ" : ".SUP");
    case ftDic:
      return fName + ".DIC";
    default:
      return fName;
  }
}

bool TdmeApteka::LoadData() {
  // Before anything is fetched: a mask that cannot be built ends the slot.
  if (FParams.doSupply) getSupplyMask();
  // A folder slot has no server to probe.
  if (FParams.SourceType != stFTP || TryFtp()) return TdmExchangeBase::LoadData();
  return LoadDataTls();
}

bool TdmeApteka::SendsStatusesWithoutFolder() {
  // The TLS path picks the status files out of the supplier's working folder.
  return FParams.SourceType == stFTP && !TryFtp();
}

void TdmeApteka::UploadData() {
  if (FParams.SourceType != stFTP || TryFtp()) {
    TdmExchangeBase::UploadData();
    return;
  }
  UploadDataTls();
}

std::string TdmeApteka::TlsLocalDir() const {
  // The supplier's working folder, as the plain path fills it, so the packet
  // names the supplier whatever the server's folder is called.
  const TStringList& sup = *FParams.Suppliers;
  if (sup.Empty()) throw Exception("Не задан список поставщиков");
  return NormalDir(FParams.TmpDir + sup.ValueFromIndex(0));
}

void TdmeApteka::OpenInvoiceFolder() {
  TFtpWinInet& ftp = *idFTPS;
  StartTrace();
  ftp.SetFtpDirFromLogin(FParams.SupplyDir);
  ftp.Connect();
  ftp.SetCurDir(ftp.FtpDir());
}

bool TdmeApteka::LoadDataTls() {
  TLogger::LogStr("*** Загрузка c FTP, режим TLS");
  TFtpWinInet& ftp = *idFTPS;
  const std::string localDir = TlsLocalDir();
  ForceDirEx(localDir);
  ftp.SetLocalDir(localDir);
  // Only invoices travel this way; fetched with the kind switched off they
  // would wait in the working folder for ever. Nor is their mask built then:
  // a mask that cannot be built must not stop the slot's other kinds.
  const std::string mask = FParams.doSupply ? getSupplyMask() : std::string();
  TLogger::LogStrTime("   каталог : " + FParams.SupplyDir);
  TLogger::LogStr("    список масок загрузки : " + mask);
  OpenInvoiceFolder();

  int iCount = 0, iLoad = 0, iError = 0;
  std::string sInfo;
  const std::vector<std::string> masks = SplitNonEmpty(mask, '#');
  for (const std::string& m : masks) {
    TLogger::LogStrTime("   маска : " + m);
    ftp.UpdateFileList("", m);
    std::vector<std::string> names;
    for (const TFtpFile& f : *ftp.FileList())
      if (!f.IsDir) names.push_back(f.FileName);
    std::sort(names.begin(), names.end(), NameLess);
    iCount += static_cast<int>(names.size());
    for (const std::string& name : names) {
      try {
        const std::string localName = RenameFile(name, ftSupply);
        ftp.SetTmpFile(TransferTmpName(name));
        ftp.GetFile(name, localName, goDelete);
        CountRun(TRunCounter::rcFetched);
        TLogger::LogStrTime("    получен " + localName);
        ++iLoad;
      } catch (const std::exception& e) {
        ++iError;
        const std::string msg = "Ошибка загрузки файла " + name + " : " + e.what();
        TLogger::LogStrTime(msg);
        sInfo += msg + "\r";
      }
    }
  }
  TLogger::LogStrTime(sInfo + " Загружено :\r Всего файлов : " + IntToStr(iCount) + " загружено файлов :  " +
                      IntToStr(iLoad) + " ошибок : " + IntToStr(iError));
  return iError == 0 || iError < iCount;
}

void TdmeApteka::UploadDataTls() {
  TLogger::LogStr("*** Выгрузка на FTP, режим TLS");
  TLogger::LogStrTime("   каталог : " + FParams.StatusDir);
  TFtpWinInet& ftp = *idFTPS;
  int iCount = 0, iUpLoad = 0, iError = 0;
  std::string sInfo;
  try {
    // The files land in the invoice folder, whatever ran before.
    OpenInvoiceFolder();
    // Without a status folder of their own the statuses lie beside other files.
    const std::string mask = FParams.StatusDir.empty() ? "export_status_*.csv" : "*.*";
    struct TItem {
      std::string Supplier, Dir, Name;
    };
    std::vector<TItem> items;
    const TStringList& sup = *FParams.Suppliers;
    for (int i = 0; i < sup.Count(); ++i) {
      const std::string dir = NormalDir(FParams.TmpDir + sup.Name(i) + "/" + FParams.StatusDir);
      for (const std::string& name : SortedFiles(dir, mask))
        if (!MatchesMask(name, "$$$*.tmp")) items.push_back({sup.Name(i), dir, name});
    }
    iCount = static_cast<int>(items.size());
    if (items.empty()) TLogger::LogStrTime("   Нет файлов для выгрузки");
    TFtpTarget target(ftp, ftp.FtpDir());
    for (const TItem& it : items) {
      try {
        ftp.SetLocalDir(it.Dir);
        if (SendToPeer(target, it.Dir, it.Name, FParams.TrashDir, FParams.Name, it.Supplier, dkStatus) !=
            TSendResult::srWaits)
          ++iUpLoad;
      } catch (const std::exception& e) {
        if (IsSlotFailure(e)) throw;
        ++iError;
        const std::string msg = "Ошибка выгрузки файла " + it.Name + " : " + e.what();
        TLogger::LogStrTime(msg);
        sInfo += msg + "\r";
      }
    }
  } catch (const std::exception& e) {
    if (IsSlotFailure(e)) throw;
    ++iError;
    sInfo += "Ошибка выгрузки файлов  : " + std::string(e.what());
  }
  TLogger::LogStrTime(sInfo + "Выгружено :\r Всего файлов : " + IntToStr(iCount) + " выгружено файлов :  " +
                      IntToStr(iUpLoad) + " ошибок : " + IntToStr(iError));
}

}  // namespace zv
