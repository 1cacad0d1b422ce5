// Outbound direction: orders from the mailbox's OUT folder and status files
// are prepared in the working folder, then sent to the supplier.
#include <optional>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/handoff.h"
#include "exchange/packet.h"
#include "exchange/peer_send.h"
#include "exchange/slot_failure.h"
#include "exchange/workdir.h"
#include "transport/ftp.h"

namespace zv {

namespace {

// Whether a file waits where an upload sends from: the kind folders of a
// supplier's working folder and, with `beside` (statuses sent without a
// folder of their own), the supplier's folder itself.
bool WaitsToBeSent(const std::string& workDir, bool beside) {
  for (const std::string& supplier : SortedSubFolders(workDir)) {
    const std::string dir = workDir + supplier + "/";
    if (beside && !SortedFiles(dir, "*.*").empty()) return true;
    for (const std::string& kind : SortedSubFolders(dir))
      if (!SortedFiles(dir + kind + "/", "*.*").empty()) return true;
  }
  return false;
}

}  // namespace

bool TdmExchangeBase::PreparaOutData() {
  TeSysParams& P = FParams;
  // Files that could not be sent last time stay and go out with this run.
  TidyWorkDir(P.TmpDir);
  ForceDirEx(P.TrashDir);
  ForceDirEx(P.ErrorDir);
  FOutFailure.clear();
  bool result = false;
  if (P.doOrder) {
    ConvertOrder();
    result = true;
  }
  bool beside = false;
  if (P.doStatus) {
    const bool noFolder = Trim(P.StatusDir).empty();
    // Only sub-folders of the working folder are sent: status files written
    // beside them would never leave, while the export date moves on.
    if (noFolder && !SendsStatusesWithoutFolder()) {
      TLogger::LogStrTime("   Ошибка : Не указан каталог статусов в разделе " + P.Name +
                          "_Каталоги. Статусы документов не выгружены");
    } else {
      beside = noFolder;
      // Any supplier with new files is enough: orders already filed away in
      // Trash, or statuses whose export date has moved on, would otherwise
      // wait for a run that happens to have something new for the last supplier.
      // An export that cannot run for one supplier (its stored date does not
      // read) holds back no other's: theirs are sent, and the slot fails
      // afterwards with its reason. A failure of the slot itself ends it here.
      const TStringList& sup = *P.Suppliers;
      for (int i = 0; i < sup.Count(); ++i) {
        try {
          if (PrepareDocStatus(P.TmpDir + sup.Name(i) + "/")) result = true;
        } catch (const std::exception& e) {
          if (IsSlotFailure(e)) throw;
          const std::string reason = e.what();
          if (FOutFailure.find(reason) == std::string::npos)
            FOutFailure += (FOutFailure.empty() ? "" : "; ") + reason;
        }
      }
    }
  }
  // Files a cut-off or failed run left behind go now, even with nothing new.
  return result || WaitsToBeSent(P.TmpDir, beside);
}

void TdmExchangeBase::ConvertOrder() {
  TeSysParams& P = FParams;
  const std::string outDir = P.LocalDir + std::string(cOutDir);
  std::vector<std::string> files = SortedFiles(outDir, "*.ORD");
  TLogger::LogStrTime("Найдено заявок " + IntToStr(static_cast<int64_t>(files.size())));
  if (files.empty()) return;
  int converted = 0;
  for (const std::string& name : files) {
    std::vector<std::string> words = SplitNonEmpty(name, '_');
    std::string SupplierSID = words.empty() ? std::string() : words.front();
    if (ValidateSupplier(SupplierSID) == -1) {
      TLogger::LogStrTime(" ! Пропущена " + name);
      continue;
    }
    try {
      LoadXmlDoc(*P.Doc, outDir + name);
    } catch (const std::exception& e) {
      // Left in OUT (the back office may still be writing it) without
      // holding back the orders after it.
      LogDocumentFailure(name, e.what());
      continue;
    }
    if (SaveOrder(name)) {
      MoveFileExcept(outDir + name, P.TrashDir + name);
      OrderFiledAway(name);
      TLogger::LogStrTime("   Обработана " + name);
      if (!CountsSentOrders()) CountRun(TRunCounter::rcOrdersSent);
      ++converted;
    }
  }
  TLogger::LogStrTime("Всего " + IntToStr(static_cast<int64_t>(files.size())) + " пропущено/ошибок " +
                      IntToStr(static_cast<int64_t>(files.size()) - converted));
}

namespace {

// Sends the files of the slot's working folder: over FTP for an FTP slot,
// into the external folder for a folder slot (never through the FTP client,
// which may still hold another slot's server). Each file goes through
// SendToPeer, which hands it over exactly once.
class TOutboundSender {
public:
  explicit TOutboundSender(TdmExchangeBase& adapter) : A(adapter), P(adapter.Params()) {}
  void Run();

private:
  TdmExchangeBase& A;
  TeSysParams& P;
  int iCount = 0, iUpLoad = 0, iError = 0;
  std::string sInfo;

  bool IsFtp() const { return P.SourceType == stFTP; }
  // The supplier's folder at the source for a working sub-folder: named by the
  // supplier's identifier, or (status folders) by its name.
  std::string SourceFolder(const std::string& folder) const;
  void UpLoadFiles(const std::string& supplier, const std::string& kind, const std::string& localDir,
                   const std::string& outDir);
};

std::string TOutboundSender::SourceFolder(const std::string& folder) const {
  if (A.ValidateSupplier(folder) == -1 && P.Suppliers->IndexOfName(folder) >= 0) return folder;
  return A.GetOutDir(folder);
}

void TOutboundSender::Run() {
  TLogger::LogStr(IsFtp() ? "*** Выгрузка на FTP" : "*** Выгрузка в каталог : " + P.ExtDir);
  try {
    std::string base;
    if (IsFtp()) base = P.FtpDir == "/" ? std::string() : P.FtpDir;
    else base = P.ExtDir.empty() ? std::string() : P.ExtDir.substr(0, P.ExtDir.size() - 1);
    std::vector<std::string> folders = SortedSubFolders(P.TmpDir);
    for (const std::string& folder : folders) {
      TLogger::LogStrTime("Обработка поставщика : " + folder);
      std::string sOutDir = folders.size() == 1 ? base : base + "/" + SourceFolder(folder);
      for (const std::string& kind : SortedSubFolders(P.TmpDir + folder))
        UpLoadFiles(folder, kind, P.TmpDir + folder + "/" + kind + "/", sOutDir + "/" + kind);
    }
  } catch (const std::exception& e) {
    if (IsSlotFailure(e)) throw;
    ++iError;
    sInfo += "Ошибка выгрузки файлов  : " + std::string(e.what());
  }
  sInfo += "Выгружено :\r Всего файлов : " + IntToStr(iCount) + " выгружено файлов :  " + IntToStr(iUpLoad) +
           " ошибок : " + IntToStr(iError);
  TLogger::LogStrTime(sInfo);
}

void TOutboundSender::UpLoadFiles(const std::string& supplier, const std::string& kind, const std::string& localDir,
                                  const std::string& outDir) {
  TLogger::LogStrTime("   каталог : " + outDir);
  std::vector<std::string> files = SortedFiles(localDir, "*.*");
  iCount += static_cast<int>(files.size());
  if (files.empty()) {
    TLogger::LogStrTime("   Нет файлов для выгрузки");
    return;
  }
  std::optional<TFtpTarget> ftp;
  std::optional<TFolderTarget> folder;
  TPeerTarget* target = nullptr;
  if (IsFtp()) {
    P.ftp->SetLocalDir(localDir);
    target = &ftp.emplace(*P.ftp, outDir);
  } else {
    target = &folder.emplace(P.ExtDir, outDir);
  }
  const std::string_view docKind = SameText(kind, Trim(P.StatusDir)) ? dkStatus : dkOrder;
  for (const std::string& name : files) {
    try {
      if (SendToPeer(*target, localDir, name, P.TrashDir, P.Name, supplier, docKind) != TSendResult::srWaits)
        ++iUpLoad;
    } catch (const std::exception& e) {
      if (IsSlotFailure(e)) throw;
      ++iError;
      std::string msg = "Ошибка выгрузки файла " + name + " : " + e.what();
      TLogger::LogStrTime(msg);
      sInfo += msg + "\r";
    }
  }
}

}  // namespace

void TdmExchangeBase::UploadData() {
  TOutboundSender sender(*this);
  sender.Run();
}

}  // namespace zv
