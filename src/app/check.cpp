#include "app/check.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/operator_cmd.h"
#include "app/run_metrics.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/inifile.h"
#include "common/logger.h"
#include "common/passcrypt.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "exchange/journal.h"
#include "suppliers/eapteka/eapteka.h"
#include "suppliers/pharmzakaz/pz_posts.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "suppliers/pharmzakaz/pz_json.h"
#include "transport/ftp.h"
#include "transport/spreadsheet.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

constexpr int cCheckFtpTimeout = 30;

// Whether a folder exists and the program may create, rename and delete
// files in it. Only asks the system; nothing is written.
void RequireWritableDir(const std::string& dir) {
  if (!DirectoryExists(dir)) throw Exception("каталог не найден");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) throw Exception("нет права записи в каталог : " + LastErrorMessage());
}

// Whether a file can be opened for reading; the system's reason otherwise.
void RequireReadableFile(const std::string& path) {
  if (!FileExists(path)) throw Exception("Не найден файл " + path);
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw Exception("файл не читается : " + LastErrorMessage(errno));
}

// Whether a folder can be listed.
void RequireListableDir(const std::string& dir) {
  if (!DirectoryExists(dir)) throw Exception("каталог не найден");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw Exception("каталог не читается : " + ec.message());
}

// A folder the program creates when it needs it: it exists and is writable,
// or its nearest existing parent is.
void RequireCreatableDir(const std::string& dir) {
  fs::path p = fs::path(dir);
  while (!p.empty() && !fs::exists(p)) p = p.parent_path();
  if (p.empty() || !fs::is_directory(p)) throw Exception("каталог не может быть создан");
  if (::access(p.c_str(), W_OK | X_OK) != 0)
    throw Exception("нет права записи в каталог " + p.string() + " : " + LastErrorMessage());
}

// Folder parts joined by "/", empty parts left out.
std::string JoinPath(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part[0] == '/' && !out.empty() ? part.substr(1) : part;
  }
  return out;
}

// The inbound document kinds a slot fetches, with their folder names.
std::vector<std::string> InboundKindDirs(const TeSysParams& p) {
  std::vector<std::string> dirs;
  if (p.doSupply) dirs.push_back(p.SupplyDir);
  if (p.doPrice) dirs.push_back(p.PriceDir);
  if (p.doOtkaz) dirs.push_back(p.OtkazDir);
  if (p.doDic) dirs.push_back(p.DicDir);
  return dirs;
}

// The supplier folders at the source: none of their own with one supplier.
std::vector<std::string> SupplierDirs(const TeSysParams& p) {
  if (p.Suppliers->Count() == 1) return {""};
  std::vector<std::string> out;
  for (int i = 0; i < p.Suppliers->Count(); ++i) out.push_back(p.Suppliers->Name(i));
  return out;
}

std::string OctalMode(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Whether a value of "Источник" carries a password or a token.
bool SourceHoldsSecret(const std::string& source) {
  std::vector<std::string> f = SplitNonEmpty(source, '#');
  if (f.empty()) return false;
  const std::string kind = UpperCase(f[0]);
  return (kind == "FTP" && f.size() >= 4) || (kind == "API" && f.size() >= 3);
}

class TChecker {
public:
  int Run();
  // --json: the checks as one JSON document at the end instead of lines.
  bool Json = false;
  // A failure that stopped the checking.
  void Stopped(const std::string& why) {
    if (Json) {
      FReport["stopped"] = why;
      Print();
      return;
    }
    const std::string line = "  Ошибка проверки : " + why + "\n";
    std::fputs(line.c_str(), stdout);
    std::fputs(line.c_str(), stderr);
  }

private:
  int FCount = 0;
  int FFailed = 0;
  nlohmann::json FReport = {{"checks", nlohmann::json::array()}, {"warnings", nlohmann::json::array()}};

  void Line(const std::string& text) {
    if (!Json) {
      std::fputs((text + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    TLogger::LogStr(text);
  }
  void Result(const std::string& subject, const std::string& error) {
    ++FCount;
    if (!error.empty()) ++FFailed;
    FReport["checks"].push_back({{"subject", subject}, {"ok", error.empty()}, {"error", error}});
    Line("  " + subject + " : " + (error.empty() ? std::string("ОК") : error));
    if (!error.empty()) std::fputs(("  " + subject + " : " + error + "\n").c_str(), stderr);
  }
  void Warn(const std::string& text) {
    FReport["warnings"].push_back(text);
    Line("  ВНИМАНИЕ! " + text);
  }
  void Print() {
    FReport["installation"] = ExeFullName();
    FReport["count"] = FCount;
    FReport["errors"] = FFailed;
    std::fputs((FReport.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  // The closing line; the exit code: 0 when every check passed.
  int Finish() {
    Line("Проверка завершена : проверок " + IntToStr(FCount) + ", ошибок " + IntToStr(FFailed));
    if (Json) Print();
    return FFailed == 0 ? 0 : 1;
  }
  // One check: "ОК" when `f` returns, its message when it raises.
  // A message of several lines (a database error) is shown as one, and
  // `fix` (the key to mend) follows it.
  bool Check(const std::string& subject, const std::function<void()>& f, const std::string& fix = "") {
    std::string error;
    try {
      f();
    } catch (const std::exception& e) {
      error = OneLine(e.what());
      if (error.empty()) error = ExceptionClassName(e);
      if (!fix.empty()) error += "; " + fix;
    }
    Result(subject, error);
    return error.empty();
  }

  void CheckSettingsFile(const std::string& path, bool holdsSecret);
  void CheckLogAndMetrics();
  void CheckSlot(const TeSysParams& p);
  void CheckFolderSource(const TeSysParams& p);
  void CheckFtpSource(const TeSysParams& p, const std::string& password);
  void CheckApiSource(const TeSysParams& p);
  void CheckTools(const TeSysParams& p);
  void CheckMasks(const TeSysParams& p);
  // Every post or refusal held for the operator is one failed check.
  void CheckHeld(const TeSysParams& p);
};

// RAR and ZIP archives are read through libarchive, linked into the program;
// the check asks it for both formats.
void RequireArchiveFormats() {
  struct archive* a = archive_read_new();
  if (!a) throw Exception("библиотека архивов не отвечает");
  const bool ok = archive_read_support_format_rar(a) == ARCHIVE_OK && archive_read_support_format_zip(a) == ARCHIVE_OK;
  archive_read_free(a);
  if (!ok) throw Exception("библиотека архивов не читает RAR и ZIP");
}

void TChecker::CheckSettingsFile(const std::string& path, bool holdsSecret) {
  struct stat st {};
  if (!holdsSecret || ::stat(path.c_str(), &st) != 0) return;
  if (st.st_mode & S_IROTH)
    Warn("файл " + path + " хранит пароль или ключ и доступен для чтения всем пользователям (права " +
         OctalMode(st.st_mode) + "); достаточно chmod 640");
}

void TChecker::CheckLogAndMetrics() {
  const std::string logDir = TLogger::GetLogDir();
  Check("Каталог журнала " + logDir, [&] {
    RequireCreatableDir(logDir);
    const std::string file = TLogger::GetLogFile();
    if (TLogger::WriteError() != 0 || (FileExists(file) && ::access(file.c_str(), W_OK) != 0))
      throw Exception("журнал " + file + " не записывается : " +
                      LastErrorMessage(TLogger::WriteError() != 0 ? TLogger::WriteError() : EACCES));
  }, "проверьте владельца каталога и [Log] LogRootDir, [Paths] AppData");
  const std::string metrics = TRunMetrics::TextFilePath();
  if (metrics.empty()) return;
  const std::string dir = ExtractFilePath(metrics);
  Check("Файл метрик " + metrics, [&] {
    // Written under a temporary name beside it, then renamed.
    RequireWritableDir(dir);
    // Node exporter reads it under a user of its own.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
      throw Exception("каталог " + dir + " закрыт для других пользователей (права " + OctalMode(st.st_mode) +
                      "), node exporter файл не прочтёт");
    if (::stat(metrics.c_str(), &st) == 0 && !(st.st_mode & S_IROTH))
      throw Exception("файл недоступен для чтения другим пользователям (права " + OctalMode(st.st_mode) +
                      "), node exporter его не прочтёт");
  }, "проверьте [Metrics] TextFile");
}

int TChecker::Run() {
  Line("Проверка установки " + ExeFullName());
  const std::string tivDb = ExeDir() + std::string(cPassKeyFile);
  const std::string config = ExeDir() + ExeBaseName() + ".ini";
  // Without a readable TivDB.ini a run takes the defaults of every key.
  if (!Check("Файл установки " + tivDb, [&] { RequireReadableFile(tivDb); }) ||
      !Check("Конфигурация " + config, [&] { RequireReadableFile(config); })) {
    return Finish();
  }
  CheckLogAndMetrics();
  {
    TIniFile ini(tivDb);
    CheckSettingsFile(tivDb, !ini.ReadString("Db", "Password", "").empty() ||
                                 !ini.ReadString(cPassKeySection, cPassKeyIdent, "").empty());
    TIniFile cfg(config);
    bool secret = false;
    for (const std::string& sec : cfg.ReadSections())
      if (EndsText("_Параметры", sec)) secret = secret || SourceHoldsSecret(cfg.ReadString(sec, "Источник", ""));
    CheckSettingsFile(config, secret);
  }

  TdmZavelix dm;
  dm.SetDryRun(true);
  if (!Check("База данных", [] { dmConnect->OpenDB(); },
             "проверьте [Db] Path (и Server, Port, User, Password) в " + tivDb) ||
      !Check("Чтение конфигурации", [&] { dm.ReadConfiguration(); })) {
    return Finish();
  }
  Check("Рабочий каталог " + TdmZavelix::BaseWorkDir(), [] { RequireCreatableDir(TdmZavelix::BaseWorkDir()); });

  const std::string only = TdmZavelix::RunTypeArg();
  bool found = only.empty();
  for (int i = 0; i < eSysCount; ++i) {
    const TeSysParams& p = dm.Slots()[i];
    if (!only.empty() && only != p.Name) continue;
    found = true;
    if (p.Enabled) {
      CheckSlot(p);
      continue;
    }
    // Switched on but left out while reading: the reason is the check's result.
    const TSlotRecord& r = TRunMetrics::Record().Slots[i];
    if (r.Outcome == TSlotOutcome::soDisabled)
      Result(p.Name, "ОТКЛЮЧЕН : " + r.Message);
    else if (!only.empty())
      Result(p.Name, "слот не включён (нет ВКЛ=ДА)");
  }
  if (!found) Result("Слот " + only, "нет такого слота");
  if (only.empty()) {
    bool any = false;
    for (int i = 0; i < eSysCount; ++i)
      any = any || dm.Slots()[i].Enabled || TRunMetrics::Record().Slots[i].Outcome == TSlotOutcome::soDisabled;
    if (!any) Result("Слоты", "ни один слот не включён; включите слот ключом ВКЛ=ДА в [S_Параметры] файла " + config);
  }
  return Finish();
}

void TChecker::CheckSlot(const TeSysParams& p) {
  const std::string& S = p.Name;
  Line(" " + S);
  if (!p.LocalDir.empty()) {
    Check(S + " : почтовый ящик " + p.LocalDir, [&] { RequireWritableDir(p.LocalDir); });
    // The program makes IN, ERR and Trash when they are missing; those there must take files.
    for (const std::string& sub : {std::string(cInDir), std::string(cOutDir), std::string("ERR/"), std::string("Trash/")})
      if (DirectoryExists(p.LocalDir + sub))
        Check(S + " : каталог " + p.LocalDir + sub, [&] { RequireWritableDir(p.LocalDir + sub); });
  }
  if (p.SourceType == stFTP) {
    std::string password;
    const bool encoded = StartsText(PassEncodedPrefix, p.FtpPassword);
    const bool ok = [&] {
      if (!encoded) return true;
      return Check(S + " : пароль FTP расшифрован ключом [" + std::string(cPassKeySection) + "] " +
                       std::string(cPassKeyIdent),
                   [&] { password = DecodeSlotPass(p); });
    }();
    if (!encoded) password = p.FtpPassword;
    if (ok) CheckFtpSource(p, password);
  } else if (p.SourceType == stDir) {
    CheckFolderSource(p);
  } else if (p.SourceType == stAPI) {
    CheckApiSource(p);
  }
  for (const TStoredDate& d : UnreadableStoredDates(p))
    Result(S + " : сохранённая дата " + d.Text(), "не читается; исправьте её в файле настроек");
  CheckHeld(p);
  CheckMasks(p);
  CheckTools(p);
}

void TChecker::CheckMasks(const TeSysParams& p) {
  // eApteka's invoice masks carry the department code; a run builds them before it fetches.
  if (p.Name == eSysNames[eSys_eApteka] && p.doSupply && p.UseExtCodeInFileMask)
    Check(p.Name + " : маска файлов накладных (ВнешнийКодВМаске=ДА)", [&] { TdmeApteka::SupplyMask(p); });
}

void TChecker::CheckHeld(const TeSysParams& p) {
  const std::string& S = p.Name;
  // The check creates nothing: without a journal nothing is held yet.
  const std::string file = InstallationJournalFile();
  if (FileExists(file)) {
    try {
      TJournal journal(file);
      for (const THandoffRecord& h : HeldForOperator(journal, S)) {
        const THeldText t = DescribeHeld(journal, h);
        Result(S + " : " + t.Subject, t.State + ". " + ReleaseAdvice(h));
      }
    } catch (const std::exception& e) {
      Result(S + " : журнал передач " + file, e.what());
    }
  }
  if (TIniFile(ExeDir() + ExeBaseName() + ".ini").SectionExists(S + "_Отправка"))
    Warn(S + " : раздел [" + S + "_Отправка] перенесёт в журнал передач следующий запуск слота");
}

void TChecker::CheckTools(const TeSysParams& p) {
  // FarmCentr's price lists are spreadsheets inside RAR archives, its invoices ZIP archives.
  if (p.Name != eSysNames[eSys_FarmCentr]) return;
  if (p.doPrice) Check(p.Name + " : LibreOffice (" + OfficeSettings().Program + ")", [] { CheckOfficeInstalled(); });
  if (p.doPrice || p.doSupply) Check(p.Name + " : архивы RAR и ZIP", [] { RequireArchiveFormats(); });
}

void TChecker::CheckApiSource(const TeSysParams& p) {
  const std::string& S = p.Name;
  // A copy: the check never refreshes or stores a token.
  std::string token = p.Token;
  pz::TPzApi api(token, false);
  api.SetBaseUrl(p.url);
  THttpSettings& s = api.Client().Settings();
  s.TlsCaFile = p.TlsCaFile;
  s.TlsVerify = p.TlsVerify;
  if (!p.TlsVerify) Warn(S + " : сертификат сервера API не проверяется (ПроверкаСертификата=НЕТ)");
  Check(S + " : API " + p.url + ", запрос с токеном", [&] {
    // One read-only page of the pharmacies; an answer with a message means the token is not accepted.
    const std::string path = "/stores/?page_size=1";
    pz::TStores doc = pz::ParseDoc<pz::TStores>(api.SendRequest(path, api.reqGet), path);
    if (!doc.message.empty()) throw Exception("токен не принят : " + api.Mask(doc.message));
  });
}

void TChecker::CheckFolderSource(const TeSysParams& p) {
  const std::string& S = p.Name;
  if (!Check(S + " : каталог источника " + p.ExtDir, [&] { RequireListableDir(p.ExtDir); })) return;
  for (const std::string& sup : SupplierDirs(p))
    for (const std::string& kind : InboundKindDirs(p)) {
      const std::string dir = NormalDir(JoinPath({p.ExtDir, sup, kind}));
      if (dir != p.ExtDir) Check(S + " : каталог " + dir, [&] { RequireListableDir(dir); });
    }
}

void TChecker::CheckFtpSource(const TeSysParams& p, const std::string& password) {
  const std::string& S = p.Name;
  auto client = [&](bool tls) {
    auto ftp = std::make_unique<TFtpWinInet>();
    ftp->SetHost(p.FtpHost);
    ftp->SetUser(p.FtpUser);
    ftp->SetPass(password);
    ftp->SetTimeout(cCheckFtpTimeout);
    if (tls) {
      ftp->SetUseTLS(true);
      ftp->SetTlsVerify(p.TlsVerify);
      ftp->SetTlsCaFile(p.TlsCaFile);
      ftp->SetTlsProtectData(p.TlsProtectData);
    }
    return ftp;
  };
  const std::string host = "FTP " + p.FtpHost;
  std::unique_ptr<TFtpWinInet> ftp = client(false);
  // eApteka's server is tried plainly first and over TLS when that fails, as its loading does.
  const bool tlsFallback = p.Name == eSysNames[eSys_eApteka];
  std::string plainError;
  try {
    ftp->UpdateFileList(p.FtpDir, "*.*");
  } catch (const std::exception& e) {
    plainError = e.what();
  }
  if (!plainError.empty() && tlsFallback) {
    // Its usual way in: the plain refusal is no fault and is not shown as one.
    Line("  " + S + " : " + host + " без TLS не принимает вход; проверяется вход с TLS");
    std::unique_ptr<TFtpWinInet> tls = client(true);
    if (!p.TlsVerify) Warn(S + " : сертификат FTP-сервера не проверяется (ПроверкаСертификата=НЕТ)");
    Check(S + " : " + host + " с TLS, вход и каталог " + (p.SupplyDir.empty() ? "входа" : p.SupplyDir), [&] {
      tls->SetFtpDirFromLogin(p.SupplyDir);
      tls->UpdateFileList("", "*.*");
    }, FtpLoginFix(p));
    tls->Disconnect();
    return;
  }
  if (!plainError.empty()) plainError = OneLine(plainError) + "; " + FtpLoginFix(p);
  Result(S + " : " + host + ", вход и каталог " + p.FtpDir, plainError);
  if (plainError.empty()) {
    for (const std::string& sup : SupplierDirs(p))
      for (const std::string& kind : InboundKindDirs(p)) {
        const std::string dir = JoinPath({p.FtpDir, sup, kind});
        if (dir != p.FtpDir) Check(S + " : " + host + ", каталог " + dir, [&] { ftp->UpdateFileList(dir, "*.*"); });
      }
  }
  ftp->Disconnect();
}

}  // namespace

int RunCheck() {
  TLogger::Init(3, true);
  TLogger::LogAppStart(true);
  TRunMetrics::BeginRun();
  int code = 1;
  TChecker checker;
  checker.Json = JsonWanted();
  try {
    code = checker.Run();
  } catch (const std::exception& e) {
    checker.Stopped(OneLine(e.what()));
    TLogger::LogExcept(e, "", true);
  }
  TLogger::LogAppFinish(code == 0);
  return code;
}

}  // namespace zv
