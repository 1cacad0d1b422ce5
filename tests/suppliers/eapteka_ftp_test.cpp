// eApteka over FTP with TLS: a real TLS-only server on 127.0.0.1, on which
// the plain probe fails, so the adapter's own connection does the work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "exchange/exchange_base.h"
#include "suppliers/eapteka/eapteka.h"
#include "support/ftpserver.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "transport/ftp.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

// A certificate for `host` (an IP address or a DNS name) valid from `fromDays`
// to `toDays` days from now, with its key, made by python3's cryptography.
void MakeCert(const std::string& dir, const std::string& host, int fromDays, int toDays, std::string& cert,
              std::string& key) {
  cert = dir + "cert-" + host + std::to_string(toDays) + ".pem";
  key = dir + "key-" + host + std::to_string(toDays) + ".pem";
  // The same script text is written again on every call; only the command-line arguments differ
  // between certificates.
  const std::string script = dir + "mkcert.py";
  WriteFile(script, R"(import datetime, ipaddress, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
host, frm, to, cert, key = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
k = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)])
try:
    alt = x509.IPAddress(ipaddress.ip_address(host))
except ValueError:
    alt = x509.DNSName(host)
now = datetime.datetime.now(datetime.timezone.utc)
c = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(k.public_key())
     .serial_number(x509.random_serial_number())
     .not_valid_before(now + datetime.timedelta(days=frm)).not_valid_after(now + datetime.timedelta(days=to))
     .add_extension(x509.SubjectAlternativeName([alt]), critical=False)
     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
     .sign(k, hashes.SHA256()))
open(cert, "wb").write(c.public_bytes(serialization.Encoding.PEM))
open(key, "wb").write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
)");
  // Every path and the host are wrapped in single quotes so the shell passes each one as a single
  // argument, even when a temporary path contains spaces.
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + host + "' " + std::to_string(fromDays) + " " +
                          std::to_string(toDays) + " '" + cert + "' '" + key + "'";
  // A non-zero exit means no usable certificate exists, so the certificate-making step stops here
  // rather than letting a later TLS test fail for an unrelated reason.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("certificate not made: " + cmd);
}

// Each test gets its own tmp folder (ini, appdata, work and mail) and its own root folder for the
// FTP server. The certificates are shared by the whole suite.
class EAptekaFtpTest : public ::testing::Test {
protected:
  // The server certificate is made once per suite because each one starts a python process. It is
  // valid from one day ago to two days ahead, so it is valid now.
  static void SetUpTestSuite() {
    FCerts = new TempDir();
    MakeCert(FCerts->Path(), "127.0.0.1", -1, 2, FCert, FKey);
  }
  static void TearDownTestSuite() {
    // Setting the pointer back to nullptr leaves no dangling pointer between suites.
    delete FCerts;
    FCerts = nullptr;
  }

  void SetUp() override {
    // The ini file and the command line naming the program inside tmp are set before the logger is
    // re-initialised. The in folder is created at the server root because the adapter lists it as
    // its SupplyDir.
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp / "appdata" + "\r\n");
    zv::SetCmdLine(std::vector<std::string>{tmp / "zavelix"});
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    fs::create_directories(root / "in");
  }
  void TearDown() override {
    // The adapter is destroyed first, which closes its connection and any debug trace while the
    // logger still exists.
    adapter.reset();
    zv::TLogger::Reset();
  }

  void StartServer(FtpServerOptions o = {}) {
    // A case that passes its own CertFile also keeps its own KeyFile. Otherwise the suite
    // certificate is used.
    if (o.CertFile.empty()) {
      o.CertFile = FCert;
      o.KeyFile = FKey;
    }
    // WatchDir is the adapter's local work folder, tmp/work/EAPTEKA. The server's "DURING RETR …
    // local=" log lines refer to files there, and it must exist before any file is fetched into
    // it.
    o.WatchDir = tmp / "work/EAPTEKA";
    fs::create_directories(o.WatchDir);
    // Assigning a new server destroys the previous one, so a test can restart the server with
    // other options.
    server = std::make_unique<FtpServer>(root.Path(), o);
  }

  // A new adapter for the slot, prepared as the pipeline prepares it.
  zv::TdmeApteka& Adapter(const std::string& caFile, bool verify = true, bool protect = true) {
    // Each call replaces the previous adapter. A reference returned earlier must not be used after
    // the next call.
    adapter = std::make_unique<zv::TdmeApteka>();
    zv::TeSysParams& p = adapter->Params();
    p.Name = "eApteka";
    p.SourceType = zv::stFTP;
    p.FtpHost = server->HostPort();
    p.FtpUser = server->Options().User;
    p.FtpPassword = server->Options().Password;
    p.FtpDir = "/";
    p.SupplyDir = "in";
    p.StatusDir = "status";
    p.doSupply = true;
    p.TmpDir = tmp / "work/";
    p.TrashDir = tmp / "mail/Trash/";
    p.ErrorDir = tmp / "mail/ERR/";
    // "eApteka=EAPTEKA" gives the supplier code EAPTEKA, which names the work folder. "5=6793"
    // maps department 5 to external code 6793, the code that appears in the _6793_ file names.
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    p.Suppliers->Add("eApteka=EAPTEKA");
    p.Deps = std::make_shared<zv::TStringList>();
    p.Deps->Add("5=6793");
    // An empty CA file with verification on refuses a self-signed server. The protect flag chooses
    // between "PROT P" and "PROT C".
    p.TlsCaFile = caFile;
    p.TlsVerify = verify;
    p.TlsProtectData = protect;
    // The shared plain client, as the pipeline sets it up.
    plain.SetPort(21);
    plain.SetHost(p.FtpHost);
    plain.SetUser(p.FtpUser);
    plain.SetPass(p.FtpPassword);
    p.ftp = &plain;
    // doPrepare must run after every parameter is set. A test that changes a parameter later has
    // to call it again.
    adapter->doPrepare();
    return *adapter;
  }

  // The first word of each server log line is matched exactly, so "RETR" does not match "DURING
  // RETR …". A line without a space yields npos from find, and substr then takes the whole line.
  std::vector<std::string> Commands(std::string_view verb) const {
    std::vector<std::string> out;
    for (const auto& line : server->Log())
      if (line.substr(0, line.find(' ')) == verb) out.push_back(line);
    return out;
  }
  std::vector<std::string> LogLines() const {
    // Timestamps are stripped so that expected lines can be compared whole.
    return LogLinesWithoutStamps(ReadFile(zv::TLogger::GetLogFile()));
  }
  bool Logged(const std::string& line) const {
    // This is an exact match of a whole line, unlike LogText().find. Leading spaces are part of
    // the expected text.
    for (const auto& l : LogLines())
      if (l == line) return true;
    return false;
  }
  std::string LogText() const { return ReadFile(zv::TLogger::GetLogFile()); }

  // The suite-wide certificate state is static and is defined just after the class.
  static TempDir* FCerts;
  static std::string FCert, FKey;
  // Members are destroyed in reverse order: adapter, plain, server, root, tmp. The adapter, which
  // points at plain through p.ftp, and the server are therefore gone before their folders are
  // removed.
  TempDir tmp, root;
  std::unique_ptr<FtpServer> server;
  zv::TFtpWinInet plain;
  std::unique_ptr<zv::TdmeApteka> adapter;
};

TempDir* EAptekaFtpTest::FCerts = nullptr;
std::string EAptekaFtpTest::FCert;
std::string EAptekaFtpTest::FKey;

TEST_F(EAptekaFtpTest, InvoicesAndMarkingFilesComeOverTlsWhenThePlainProbeFails) {
  // readme.txt matches neither mask in nakl*.dbf#kiz*.dbf, so it must stay on the server.
  WriteFile(root / "in/nakl_6793_1.dbf", "invoice");
  WriteFile(root / "in/kiz_6793_1.dbf", "marking");
  WriteFile(root / "in/readme.txt", "stays");
  StartServer();
  ASSERT_TRUE(Adapter(FCert).LoadData()) << LogText();

  // Fetched invoices get the .SUP suffix and marking files get .SKZ.
  EXPECT_EQ(ReadFile(tmp / "work/EAPTEKA/nakl_6793_1.dbf.SUP"), "invoice");
  EXPECT_EQ(ReadFile(tmp / "work/EAPTEKA/kiz_6793_1.dbf.SKZ"), "marking");
  EXPECT_FALSE(fs::exists(root / "in/nakl_6793_1.dbf"));
  EXPECT_FALSE(fs::exists(root / "in/kiz_6793_1.dbf"));
  EXPECT_TRUE(fs::exists(root / "in/readme.txt"));

  for (const char* line : {"*** Загрузка c FTP, режим TLS", "   каталог : in",
                           "    список масок загрузки : nakl*.dbf#kiz*.dbf", "   маска : nakl*.dbf",
                           "    получен nakl_6793_1.dbf.SUP", "   маска : kiz*.dbf", "    получен kiz_6793_1.dbf.SKZ"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  // The summary's carriage return starts a line of its own in the log.
  EXPECT_TRUE(Logged(" Всего файлов : 2 загружено файлов :  2 ошибок : 0")) << LogText();

  // The plain client was refused first; then TLS with protected data.
  EXPECT_EQ(Commands("AUTH"), std::vector<std::string>{"AUTH TLS"});
  // protect defaults to true, so the data channel is protected.
  EXPECT_EQ(Commands("PROT"), std::vector<std::string>{"PROT P"});
  // Fetched under a temporary name, deleted at the server only afterwards.
  bool sawTemp = false;
  // During the transfer the local file carries the temporary name $$$nakl_6793_1.tmp, so the final
  // .SUP name appears only once the file is complete.
  for (const auto& l : server->Log())
    if (l.starts_with("DURING RETR nakl_6793_1.dbf") && l.find("local=$$$nakl_6793_1.tmp") != std::string::npos)
      sawTemp = true;
  EXPECT_TRUE(sawTemp);
  // There is one DELE for each of the two fetched files. readme.txt is never deleted.
  EXPECT_EQ(Commands("DELE").size(), 2u);
}

// One good and two bad files still succeed. Three bad files fail. An empty listing succeeds
// because no file failed.
TEST_F(EAptekaFtpTest, LoadingFailsOnlyWhenEveryListedFileFailed) {
  const struct {
    const char* Name;
    int Good, Bad;
    bool Result;
  } cases[] = {
      {"ThreeListedTwoFailing", 1, 2, true},
      {"ThreeListedThreeFailing", 0, 3, false},
      {"NothingListed", 0, 0, true},
  };
  // One server serves all cases. Each case rebuilds in/ and uses a fresh adapter.
  StartServer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(root / "in");
    fs::create_directories(root / "in");
    for (int i = 0; i < c.Good; ++i) WriteFile(root / ("in/nakl_" + std::to_string(i) + ".dbf"), "x");
    // A name the client never takes from a server: its fetch fails.
    for (int i = 0; i < c.Bad; ++i) WriteFile(root / ("in/nakl_\\" + std::to_string(i) + ".dbf"), "x");
    EXPECT_EQ(Adapter(FCert).LoadData(), c.Result);
    // A failed fetch is never followed by deleting the file at the server.
    for (int i = 0; i < c.Bad; ++i) EXPECT_TRUE(fs::exists(root / ("in/nakl_\\" + std::to_string(i) + ".dbf")));
  }
  // The log is not reset between cases, so this message from the first failing case is still
  // present.
  EXPECT_NE(LogText().find("Ошибка загрузки файла nakl_\\0.dbf : "), std::string::npos) << LogText();
}

// Status files are read from tmp/work/eApteka/status, named after the slot name rather than the
// code EAPTEKA. They are sent into the server's SupplyDir "in" as $$$…tmp, renamed, and the local
// copies move to Trash.
TEST_F(EAptekaFtpTest, StatusFilesGoToTheInvoiceFolderThroughTemporaryNames) {
  StartServer();
  WriteFile(tmp / "work/eApteka/status/export_status_20240305_1015_Н-101.csv", "Н-101,2024-03-05,1\r\n");
  WriteFile(tmp / "work/eApteka/status/export_status_20240305_1016_Н-102.csv", "Н-102,2024-03-05,2\r\n");
  // No loading ran before: the upload opens the connection and the folder itself.
  Adapter(FCert).UploadData();

  EXPECT_EQ(ReadFile(root / "in/export_status_20240305_1015_Н-101.csv"), "Н-101,2024-03-05,1\r\n");
  EXPECT_TRUE(fs::exists(root / "in/export_status_20240305_1016_Н-102.csv"));
  EXPECT_TRUE(fs::exists(tmp / "mail/Trash/export_status_20240305_1015_Н-101.csv"));
  EXPECT_FALSE(fs::exists(tmp / "work/eApteka/status/export_status_20240305_1015_Н-101.csv"));
  EXPECT_EQ(Commands("STOR"), (std::vector<std::string>{"STOR $$$export_status_20240305_1015_Н-101.tmp",
                                                        "STOR $$$export_status_20240305_1016_Н-102.tmp"}));
  // Only the first rename is checked. It shows the temporary name being replaced by the real one.
  EXPECT_EQ(Commands("RNTO").front(), "RNTO export_status_20240305_1015_Н-101.csv");
  EXPECT_TRUE(Logged("*** Выгрузка на FTP, режим TLS"));
  EXPECT_TRUE(Logged("   каталог : status"));
  EXPECT_TRUE(Logged("    выгружен export_status_20240305_1016_Н-102.csv"));
  EXPECT_TRUE(Logged("Выгружено :"));
  EXPECT_TRUE(Logged(" Всего файлов : 2 выгружено файлов :  2 ошибок : 0")) << LogText();

  // Nothing to send.
  Adapter(FCert).UploadData();
  // The first upload moved both files to Trash, so a fresh adapter finds the status folder empty.
  EXPECT_TRUE(Logged("   Нет файлов для выгрузки"));
}

// Without a status folder of their own the statuses wait beside the
// invoices: only the TLS path sends them from there.
TEST_F(EAptekaFtpTest, StatusesWithoutTheirOwnFolderGoOnlyOverTls) {
  StartServer();
  zv::TdmeApteka& tls = Adapter(FCert);
  // With StatusDir cleared, an FTP (TLS) slot reports that it sends statuses from beside the
  // invoices.
  tls.Params().StatusDir = "";
  EXPECT_TRUE(tls.SendsStatusesWithoutFolder());
  zv::TdmeApteka& folder = Adapter(FCert);
  // This second adapter differs from the prepared defaults only in its folder source type, and it
  // reports false.
  folder.Params().SourceType = zv::stDir;
  EXPECT_FALSE(folder.SendsStatusesWithoutFolder());
}

TEST_F(EAptekaFtpTest, CertificateThatDoesNotVerifyIsRefused) {
  std::string otherCert, otherKey, oldCert, oldKey;
  MakeCert(FCerts->Path(), "other.example", -1, 2, otherCert, otherKey);
  // A toDays of -2 gives a file name different from the suite certificate's, so FCert is not
  // overwritten.
  MakeCert(FCerts->Path(), "127.0.0.1", -10, -2, oldCert, oldKey);
  const struct {
    const char* Name;
    std::string ServerCert, ServerKey, CaFile;
  } cases[] = {
      {"SelfSignedWithoutCaFile", FCert, FKey, ""},
      {"AnotherHostName", otherCert, otherKey, otherCert},
      {"Expired", oldCert, oldKey, oldCert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(root / "in/nakl_6793_1.dbf", "invoice");
    FtpServerOptions o;
    o.CertFile = c.ServerCert;
    o.KeyFile = c.ServerKey;
    // Each case restarts the server with its own certificate and writes the invoice again.
    StartServer(o);
    try {
      Adapter(c.CaFile).LoadData();
      ADD_FAILURE() << "no error";
    } catch (const zv::EFtpError& e) {
      EXPECT_EQ(e.Context(), "InternetConnect") << e.what();
    }
    // At most one USER, which is the refused plain probe, and no PASS at all show that the
    // credentials never reached the unverified server.
    EXPECT_TRUE(Commands("USER").size() <= 1u);  // only the plain probe's, refused
    EXPECT_TRUE(Commands("PASS").empty());
    // The refused connection neither fetched nor deleted the file.
    EXPECT_TRUE(fs::exists(root / "in/nakl_6793_1.dbf"));
  }
}

TEST_F(EAptekaFtpTest, VerificationOffAndClearDataOnlyByTheirKeys) {
  WriteFile(root / "in/nakl_6793_1.dbf", "invoice");
  StartServer();
  // With verification off, an empty CA file is accepted. With protection off, the data channel
  // stays clear.
  ASSERT_TRUE(Adapter("", /*verify=*/false, /*protect=*/false).LoadData()) << LogText();
  EXPECT_TRUE(Logged("   ВНИМАНИЕ! Сертификат FTP-сервера не проверяется (ПроверкаСертификата=НЕТ)")) << LogText();
  EXPECT_EQ(Commands("PROT"), std::vector<std::string>{"PROT C"});
  EXPECT_TRUE(fs::exists(tmp / "work/EAPTEKA/nakl_6793_1.dbf.SUP"));
}

TEST_F(EAptekaFtpTest, ServerThatFailsLeavesItsFilesInPlace) {
  // The file is large so that a drop during the transfer cuts it partway.
  WriteFile(root / "in/nakl_6793_1.dbf", std::string(300000, 'x'));
  {
    // Login refused: the slot fails with the server's answer.
    FtpServerOptions o;
    // The server expects "another" while the adapter sends "wrong-one". doPrepare runs again so
    // that the changed password takes effect.
    o.Password = "another";
    StartServer(o);
    Adapter(FCert);
    adapter->Params().FtpPassword = "wrong-one";
    adapter->doPrepare();
    EXPECT_THROW(adapter->LoadData(), zv::EFtpError);
    // The rejected password must not appear anywhere in the log.
    EXPECT_EQ(LogText().find("wrong-one"), std::string::npos);
  }
  {
    // Gone in the middle of the file: the slot fails, nothing is deleted at
    // the server, nothing half-written is kept.
    FtpServerOptions o;
    // The server drops the connection while sending this file.
    o.DropName = "nakl_6793_1.dbf";
    StartServer(o);
    EXPECT_THROW(Adapter(FCert).LoadData(), zv::EFtpError);
    EXPECT_TRUE(fs::exists(root / "in/nakl_6793_1.dbf"));
    // The work folder is empty, so the partial temporary file was removed.
    EXPECT_TRUE(fs::is_empty(tmp / "work/EAPTEKA"));
    EXPECT_NE(LogText().find("Ошибка загрузки файла nakl_6793_1.dbf : "), std::string::npos) << LogText();
  }
}

TEST_F(EAptekaFtpTest, DebugTraceGoesBesideTheLogWithoutThePassword) {
  WriteFile(root / "in/nakl_6793_1.dbf", "invoice");
  StartServer();
  // The -debug switch is set before the adapter is made, so that adapter writes an FTP trace
  // beside the log with the .ftplog extension.
  zv::SetCmdLine(std::vector<std::string>{tmp / "zavelix", "-debug"});
  ASSERT_TRUE(Adapter(FCert).LoadData());
  adapter.reset();  // closes the trace
  const std::string trace = ReadFile(zv::ChangeFileExt(zv::TLogger::GetLogFile(), ".ftplog"));
  EXPECT_NE(trace.find("AUTH TLS"), std::string::npos) << trace;
  EXPECT_NE(trace.find("RETR nakl_6793_1.dbf"), std::string::npos) << trace;
  // The PASS command appears masked and the real password is absent from the trace.
  EXPECT_NE(trace.find("PASS ****"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(server->Options().Password), std::string::npos) << trace;
}

}  // namespace
}  // namespace zvtest
