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
#include "exchange/packet.h"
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
// which may still hold another slot's server).
//
// Every file sent carries a name the supplier has not seen yet. A file of
// that name still at the supplier's (letter case ignored, as the far side may
// not tell case apart) is one the supplier has not taken: it is never
// replaced, and the new file waits in the working folder for a later run.
// Only when it holds exactly our bytes is it our own file, sent by a run cut
// off before it filed its copy away: sending it again would be a second order.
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
  void UpLoadFiles(const std::string& localDir, const std::string& outDir);
  // A file of the supplier's folder named like one of ours.
  struct THeld {
    std::string Name;            // empty: the name is free
    std::optional<int64_t> Size;
  };
  THeld HeldAtPeer(const std::string& outDir, const std::string& name);
  // Whether the supplier's file holds exactly the bytes of our file `name`.
  bool SameAtPeer(const std::string& localDir, const std::string& outDir, const std::string& name,
                  const THeld& held);
  void SendOne(const std::string& localDir, const std::string& outDir, const std::string& name);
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
        UpLoadFiles(P.TmpDir + folder + "/" + kind + "/", sOutDir + "/" + kind);
    }
  } catch (const std::exception& e) {
    ++iError;
    sInfo += "Ошибка выгрузки файлов  : " + std::string(e.what());
  }
  sInfo += "Выгружено :\r Всего файлов : " + IntToStr(iCount) + " выгружено файлов :  " + IntToStr(iUpLoad) +
           " ошибок : " + IntToStr(iError);
  TLogger::LogStrTime(sInfo);
}

void TOutboundSender::UpLoadFiles(const std::string& localDir, const std::string& outDir) {
  TLogger::LogStrTime("   каталог : " + outDir);
  if (IsFtp()) {
    P.ftp->SetFtpDir(outDir);
    P.ftp->SetLocalDir(localDir);
  }
  std::vector<std::string> files = SortedFiles(localDir, "*.*");
  iCount += static_cast<int>(files.size());
  if (files.empty()) {
    TLogger::LogStrTime("   Нет файлов для выгрузки");
    return;
  }
  for (const std::string& name : files) {
    try {
      const THeld held = HeldAtPeer(outDir, name);
      if (!held.Name.empty() && !SameAtPeer(localDir, outDir, name, held)) {
        TLogger::LogStrTime("    файл " + name + " ждёт : файл " + held.Name + " ещё не забран поставщиком");
        continue;
      }
      if (held.Name.empty()) SendOne(localDir, outDir, name);
      TLogger::LogStrTime((held.Name.empty() ? "    выгружен " : "    выгружен ранее ") + name);
      ++iUpLoad;
      MoveFileExcept(localDir + name, P.TrashDir + name);
    } catch (const std::exception& e) {
      ++iError;
      std::string msg = "Ошибка выгрузки файла " + name + " : " + e.what();
      TLogger::LogStrTime(msg);
      sInfo += msg + "\r";
    }
  }
}

TOutboundSender::THeld TOutboundSender::HeldAtPeer(const std::string& outDir, const std::string& name) {
  if (IsFtp()) {
    P.ftp->UpdateFileList("", "*");
    for (const TFtpFile& f : *P.ftp->FileList())
      if (SameText(f.FileName, name)) return {f.FileName, f.HasSize ? std::optional<int64_t>(f.FileSize) : std::nullopt};
    return {};
  }
  for (const std::string& held : SortedFiles(outDir, "*"))
    if (SameText(held, name)) return {held, FileSize(NormalDir(outDir) + held)};
  return {};
}

bool TOutboundSender::SameAtPeer(const std::string& localDir, const std::string& outDir, const std::string& name,
                                 const THeld& held) {
  const std::string mine = ReadFileBytes(localDir + name);
  if (held.Size && *held.Size != static_cast<int64_t>(mine.size())) return false;
  if (!IsFtp()) return ReadFileBytes(NormalDir(outDir) + held.Name) == mine;
  // The supplier's copy is fetched (and left there) under the transfer
  // temporary name, which the tidying of the working folder removes should
  // the run be cut off here.
  const std::string copy = TransferTmpName(name);
  const TTempFile fetched(localDir + copy);
  P.ftp->SetTmpFile(copy);
  P.ftp->GetFile(held.Name, copy);
  return ReadFileBytes(fetched.Name()) == mine;
}

void TOutboundSender::SendOne(const std::string& localDir, const std::string& outDir, const std::string& name) {
  const std::string tmp = TransferTmpName(name);
  if (IsFtp()) {
    P.ftp->SetTmpFile(tmp);
    P.ftp->PutFile(localDir + name, name);
    return;
  }
  // Into the external folder: the supplier never sees a half-written file.
  // Only below a folder that is there: an unmounted share must not turn
  // into a local folder that swallows the orders.
  if (!DirectoryExists(P.ExtDir)) throw Exception("Внешний каталог не существует : " + P.ExtDir);
  const std::string target = NormalDir(outDir);
  ForceDirEx(target);
  CopyFileExcept(localDir + name, target + tmp);
  MoveFileExcept(target + tmp, target + name);
  CountRun(TRunCounter::rcUploaded);
}

}  // namespace

void TdmExchangeBase::UploadData() {
  TOutboundSender sender(*this);
  sender.Run();
}

}  // namespace zv
