#include "app/zavelix.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "app/run_metrics.h"
#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/inifile.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/journal.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "exchange/workdir.h"
#include "suppliers/pharmzakaz/pz_posts.h"
#include "suppliers/slot_table.h"
#include "transport/ftp.h"
#include "transport/spreadsheet.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

bool IsOn(const TIniFile& ini, const std::string& section, const char* key, const char* word) {
  return UpperCase(ini.ReadString(section, key, "")) == word;
}

// Field `n` (1 = first) of the source value: the non-empty runs between "#".
std::string SourceField(const std::string& source, size_t n) {
  std::vector<std::string> f = SplitNonEmpty(source, '#');
  return n >= 1 && n <= f.size() ? f[n - 1] : std::string();
}

// The access token of an API source: field 3 has the form name=token, and the
// token is the second non-empty run between "=" (a token with "=" is cut there).
std::string SourceToken(const std::string& source) {
  std::vector<std::string> parts = SplitNonEmpty(SourceField(source, 3), '=');
  return parts.size() >= 2 ? parts[1] : std::string();
}

// Plain files directly in a folder; none when it cannot be listed.
int64_t CountFiles(const std::string& dir) {
  std::error_code ec;
  int64_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

// Logs why a slot does not run; the run record keeps the reason.
void LogDisabled(const std::string& slot, const std::string& line) {
  TLogger::LogStr(line);
  TRunMetrics::SlotDisabled(slot, Trim(line));
}

// A mailbox folder of the database that is missing (a share not mounted) is
// never made afresh: documents delivered into a new local copy would vanish
// from the back office's view. Only the folders below it are made.
std::string MissingMailboxRoot(const TeSysParams& p) {
  if (p.MBoxId <= 0 || p.LocalDir.empty() || DirectoryExists(p.LocalDir)) return "";
  return "Каталог почтового ящика ИД = " + IntToStr(p.MBoxId) + " " + p.LocalDir +
         " не найден (не подключён?); он не создаётся, слот не выполняется";
}

void ReadSectionInto(const TIniFile& ini, const std::string& section, TStringList& list) {
  TStringList values;
  ini.ReadSectionValues(section, values);
  for (const std::string& v : values) list.Add(v);
}

}  // namespace

std::string FtpLoginFix(const TeSysParams& p) {
  if (p.MBoxId > 0)
    return "проверьте сервер, пользователя и пароль почтового ящика ИД = " + IntToStr(p.MBoxId) +
           " в EXS_MAILBOX (FTP_LOGON, FTP_PASS, FTP_DIR)";
  return "проверьте сервер, пользователя и пароль в Источник раздела [" + p.Name + "_Параметры]";
}

TdmZavelix::TdmZavelix() {
  dmConnect = new TdmConnect();
  FDoc = xmlDocCreateRoot("PACKET", "WIN1251");
  Fftp = std::make_unique<TFtpWinInet>();
}

TdmZavelix::~TdmZavelix() {
  if (dmConnect) {
    try {
      if (dmConnect->Connect.Connected()) dmConnect->Connect.Close();
    } catch (...) {
    }
    delete dmConnect;
    dmConnect = nullptr;
  }
  FreeSysParams(FAParams);
}

namespace {
// The program's folder in the application data: <AppData>/TIV/<exe>/
std::string ProgramDataDir() { return NormalDir(CommonAppDataDir()) + "TIV/" + ExeBaseName() + "/"; }
}  // namespace

std::string TdmZavelix::BaseWorkDir() { return ProgramDataDir() + "Tmp/"; }

void TdmZavelix::ClearOldFile(const std::string& dir, TDateTime minDt) {
  if (dir.empty() || !DirectoryExists(dir)) return;
  std::error_code ec;
  std::vector<std::string> old;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    std::string path = it->path().string();
    if (CompareDateTime(FileDateTime(path), minDt) < 0) old.push_back(path);
  }
  for (const std::string& f : old) DeleteFileExcept(f);
}

void TdmZavelix::Readparams() {
  TLogger::LogStr("***Инициализация");
  FClearedTrash.clear();
  const std::string base = BaseWorkDir();
  if (!FDryRun) {
    ForceDirEx(base);
    // Files still waiting to be converted or sent survive a crashed run.
    TidyWorkDir(base);
  }

  Fini = ExeDir() + ExeBaseName() + ".ini";
  if (!FileExists(Fini)) throw Exception("Не найден файл " + Fini);
  TIniFile ini(Fini);

  OpenDatabase();
  TIBCQueryEx qrOrg(&dmConnect->Connect, &dmConnect->trRead, "qrOrg",
                    "select lpad(PRED_ID * 10000 + NODE_ID, 9, '0') as APTEKAID, PRED_ID, isOFFICE "
                    "from ORGANIZATION");
  TQueryCloser closer(qrOrg);
  qrOrg.Open();
  if (qrOrg.Eof()) throw Exception("В базе данных нет записи в таблице ORGANIZATION");
  const std::string aptekaId = qrOrg.FieldByName("APTEKAID").AsString();
  const int32_t predId = qrOrg.FieldByName("PRED_ID").AsInteger();
  const bool isOffice = !qrOrg.FieldByName("ISOFFICE").IsNull() && qrOrg.FieldByName("ISOFFICE").AsBoolean();

  try {
    for (TeSysParams& p : FAParams) ReadSlot(ini, p, aptekaId, predId, isOffice);
  } catch (...) {
    // The switches already turned off stay written, also when a later slot
    // ends the run; the failure that ended it is the one reported.
    try {
      if (ini.Modified() && !FDryRun) ini.UpdateFile();
    } catch (...) {
    }
    throw;
  }
  if (ini.Modified() && !FDryRun) ini.UpdateFile();
}

void TdmZavelix::ReadSlot(TIniFile& ini, TeSysParams& p, const std::string& aptekaId, int32_t predId,
                          bool isOffice) {
  const std::string& S = p.Name;
  const std::string sec = S + "_Параметры";
  p.AptekaID = aptekaId;
  p.PredId = predId;
  p.isOffice = isOffice;
  if (!IsOn(ini, sec, "ВКЛ", "ДА")) {
    p.Enabled = false;
    return;
  }
  p.TmpDir = BaseWorkDir() + S + "/";
  if (!FDryRun) ForceDirEx(p.TmpDir);
  p.doPrice = IsOn(ini, sec, "ПрайсЛист", "ВКЛ");
  p.doOrder = IsOn(ini, sec, "Заявка", "ВКЛ");
  p.doSupply = IsOn(ini, sec, "Накладная", "ВКЛ");
  p.doOtkaz = IsOn(ini, sec, "Отказ", "ВКЛ");
  if (isOffice) {
    p.doDic = IsOn(ini, sec, "Справочник", "ВКЛ");
  } else {
    ini.WriteString(sec, "Справочник", "Выкл");
    p.doDic = false;
  }
  p.doStatus = IsOn(ini, sec, "Статусы", "ВКЛ");
  p.Enabled = p.doOrder || p.doSupply || p.doPrice || p.doDic || p.doOtkaz || p.doStatus;
  if (!p.Enabled) TRunMetrics::SlotDisabled(S, "не включён ни один вид документов");
  p.DicInt = static_cast<int32_t>(ini.ReadInteger(sec, "ИнтервалОбработкиСправочника", 24));
  p.MBoxId = static_cast<int16_t>(ini.ReadInteger(sec, "ПочтовыйЯщик", 0));
  if (p.MBoxId == 0) {
    LogDisabled(S, "   " + S + " : Не задан почтовый ящик. ОТКЛЮЧЕНО");
    p.Enabled = false;
  }

  p.Source = ini.ReadString(sec, "Источник", "");
  std::string kind = UpperCase(SourceField(p.Source, 1));
  if (kind == "FTP") {
    p.SourceType = stFTP;
    p.FtpHost = SourceField(p.Source, 2);
  } else if (kind == "API") {
    p.SourceType = stAPI;
    p.url = SourceField(p.Source, 2);
    p.Token = SourceToken(p.Source);
  } else {
    p.SourceType = stDir;
    p.ExtDir = NormalDir(Trim(p.Source));
  }

  const std::string dirs = S + "_Каталоги";
  p.OrderDir = ini.ReadString(dirs, "Заявка", "");
  p.SupplyDir = ini.ReadString(dirs, "Накладная", "");
  p.PriceDir = ini.ReadString(dirs, "ПрайсЛист", "");
  p.OtkazDir = ini.ReadString(dirs, "Отказ", "");
  p.DicDir = ini.ReadString(dirs, "Справочник", "");
  p.StatusDir = ini.ReadString(dirs, "Статусы", "");

  if (ini.SectionExists(S + "_АвтоДозаказы")) ReadSectionInto(ini, S + "_АвтоДозаказы", *p.AutoOrderList);
  if (ini.SectionExists(S + "_Заказы")) ReadSectionInto(ini, S + "_Заказы", *p.OrderList);

  ReadSectionInto(ini, S + "_Поставщики", *p.Suppliers);
  if (p.Suppliers->Empty()) {
    LogDisabled(S, "   " + S + " : Не задан список поставщиков. ОТКЛЮЧЕНО");
    p.Enabled = false;
  }
  ReadSectionInto(ini, S + "_ДатаПрайсЛиста", *p.PriceLastDT);
  ReadSectionInto(ini, S + "_ДатаВыгрузкиСтатусов", *p.StatusLastDT);
  ReadSectionInto(ini, S + "_ПовторСтатусов", *p.StatusRetry);
  ReadSectionInto(ini, S + "_ДатаЗагрузкиСправочника", *p.DicLastDT);

  p.UseExtCodeInFileMask = UpperCase(ini.ReadString(sec, "ВнешнийКодВМаске", "НЕТ")) == "ДА";
  p.TlsCaFile = ini.ReadString(sec, "СертификатыУЦ", "");
  p.TlsVerify = UpperCase(ini.ReadString(sec, "ПроверкаСертификата", "ДА")) != "НЕТ";
  p.TlsProtectData = UpperCase(ini.ReadString(sec, "ЗащитаДанных", "ДА")) != "НЕТ";
  p.plInterval = static_cast<int32_t>(std::max<long long>(ini.ReadInteger(sec, "ПрайсЛистИнт", 1), 1));
  p.HttpTimeoutSec = static_cast<int32_t>(std::clamp<long long>(ini.ReadInteger(sec, "ВремяОжидания", 600), 1, 86400));
  p.StatusRetryRuns = static_cast<int32_t>(
      std::clamp<long long>(ini.ReadInteger(sec, "ПопытокВыгрузкиСтатуса", p.StatusRetryRuns), 1, INT32_MAX));

  const std::string today = DateToStr(Today());
  for (int i = 0; i < p.Suppliers->Count(); ++i) {
    const std::string n = p.Suppliers->Name(i);
    for (TStringList* dates : {p.PriceLastDT.get(), p.StatusLastDT.get(), p.DicLastDT.get()}) {
      if (dates->IndexOfName(n) < 0 || dates->Value(n).empty()) dates->SetValue(n, today);
    }
    // A status time that cannot be read stays as it is: taken for today it
    // would lose every status change since the real last export. The
    // export refuses it and the value is kept for the operator to mend.
    if (std::optional<TDateTime> status = TryStrToDateTime(p.StatusLastDT->Value(n)))
      p.StatusLastDT->SetValue(n, DateTimeToStr(IncSecond(*status, -1)));
  }
  if (p.Enabled)
    for (const TStoredDate& d : UnreadableStoredDates(p))
      TLogger::LogStr("   " + S + " : ВНИМАНИЕ! Сохранённая дата не читается : " + d.Text());

  ReadSectionInto(ini, S + "_Отделы", *p.Deps);
  if (p.Enabled) p.Enabled = getMailBoxParams(p);

  if (!p.LocalDir.empty()) {
    p.TrashDir = p.LocalDir + "Trash/";
    p.ErrorDir = p.LocalDir + "ERR/";
  }
  if (FDryRun) return;
  TLogger::LogStr("  " + S + " : Очистка TRASH");
  // Slots of one mailbox share its Trash, which holds a month of files: one
  // pass a run finds every file that is too old.
  if (FClearedTrash.insert(p.TrashDir).second) ClearOldFile(p.TrashDir, IncDay(Now(), -cOldDays));
}

void TdmZavelix::OpenDatabase() {
  // Attaching starts the embedded engine's work for the database (its file,
  // locks and threads) anew each time: once per run is enough.
  if (!dmConnect->Connect.Connected()) dmConnect->OpenDB();
}

bool TdmZavelix::getMailBoxParams(TeSysParams& p) {
  if (p.MBoxId <= 0) {
    p.FtpUser = SourceField(p.Source, 3);
    p.FtpPassword = SourceField(p.Source, 4);
    p.FtpDir = SourceField(p.Source, 5);
    // The slot's own folder beside the base working folder.
    p.LocalDir = ProgramDataDir() + p.Name + "/";
  } else {
    TIBCQueryEx qrMailBox(&dmConnect->Connect, &dmConnect->trRead, "qrMailBox",
                          "select EM.DIR, EM.FTP_SRV, EM.FTP_LOGON, EM.FTP_PASS, EM.FTP_DIR, EM.NO_ZIP "
                          "from EXS_MAILBOX EM where EM.MBOX_ID = :MBOX_ID");
    TQueryCloser closer(qrMailBox);
    qrMailBox.ParamByName("MBOX_ID").SetInteger(p.MBoxId);
    qrMailBox.Open();
    bool found = !qrMailBox.Eof();
    if (found) {
      p.FtpUser = qrMailBox.FieldByName("FTP_LOGON").AsString();
      p.FtpPassword = qrMailBox.FieldByName("FTP_PASS").AsString();
      p.FtpDir = qrMailBox.FieldByName("FTP_DIR").AsString();
    }
    TField* noZip = found ? &qrMailBox.FieldByName("NO_ZIP") : nullptr;
    if (!noZip || noZip->IsNull() || !noZip->AsBoolean()) {
      LogDisabled(p.Name, "   Необходимо в параметрах почтового ящика указать \"Не зиповать\". ОТКЛЮЧЕНО");
      return false;
    }
    p.LocalDir = NormalDir(qrMailBox.FieldByName("DIR").AsString());
  }
  if (p.FtpDir.empty()) p.FtpDir = "/";
  // Without a mailbox folder the packets would land in whatever folder the
  // program was started from.
  if (p.FtpHost.empty() && p.LocalDir.empty()) {
    LogDisabled(p.Name, "   Не указан каталог почтового ящика ИД = " + IntToStr(p.MBoxId) + ". ОТКЛЮЧЕНО");
    return false;
  }
  if (p.FtpHost.empty() || (!p.FtpUser.empty() && !p.LocalDir.empty())) return true;
  if (p.MBoxId == -1)
    LogDisabled(p.Name, "   Не указаны параметры FTP. ОТКЛЮЧЕНО");
  else
    LogDisabled(p.Name, "   Не указаны параметры для почтового ящика ИД = " + IntToStr(p.MBoxId) + ". ОТКЛЮЧЕНО");
  return false;
}

std::string TdmZavelix::RunTypeArg() {
  if (int i = FindCmdLineSwitchN("TYPE"); i > 0) {
    std::string v = ParamStr(i + 1);
    if (!v.empty() && v[0] != '-' && v[0] != '/') return v;
  }
  return "";
}

void TdmZavelix::ReadConfiguration() {
  InitSysParams(FAParams, FDoc.get(), Fftp.get());
  Readparams();
}

void TdmZavelix::Run() {
  // A run killed during a conversion leaves the office's folder behind
  // (about half a megabyte each), and nothing else would ever remove it.
  if (const int removed = RemoveOrphanOfficeDirs(); removed > 0)
    TLogger::LogStr("Удалено временных каталогов LibreOffice прерванных запусков : " + IntToStr(removed));
  ReadConfiguration();
  // Every handoff of the run is recorded; without the journal none may happen.
  TJournal journal(InstallationJournalFile());
  TRunJournalScope journalScope(&journal);

  const std::string mRunType = RunTypeArg();
  if (!mRunType.empty()) TLogger::LogStr("***Запуск из коммандной строки : " + mRunType);

  for (int i = 0; i < eSysCount; ++i) {
    TeSysParams& p = FAParams[i];
    if (!p.Enabled) {
      TRunMetrics::SlotDisabled(p.Name, cSlotNotSwitchedOn);
      continue;
    }
    if (!mRunType.empty() && mRunType != p.Name) {
      TRunMetrics::SlotSkipped(p.Name, "-TYPE " + mRunType);
      continue;
    }
    TLogger::LogStr("  Обработка " + p.Name);
    if (p.url.empty())
      TLogger::LogStr(std::string("     Использовать в маске имени файла Внешний код отдела = ") +
                      (p.UseExtCodeInFileMask ? "Да" : "Нет"));
    TRunMetrics::SlotStarted(p.Name);
    // What an API slot's peer holds is kept as soon as it changes: a kill
    // or a power cut later in the run must not lose it.
    if (p.SourceType == stAPI) p.KeepPeerState = [this](const TeSysParams& s) { WriteParams(s, false); };
    // Status files waiting in the working folder go out with a later run
    // whatever happens to this one: how far the export got is kept at once.
    p.KeepStatusState = [this](const TeSysParams& s, const std::string& key) { WriteStatusState(s, key); };
    std::string res = MissingMailboxRoot(p);
    try {
      if (res.empty()) CarryOverSendList(journal, p);
    } catch (const std::exception& e) {
      res = e.what();
    }
    if (res.empty()) res = TdmExchangeBase::DoConvert(AdapterOfSlot(i), p);
    // The FTP client's words name the call that failed, not what to mend.
    if (p.SourceType == stFTP && res.find("Error in InternetConnect ") != std::string::npos)
      res += "; " + FtpLoginFix(p);
    TRunMetrics::SlotEnded(p.Name, res);
    if (res.empty()) {
      WriteParams(p);
      continue;
    }
    TLogger::LogStr("  ВНИМАНИЕ! ОШИБКА : " + res);
    // An API slot records its peer's state here: a token the marketplace
    // issued and the orders it placed or settled stay true whatever failed
    // after them, so they are kept. The dates are not, so the failed steps
    // run again next time.
    if (p.SourceType != stAPI) continue;
    try {
      WriteParams(p, false);
    } catch (const std::exception& e) {
      // No worse than not writing at all: the file stays as it was, the run goes on.
      TLogger::LogStr("  ВНИМАНИЕ! ОШИБКА : " + std::string(e.what()));
    }
  }
  // What lies in ERR waits for the operator whatever this run did.
  for (const TeSysParams& p : FAParams)
    if (p.Enabled && !p.ErrorDir.empty()) TRunMetrics::SetInErr(p.Name, CountFiles(p.ErrorDir));
  try {
    journal.Trim(JournalKeepDays());
  } catch (const std::exception& e) {
    TLogger::LogStr("  ВНИМАНИЕ! ОШИБКА : " + std::string(e.what()));
  }
}

void TdmZavelix::CarryOverSendList(TJournal& journal, const TeSysParams& p) {
  const std::string section = p.Name + "_Отправка";
  TIniFile ini(Fini);
  if (!ini.SectionExists(section)) return;
  // Left in place while the mailbox is out of reach: nothing posts from it then.
  if (!zv::CarryOverSendList(journal, p, ini.ReadAllSectionValues(section))) return;
  ini.EraseSection(section);
  try {
    ini.UpdateFile();
    TLogger::LogStr("  " + p.Name + " : раздел [" + section + "] перенесён в журнал передач и удалён из " + Fini);
  } catch (const std::exception& e) {
    // The journal holds every entry now; the next run removes the section.
    TLogger::LogStr("  ВНИМАНИЕ! ОШИБКА : " + std::string(e.what()));
  }
}

void TdmZavelix::WriteStatusRetry(TIniFile& ini, const TeSysParams& vParam) {
  const std::string section = vParam.Name + "_ПовторСтатусов";
  ClearIniSection(ini, section);
  const TStringList& list = *vParam.StatusRetry;
  for (int i = 0; i < list.Count(); ++i) ini.WriteString(section, list.Name(i), list.ValueFromIndex(i));
}

void TdmZavelix::WriteStatusState(const TeSysParams& vParam, const std::string& key) {
  TIniFile ini(Fini);
  // Only this supplier's time: the others still hold what was read, which
  // is not what the file says.
  ini.WriteString(vParam.Name + "_ДатаВыгрузкиСтатусов", key, vParam.StatusLastDT->Value(key));
  WriteStatusRetry(ini, vParam);
  if (ini.Modified()) ini.UpdateFile();
}

void TdmZavelix::WriteParams(const TeSysParams& vParam, bool withProgress) {
  TIniFile ini(Fini);
  const std::string& S = vParam.Name;
  auto writeAll = [&](const TStringList& list, const std::string& section) {
    for (int i = 0; i < list.Count(); ++i) ini.WriteString(section, list.Name(i), list.ValueFromIndex(i));
  };
  if (withProgress) {
    if (vParam.doDic) writeAll(*vParam.DicLastDT, S + "_ДатаЗагрузкиСправочника");
    if (vParam.doStatus) {
      writeAll(*vParam.StatusLastDT, S + "_ДатаВыгрузкиСтатусов");
      WriteStatusRetry(ini, vParam);
    }
    if (vParam.doPrice) writeAll(*vParam.PriceLastDT, S + "_ДатаПрайсЛиста");
  }
  if (vParam.SourceType == stAPI) {
    // Compared with the token as it was read, so that an unchanged token
    // leaves the key alone.
    // An empty token (a refresh answered without one) would end every later run.
    if (!vParam.Token.empty() && SourceToken(vParam.Source) != vParam.Token)
      ini.WriteString(S + "_Параметры", "Источник", "API#" + vParam.url + "#Токен=" + vParam.Token);
  }
  auto writeOrders = [&](const TStringList& list, const std::string& section) {
    ClearIniSection(ini, section);
    for (const std::string& entry : list) {
      std::vector<std::string> parts = SplitFields(entry, '=');
      ini.WriteString(section, parts[0], parts.size() > 1 ? parts[1] : std::string());
    }
  };
  writeOrders(*vParam.AutoOrderList, S + "_АвтоДозаказы");
  writeOrders(*vParam.OrderList, S + "_Заказы");
  if (ini.Modified()) ini.UpdateFile();
}

}  // namespace zv
