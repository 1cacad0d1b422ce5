/*
 * Hands one local file to a supplier through a TPeerTarget: TFtpTarget works through an FTP client
 * and sets the client's folder before each file call, while TFolderTarget writes into a local
 * folder and renames without replacing. When the run has a journal, SendToPeer records each send
 * in steps: an intent before the upload, "whole" once the temporary copy at the target has the
 * local file's size, and done after the rename. A send left at intent or whole is settled first by
 * Resolve, which looks for the temporary name at the target. After a send, or one found done
 * before, FileAway moves the local file into the trash folder and closes its journal document.
 */
#include "exchange/peer_send.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/contenthash.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/workdir.h"
#include "transport/ftp.h"

namespace zv {

namespace fs = std::filesystem;

// --- FTP ---------------------------------------------------------------------------------------

TFtpTarget::TFtpTarget(TFtpWinInet& ftp, std::string dir) : FFtp(ftp), FDir(std::move(dir)) {}

std::string TFtpTarget::Where() const {
  std::string dir = FDir;
  while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return "ftp://" + FFtp.Host() + ":" + std::to_string(FFtp.Port()) + "/" + dir + (dir.empty() ? "" : "/");
}

void TFtpTarget::Enter() {
  // A folder taken from the login folder stays as the client holds it.
  if (FFtp.FtpDir() != FDir) FFtp.SetFtpDir(FDir);
}

std::optional<TPeerTarget::TFile> TFtpTarget::Find(const std::string& name) {
  Enter();
  // The whole folder is listed each time and matched with SameText, so case is ignored;
  // directories are skipped, and a size the listing lacks comes back empty.
  FFtp.UpdateFileList("", "*");
  for (const TFtpFile& f : *FFtp.FileList())
    if (!f.IsDir && SameText(f.FileName, name))
      return TFile{f.FileName, f.HasSize ? std::optional<int64_t>(f.FileSize) : std::nullopt};
  return std::nullopt;
}

void TFtpTarget::Store(const std::string& localFile, const std::string& tmp) {
  Enter();
  FFtp.StoreFile(localFile, tmp);
}

void TFtpTarget::Rename(const std::string& tmp, const std::string& name) {
  Enter();
  FFtp.RenameRemoteFile(tmp, name);
}

void TFtpTarget::Remove(const std::string& name) {
  Enter();
  FFtp.DeleteRemoteFile(name);
}

void TFtpTarget::Reconnect() {
  FFtp.Disconnect();
  FFtp.Connect();
}

// --- Folder ------------------------------------------------------------------------------------

TFolderTarget::TFolderTarget(std::string root, std::string dir) : FRoot(std::move(root)), FDir(NormalDir(dir)) {}

std::optional<TPeerTarget::TFile> TFolderTarget::Find(const std::string& name) {
  std::error_code ec;
  // A folder not made yet simply has no files; when the check itself fails, the listing is still
  // tried, and its error raises below rather than reading as a free name.
  if (!fs::exists(FDir, ec) && !ec) return std::nullopt;  // made when the first file goes
  fs::directory_iterator it(FDir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (!SameText(n, name)) continue;
    // A negative FileSize means no size is known, which SendToPeer treats as a copy that did not
    // arrive whole.
    const int64_t size = FileSize(FDir + n);
    return TFile{n, size >= 0 ? std::optional<int64_t>(size) : std::nullopt};
  }
  if (ec) throw Exception("Каталог поставщика " + FDir + " не читается : " + ec.message());
  return std::nullopt;
}

void TFolderTarget::Store(const std::string& localFile, const std::string& tmp) {
  if (!DirectoryExists(FRoot)) throw Exception("Внешний каталог не существует : " + FRoot);
  ForceDirEx(FDir);
  // Written straight under our temporary name, never under a second one of
  // its own: a cut-off copy leaves only a name the next send knows and removes.
  const std::string to = FDir + tmp;
  if (const int err = WriteFileFlushed(to, ReadFileBytes(localFile)))
    throw Exception("Ошибка копирования файла " + localFile + " в " + to + ".\r\n" + LastErrorMessage(err));
}

void TFolderTarget::Rename(const std::string& tmp, const std::string& name) {
  const std::string from = FDir + tmp, to = FDir + name;
  // The supplier's file of that name, should one have come since we looked,
  // is never replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // errno is saved at once because the calls below may change it.
    int err = errno;
    // The renameat2 flag is unsupported here; link fails with EEXIST when the name is taken, so
    // this path never replaces either, and once linked the temporary name is dropped.
    if (err == EINVAL || err == ENOSYS) {
      // A file system without it (some network shares): a link cannot replace either.
      if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        err = 0;
      } else {
        err = errno;
      }
    }
    if (err != 0)
      throw Exception("Ошибка переименования файла " + from + " в " + to + ":\r\n" + LastErrorMessage(err) + ".");
  }
  // The folder is flushed so the rename itself is on disk before the send is recorded as done.
  FlushFolderOf(to);
  CountRun(TRunCounter::rcUploaded);
}

void TFolderTarget::Remove(const std::string& name) {
  // A name already gone counts as removed; any other unlink error goes to DeleteFileExcept.
  if (::unlink((FDir + name).c_str()) != 0 && errno != ENOENT) DeleteFileExcept(FDir + name);
}

// --- Sending -----------------------------------------------------------------------------------

namespace {

// Decides a send a cut-off run (or a lost answer) left without an outcome.
// Returns the state it now has.
std::string_view Resolve(TJournal& journal, TPeerTarget& target, const THandoffRecord& h) {
  // A temporary copy still present means the rename never happened, whatever state was recorded;
  // it is removed so the file goes again.
  if (target.Find(h.Tmp)) {
    target.Remove(h.Tmp);
    journal.SetState(h.Id, hsUndone, "временный файл остался у получателя: переименование не состоялось");
    return hsUndone;
  }
  // No temporary copy and a whole copy recorded: the rename went through, even if the supplier has
  // since taken the file.
  if (h.State == hsWhole) {
    journal.SetState(h.Id, hsDone, "целая копия переименована у получателя");
    return hsDone;
  }
  journal.SetState(h.Id, hsUndone, "копия не дошла до получателя целой");
  return hsUndone;
}

void FileAway(const std::string& localDir, const std::string& name, const std::string& trashDir, TJournal* journal,
              int64_t doc) {
  ForceDirEx(trashDir);
  MoveFileExcept(localDir + name, trashDir + name);
  if (journal && doc) journal->CloseDocument(doc, "источник убран");
}

}  // namespace

TSendResult SendToPeer(TPeerTarget& target, const std::string& localDir, const std::string& name,
                       const std::string& trashDir, std::string_view slot, std::string_view supplier,
                       std::string_view kind) {
  TJournal* journal = RunJournal();
  const std::string local = localDir + name;
  // Size and hash are taken before anything else; the size is later compared with the copy at the
  // target.
  const TFileDigest digest = FileDigest(local);
  const std::string where = target.Where();
  int64_t doc = 0;
  if (journal) {
    doc = journal->Document(slot, supplier, kind, name, digest.Size, digest.Hash, "подготовлен к отправке",
                            localDir);
    if (auto last = journal->LastHandoff(doc, hkPeer)) {
      std::string_view state = last->State;
      // Resolve is asked only when the last send stopped midway; a done state skips the upload
      // entirely.
      if (state == hsIntent || state == hsWhole) state = Resolve(*journal, target, *last);
      if (state == hsDone) {
        TLogger::LogStrTime("    выгружен ранее " + name);
        FileAway(localDir, name, trashDir, journal, doc);
        return TSendResult::srSentBefore;
      }
    }
  }
  // A file of that name still at the target, case ignored, means the supplier has not taken an
  // earlier one; no intent is recorded.
  if (const auto held = target.Find(name)) {
    TLogger::LogStrTime("    файл " + name + " ждёт : файл " + held->Name + " ещё не забран поставщиком");
    return TSendResult::srWaits;
  }
  const std::string tmp = TransferTmpName(name);
  const int64_t handoff =
      journal ? journal->Intent(doc, slot, hkPeer, where, name, tmp, digest.Size, digest.Hash) : 0;
  auto undone = [&](const std::string& why) {
    if (handoff) journal->SetState(handoff, hsUndone, why);
  };
  try {
    target.Store(local, tmp);
  } catch (const std::exception& e) {
    undone(e.what());
    // An error while removing the partial copy is swallowed, so it is the Store error that is
    // rethrown.
    try {
      target.Remove(tmp);
    } catch (const std::exception&) {
      // Removed on the next run that sends here.
    }
    throw;
  }
  // A server may keep part of a file and still report success.
  const auto arrived = target.Find(tmp);
  // With 1000 local bytes and 600 listed, the reason reads "у получателя 600 байт из 1000"; an
  // unknown size shows "?".
  if (!arrived || !arrived->Size || *arrived->Size != digest.Size) {
    const std::string why = "у получателя " + (arrived && arrived->Size ? std::to_string(*arrived->Size) : "?") +
                            " байт из " + std::to_string(digest.Size);
    undone(why);
    target.Remove(tmp);
    throw Exception("Файл " + name + " дошёл до получателя не целиком (" + why + "), будет отправлен снова");
  }
  // Whole is recorded before the rename, so a run cut off after it resolves the send as done.
  if (handoff) journal->SetState(handoff, hsWhole);
  bool renamedUnanswered = false;  // found renamed by looking again, already recorded so
  try {
    target.Rename(tmp, name);
  } catch (const std::exception& e) {
    // The answer may be lost after the rename was done: look again.
    if (!handoff) throw;
    std::string_view state;
    renamedUnanswered = true;
    try {
      target.Reconnect();
      // Resolve records the state itself, which is why renamedUnanswered skips the second
      // SetState; if reconnecting or resolving fails, the record stays at whole and the rename
      // error is raised anew.
      state = Resolve(*journal, target, *journal->FindHandoff(handoff));
    } catch (const std::exception&) {
      // Decided on the next run.
      throw Exception(std::string(e.what()));
    }
    // An undone state rethrows the rename error; Resolve has already removed the temporary copy.
    if (state != hsDone) throw;
  }
  if (handoff && !renamedUnanswered) journal->SetState(handoff, hsDone);
  TLogger::LogStrTime("    выгружен " + name);
  FileAway(localDir, name, trashDir, journal, doc);
  return TSendResult::srSent;
}

}  // namespace zv
