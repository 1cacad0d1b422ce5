#pragma once
// The main data module: owns the objects of one run (database connection,
// the XML document, the FTP client, the eight slot records), reads the
// configuration and drives the slots.
#include <memory>
#include <set>
#include <string>

#include <pugixml.hpp>

#include "common/formats.h"
#include "exchange/sysparams.h"

namespace zv {

class TFtpWinInet;
class TIniFile;
class TJournal;

// What to mend when an FTP source refuses the login or cannot be reached:
// the mailbox's row in the database or the slot's own "Источник".
std::string FtpLoginFix(const TeSysParams& p);

class TdmZavelix {
public:
  TdmZavelix();
  ~TdmZavelix();
  TdmZavelix(const TdmZavelix&) = delete;
  TdmZavelix& operator=(const TdmZavelix&) = delete;

  // True when the executable was replaced by a newer one and must restart;
  // the database connection is closed then. Otherwise it stays open, and
  // the configuration reads through it.
  bool TryUpdateExe();
  // Runs the enabled supplier slots (or the one named by -TYPE).
  void Run();

  // Fills the eight slot records from the configuration file and the database.
  void Readparams();
  // The slot named by the command-line switch TYPE; empty when none.
  static std::string RunTypeArg();
  // Fresh slot records (InitSysParams), then Readparams.
  void ReadConfiguration();
  // Dry run (-check): Readparams changes nothing on disk (no working
  // folders, no tidying of Trash, no switch written into the configuration).
  void SetDryRun(bool v) { FDryRun = v; }
  // Writes the run state of one slot back into the configuration file.
  // Without `withProgress` the dates that mark how far the slot got are left
  // out: only the token and the order lists are written.
  void WriteParams(const TeSysParams& vParam, bool withProgress = true);
  // Writes at once how far the status export of supplier `key` got: its
  // last export time and the slot's status rows waiting for another try.
  void WriteStatusState(const TeSysParams& vParam, const std::string& key);
  // Deletes the files directly in `dir` older than `minDt`.
  static void ClearOldFile(const std::string& dir, TDateTime minDt);

  // Base working folder: <AppData>/TIV/<exe>/Tmp/
  static std::string BaseWorkDir();
  const std::string& IniFileName() const { return Fini; }
  TAParams& Slots() { return FAParams; }

private:
  TAParams FAParams;
  std::unique_ptr<TFtpWinInet> Fftp;
  std::unique_ptr<pugi::xml_document> FDoc;
  std::string Fini;
  bool FDryRun = false;
  // Trash folders already rid of old files in this reading of the configuration.
  std::set<std::string> FClearedTrash;

  // Opens the database unless it is open: one attachment serves the
  // self-update check and the configuration of a run.
  void OpenDatabase();
  bool getMailBoxParams(TeSysParams& Params);
  static void WriteStatusRetry(TIniFile& ini, const TeSysParams& vParam);
  // Moves the slot's send list of older versions ([S_Отправка]) into the
  // journal and removes it from the configuration; raises when the journal
  // fails (the slot must not post then).
  void CarryOverSendList(TJournal& journal, const TeSysParams& p);
  void ReadSlot(TIniFile& ini, TeSysParams& p, const std::string& aptekaId, int32_t predId, bool isOffice);
};

}  // namespace zv
