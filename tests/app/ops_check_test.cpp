// The dry run (-check) of the real program against a working installation
// and against broken copies of it: one line per check, exit code 1 for any
// failure, and nothing changed on disk or at the supplier.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "app/app_test_util.h"
#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/fake_marketplace.h"
#include "support/ftpserver.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using apptest::Has;
using apptest::Put;
using apptest::SplitLf;

// Every file and folder below `root` with its kind, mode, time and content;
// the log folder (which the check writes) left out.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory() && it->path().filename() == "Log") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) v += " " + std::to_string(std::hash<std::string>()(ReadFile(it->path().string())));
    out[rel] = v;
  }
  return out;
}

class OpsCheckTest : public E2eSuite<> {
public:
  // A working installation: Ural from a folder, PharmCmnd over FTP with a
  // stored password, eApteka over FTP with TLS only (its certificate given
  // as CA file), Uniko from a folder without kind folders.
  void SetUpInstall() {
    ural = inst.Root() + "suppliers/ural/";
    uniko = inst.Root() + "suppliers/uniko/";
    fs::create_directories(ural + "inv");
    fs::create_directories(ural + "price");
    fs::create_directories(uniko);
    Put(ural + "inv/7001.ahn", "an invoice that must stay where it is");
    Put(inst.Root() + "ftp/nakl/123.nkl", "an invoice that must stay on the server");
    Put(inst.Root() + "ftps/nakl/nakl_1.dbf", "an eApteka invoice");
    fs::create_directories(inst.Root() + "certs");
    FtpServer::MakeCertificate(inst.Root() + "certs", cert, key);
    FtpServerOptions plain;
    plain.User = "supplier";
    plain.Password = "ftpuser1";
    ftp = std::make_unique<FtpServer>(inst.Root() + "ftp/", plain);
    FtpServerOptions tls = plain;
    tls.CertFile = cert;
    tls.KeyFile = key;
    ftps = std::make_unique<FtpServer>(inst.Root() + "ftps/", tls);
    market = std::make_unique<FakeMarketplace>(StoresAnswer(""));
    fs::create_directories(inst.Root() + "suppliers/farmacentr/price");
    folderBox = inst.AddMailBox();
    ftpBox = inst.AddMailBox("supplier", kStoredFtpPass, "/");
    fs::create_directories(inst.Mailbox() + "IN");
    fs::create_directories(inst.Mailbox() + "OUT");
    Put(inst.Mailbox() + "OUT/7001_1.ORD", "an order waiting");
  }
  std::string Config(const std::string& eAptekaExtra = "") const {
    return "[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПрайсЛист=ВКЛ\nЗаявка=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
           "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\nПрайсЛист=price\nЗаявка=zakaz\n"
           "[ural_Поставщики]\nural=URAL01\n"
           "[PharmCmnd_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
           "\nИсточник=FTP#" + ftp->HostPort() + "\n[PharmCmnd_Каталоги]\nНакладная=nakl\n"
           "[PharmCmnd_Поставщики]\npharm=PHC77\n"
           "[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
           "\nИсточник=FTP#" + ftps->HostPort() + "\n" + eAptekaExtra + "\n[eApteka_Каталоги]\nНакладная=nakl\n"
           "[eApteka_Поставщики]\neapteka=EAP1\n"
           "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
           "\nИсточник=" + uniko + "\n[Юнико_Поставщики]\nuniko=UNIKO1\n"
           "[FarmCentr_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
           "\nИсточник=" + inst.Root() + "suppliers/farmacentr\n[FarmCentr_Каталоги]\nПрайсЛист=price\n"
           "[FarmCentr_Поставщики]\nfarmacentr=7004\n"
           "[ФармЗаказ_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
           "\nИсточник=API#" + market->BaseUrl() + "#Токен=chk-token-5f2e91\nСертификатыУЦ=" + market->CaFile() +
           "\n[ФармЗаказ_Поставщики]\nАльфа=ФАРМЗАКАЗ501\n";
  }
  // The marketplace's answer to the check's request; a message means the token is refused.
  static nlohmann::json StoresAnswer(const std::string& message) {
    nlohmann::json page = {{"count", 0}, {"next", ""}, {"results", nlohmann::json::array()}, {"message", message}};
    return {{"rules", {FakeMarketplace::Rule("GET", "/stores/?page_size=1", {FakeMarketplace::Json(page)})}}};
  }
  std::string GoodConfig() const { return Config("СертификатыУЦ=" + cert); }
  std::string TivDb() const { return inst.Root() + "bin/TivDB.ini"; }
  // The settings files as an installation should keep them.
  void Protect() const {
    fs::permissions(TivDb(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(inst.ConfigFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  // Runs the check; the installation and both servers' folders are the same afterwards.
  RunResult Check(const std::vector<std::string>& extra = {}) {
    // The log folder is there from earlier runs; the check only adds to the log.
    fs::create_directories(inst.AppData() + "TIV/" + inst.Name() + "/Log");
    const auto before = Tree(inst.Root());
    std::vector<std::string> args = {"-check"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = inst.Run(args);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    const auto after = Tree(inst.Root());
    for (const auto& [path, v] : before)
      EXPECT_EQ(after.count(path) ? after.at(path) : "(gone)", v) << "changed by the check: " << path;
    for (const auto& [path, v] : after) EXPECT_TRUE(before.count(path)) << "made by the check: " << path;
    return r;
  }

  E2eInstall inst{*db};
  std::string ural, uniko, cert, key;
  std::unique_ptr<FtpServer> ftp, ftps;
  std::unique_ptr<FakeMarketplace> market;
  int folderBox = 0, ftpBox = 0;
};

TEST_F(OpsCheckTest, WorkingInstallationPassesEveryCheckAndChangesNothing) {
  SetUpInstall();
  inst.WriteConfig(GoodConfig());
  Protect();
  RunResult r = Check();
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  const Lines out = SplitLf(r.Out);
  const std::string h = "FTP " + ftp->HostPort(), hs = "FTP " + ftps->HostPort();
  for (const std::string& expected : Lines{"  База данных : ОК", "  Чтение конфигурации : ОК",
        "  ural : почтовый ящик " + inst.Mailbox() + " : ОК", "  ural : каталог " + inst.Mailbox() + "OUT/ : ОК",
        "  ural : каталог источника " + ural + " : ОК", "  ural : каталог " + ural + "inv/ : ОК",
        "  ural : каталог " + ural + "price/ : ОК",
        "  PharmCmnd : пароль FTP расшифрован ключом [Security] PassKey : ОК",
        "  PharmCmnd : " + h + ", вход и каталог / : ОК", "  PharmCmnd : " + h + ", каталог /nakl : ОК",
        "  eApteka : " + hs + " с TLS, вход и каталог nakl : ОК", "  Юнико : каталог источника " + uniko + " : ОК",
        "  FarmCentr : LibreOffice (soffice) : ОК", "  FarmCentr : архивы RAR и ZIP : ОК",
        "  ФармЗаказ : API " + market->BaseUrl() + ", запрос с токеном : ОК"})
    EXPECT_TRUE(Has(out, expected)) << expected << "\n" << r.Out;
  EXPECT_TRUE(Has(out, "Проверка завершена : проверок 38, ошибок 0")) << r.Out;
  EXPECT_TRUE(Has(out, "  Каталог журнала " + inst.AppData() + "TIV/" + inst.Name() + "/Log/ : ОК")) << r.Out;
  // eApteka's server refuses the plain login as it always does: its way in,
  // said as such, not as an error.
  EXPECT_TRUE(Has(out, "  eApteka : " + hs + " без TLS не принимает вход; проверяется вход с TLS")) << r.Out;
  EXPECT_EQ(r.Out.find("Error in"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, "");
  for (const std::string& l : out) {
    if (l.rfind("  ", 0) == 0 && l.find(" без TLS не принимает вход") == std::string::npos) {
      EXPECT_TRUE(l.ends_with(" : ОК")) << l;
    }
  }
  EXPECT_EQ(r.Out.find("ВНИМАНИЕ"), std::string::npos) << r.Out;
  // The lines are in the log too; no secret anywhere. The database check and
  // the configuration share one opening of the database.
  const std::string log = inst.Log();
  EXPECT_NE(log.find("  eApteka : " + hs + " с TLS, вход и каталог nakl : ОК"), std::string::npos);
  const Lines logLines = inst.LogLines();
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "БД: " + db->DbPath()), 1) << log;
  for (const char* secret : {"ftpuser1", "QoxlembRadiv", "tEGW5CVpwovSNeaRVgywug", "chk-token-5f2e91"}) {
    EXPECT_EQ(r.Out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  // -TYPE checks that slot only.
  r = Check({"-TYPE", "ural"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  EXPECT_EQ(r.Out.find("PharmCmnd"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  ural : каталог " + ural + "inv/ : ОК"), std::string::npos) << r.Out;
}

// Broken copies of the installation, one fault each: the fault is named in
// its line, the exit code is 1, nothing changes.
TEST_F(OpsCheckTest, EachFaultIsNamedAndNothingChanges) {
  SetUpInstall();
  struct Fault {
    const char* Name;
    std::function<void(OpsCheckTest&)> Break;
    std::function<std::string(OpsCheckTest&)> Line;  // the start of the failing line
    const char* Text;                                // part of its reason
    size_t Failing = 1;                              // failing lines in all
  };
  const Fault faults[] = {
      {"wrong database path",
       [](OpsCheckTest& t) { WriteFile(t.TivDb(), zv::ReplaceAll(ReadFile(t.TivDb()), "Path=", "Path=/nowhere")); },
       [](OpsCheckTest&) { return std::string("  База данных : "); },
       "; проверьте [Db] Path (и Server, Port, User, Password) в "},
      {"wrong PassKey",
       [](OpsCheckTest& t) { WriteFile(t.TivDb(), zv::ReplaceAll(ReadFile(t.TivDb()), "PassKey=Qox", "PassKey=Xox")); },
       [](OpsCheckTest&) { return std::string("  PharmCmnd : пароль FTP расшифрован ключом [Security] PassKey : "); },
       "Не удалось расшифровать пароль FTP слота PharmCmnd", 2},
      {"unreachable FTP host",
       [](OpsCheckTest& t) { t.ftp->Stop(); },
       [](OpsCheckTest& t) { return "  PharmCmnd : FTP " + t.ftp->HostPort() + ", вход и каталог / : "; },
       "; проверьте сервер, пользователя и пароль почтового ящика ИД = "},
      {"certificate that does not verify",
       [](OpsCheckTest& t) { t.inst.WriteConfig(t.Config()); },
       [](OpsCheckTest& t) { return "  eApteka : FTP " + t.ftps->HostPort() + " с TLS, вход и каталог nakl : "; },
       "Error in"},
      {"missing supplier folder",
       [](OpsCheckTest& t) { fs::remove_all(t.ural + "price"); },
       [](OpsCheckTest& t) { return "  ural : каталог " + t.ural + "price/ : "; }, "каталог не найден"},
      {"missing mailbox folder",
       [](OpsCheckTest& t) { fs::rename(t.inst.Mailbox(), t.inst.Root() + "moved"); },
       [](OpsCheckTest& t) { return "  ural : почтовый ящик " + t.inst.Mailbox() + " : "; }, "каталог не найден", 6},
      {"expired token",
       [](OpsCheckTest& t) { t.market->SetRules(StoresAnswer("Срок действия токена chk-token-5f2e91 истёк")); },
       [](OpsCheckTest& t) { return "  ФармЗаказ : API " + t.market->BaseUrl() + ", запрос с токеном : "; },
       "токен не принят : Срок действия токена chk-…"},
      {"unreadable stored date",
       [](OpsCheckTest& t) { t.inst.WriteConfig(t.GoodConfig() + "[ural_ДатаВыгрузкиСтатусов]\nural=вчера\n"); },
       [](OpsCheckTest&) { return std::string("  ural : сохранённая дата [ural_ДатаВыгрузкиСтатусов] ural=вчера : "); },
       "не читается"},
      {"invoice mask without a department code",
       [](OpsCheckTest& t) { t.inst.WriteConfig(t.Config("СертификатыУЦ=" + t.cert + "\nВнешнийКодВМаске=ДА")); },
       [](OpsCheckTest&) { return std::string("  eApteka : маска файлов накладных (ВнешнийКодВМаске=ДА) : "); },
       "Не задан внешний код отдела для маски файлов"},
      {"slot switched on without suppliers",
       [](OpsCheckTest& t) { t.inst.WriteConfig(zv::ReplaceAll(t.GoodConfig(), "[Юнико_Поставщики]\nuniko=UNIKO1\n", "")); },
       [](OpsCheckTest&) { return std::string("  Юнико : "); }, "ОТКЛЮЧЕН : Юнико : Не задан список поставщиков."},
  };
  const std::string goodTivDb = ReadFile(TivDb());
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.Name);
    WriteFile(TivDb(), goodTivDb);
    inst.WriteConfig(GoodConfig());
    Protect();
    if (!ftp->Running()) ftp->Start();
    if (fs::exists(inst.Root() + "moved")) fs::rename(inst.Root() + "moved", inst.Mailbox());
    fs::create_directories(ural + "price");
    market->SetRules(StoresAnswer(""));
    f.Break(*this);

    RunResult r = Check();
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    const Lines out = SplitLf(r.Out);
    const std::string start = f.Line(*this);
    auto line = std::find_if(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    ASSERT_NE(line, out.end()) << start << "\n" << r.Out;
    EXPECT_FALSE(line->ends_with(" : ОК")) << *line;
    EXPECT_NE(line->find(f.Text), std::string::npos) << *line;
    const size_t failing = std::count_if(out.begin(), out.end(), [](const std::string& l) {
      return l.rfind("  ", 0) == 0 && !l.ends_with(" : ОК") && l.find(" без TLS не принимает вход") == std::string::npos;
    });
    EXPECT_EQ(failing, f.Failing) << r.Out;
    EXPECT_EQ(r.Out.find("ftpuser1"), std::string::npos);
    EXPECT_EQ(r.Out.find("chk-token-5f2e91"), std::string::npos);
  }
}

// A PassKey that does not fit the stored password: the check says what a
// run says of it, word for word: the slot, where the password is stored, the
// key and its file, before the cipher's own words; no secret.
TEST_F(OpsCheckTest, WrongPassKeySaysWhatTheRunSays) {
  SetUpInstall();
  inst.WriteConfig(GoodConfig());
  WriteFile(TivDb(), zv::ReplaceAll(ReadFile(TivDb()), "PassKey=Qox", "PassKey=Xox"));
  Protect();
  const std::string start = "  PharmCmnd : пароль FTP расшифрован ключом [Security] PassKey : ";
  RunResult r = Check({"-TYPE", "PharmCmnd"});
  EXPECT_EQ(r.ExitCode, 1) << r.Out;
  const Lines out = SplitLf(r.Out);
  auto line = std::find_if(out.begin(), out.end(), [&](const std::string& l) { return l.starts_with(start); });
  ASSERT_NE(line, out.end()) << r.Out;
  const std::string reason = line->substr(start.size());
  EXPECT_TRUE(reason.starts_with("Не удалось расшифровать пароль FTP слота PharmCmnd (поле FTP_PASS записи "
                                 "EXS_MAILBOX с MBOX_ID = " + std::to_string(ftpBox) +
                                 ") ключом [Security] PassKey файла \"TivDB.ini\""))
      << reason;

  r = inst.Run({"-TYPE", "PharmCmnd"});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
  for (const char* secret : {"ftpuser1", "Xox", "tEGW5CVpwovSNeaRVgywug"}) {
    EXPECT_EQ(r.Out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Settings files that hold a password or key and that every user may read
// are named with their mode; that alone does not fail the check.
TEST_F(OpsCheckTest, ReadableSecretsAreWarnedAbout) {
  SetUpInstall();
  inst.WriteConfig(GoodConfig() + "[LEKKUPI.RU_Параметры]\nИсточник=FTP#host#user#secret#/\n");
  Protect();
  fs::permissions(TivDb(), fs::perms::others_read, fs::perm_options::add);
  fs::permissions(inst.ConfigFile(), fs::perms::others_read, fs::perm_options::add);
  RunResult r = Check();
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  EXPECT_NE(r.Out.find("  ВНИМАНИЕ! файл " + TivDb() + " хранит пароль или ключ и доступен для чтения всем "
                       "пользователям (права 0604)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("  ВНИМАНИЕ! файл " + inst.ConfigFile() + " хранит пароль или ключ и доступен для чтения всем "
                       "пользователям (права 0644)"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(r.Out.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace zvtest
