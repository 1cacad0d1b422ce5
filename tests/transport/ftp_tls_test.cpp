// The FTP client in explicit TLS mode against a TLS-only FTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/ftpserver.h"
#include "support/tempdir.h"
#include "transport/ftp.h"

namespace zv {
namespace {

using zvtest::FtpServer;
using zvtest::FtpServerOptions;
using zvtest::ReadFile;
using zvtest::TempDir;
using zvtest::WriteFile;

// One certificate is made for the whole suite, while each test gets fresh server and local
// folders, a fresh client and a server started by the test itself.
class FtpTlsTest : public ::testing::Test {
protected:
  // The certificate folder is static so every test of the suite shares it; TearDownTestSuite
  // deletes it and clears the pointer.
  static void SetUpTestSuite() {
    FCertDir = new TempDir();
    FtpServer::MakeCertificate(FCertDir->Path(), FCert, FKey);
  }
  static void TearDownTestSuite() {
    delete FCertDir;
    FCertDir = nullptr;
  }

  // The client is set up only after the server exists, since its address comes from HostPort;
  // dataRequired makes the server demand TLS on data connections too.
  void StartServer(bool dataRequired = false) {
    FtpServerOptions o;
    o.CertFile = FCert;
    o.KeyFile = FKey;
    o.TlsDataRequired = dataRequired;
    FServer = std::make_unique<FtpServer>(FRoot.Path(), o);
    FFtp.SetHost(FServer->HostPort());
    FFtp.SetUser(o.User);
    FFtp.SetPass(o.Password);
    FFtp.SetLocalDir(FLocal.Path());
    FFtp.SetFtpDir("/in");
    FFtp.SetUseTLS(true);
  }

  // A fetch with delete and an upload: the work of the TLS slot.
  void RoundTrip() {
    // Only nakl_1.dbf, written in SetUp, matches the mask, so the list holds one file; goDelete
    // removes it from the server after the fetch, which the next checks confirm.
    FFtp.UpdateFileList("", "nakl*.dbf");
    ASSERT_EQ(FFtp.FileList()->Count(), 1);
    FFtp.SetTmpFile("$$$nakl_1.tmp");
    FFtp.GetFile("nakl_1.dbf", "nakl_1.dbf.SUP", goDelete);
    EXPECT_EQ(ReadFile(FLocal / "nakl_1.dbf.SUP"), "invoice");
    EXPECT_FALSE(std::filesystem::exists(FRoot / "in/nakl_1.dbf"));
    WriteFile(FLocal / "status.csv", "status");
    FFtp.SetTmpFile("$$$status.tmp");
    FFtp.PutFile("status.csv", "status.csv");
    EXPECT_EQ(ReadFile(FRoot / "in/status.csv"), "status");
  }

  // A log line without a blank is compared whole, since find gives npos and substr then keeps it
  // all.
  std::vector<std::string> Commands(std::string_view verb) const {
    std::vector<std::string> out;
    for (const auto& line : FServer->Log())
      if (line.substr(0, line.find(' ')) == verb) out.push_back(line);
    return out;
  }

  // Each test starts from one remote file, in/nakl_1.dbf, holding "invoice".
  void SetUp() override { WriteFile(FRoot / "in/nakl_1.dbf", "invoice"); }

  static TempDir* FCertDir;
  static std::string FCert, FKey;
  TempDir FRoot, FLocal;
  std::unique_ptr<FtpServer> FServer;
  TFtpWinInet FFtp;
};

TempDir* FtpTlsTest::FCertDir = nullptr;
std::string FtpTlsTest::FCert;
std::string FtpTlsTest::FKey;

// The trace must show the TLS handshake but never the password, and the client must send exactly
// one AUTH TLS and one PROT.
TEST_F(FtpTlsTest, WorksWithVerificationOff) {
  StartServer();
  FFtp.SetTlsVerify(false);
  FFtp.SetTraceFile(FLocal / "trace.log");
  RoundTrip();
  std::string trace = ReadFile(FLocal / "trace.log");
  EXPECT_NE(trace.find("SSL connection using TLSv1.2"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(FServer->Options().Password), std::string::npos);
  EXPECT_EQ(Commands("AUTH"), std::vector<std::string>{"AUTH TLS"});
  EXPECT_EQ(Commands("PROT"), std::vector<std::string>{"PROT C"});  // data in clear, as designed
  EXPECT_EQ(Commands("USER").size(), 1u);
}

// The server's own certificate serves as the CA file, so verification can succeed.
TEST_F(FtpTlsTest, WorksWithServerCertificateAsCaFile) {
  StartServer();
  FFtp.SetTlsVerify(true);
  FFtp.SetTlsCaFile(FCert);
  RoundTrip();
}

// With the server demanding protected data, the round trip passes only if the client asks for PROT
// P.
TEST_F(FtpTlsTest, ProtectedDataConnections) {
  StartServer(/*dataRequired=*/true);
  FFtp.SetTlsVerify(true);
  FFtp.SetTlsCaFile(FCert);
  FFtp.SetTlsProtectData(true);
  RoundTrip();
  EXPECT_EQ(Commands("PROT"), std::vector<std::string>{"PROT P"});
}

// The failure comes from the connect step with code 60, before USER is sent, and leaves the file
// list empty.
TEST_F(FtpTlsTest, UnverifiedCertificateIsRefused) {
  StartServer();
  FFtp.SetTlsVerify(true);  // the system store does not know the test certificate
  try {
    FFtp.UpdateFileList("", "*.*");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "InternetConnect");
    EXPECT_EQ(e.Code(), 60) << e.what();  // curl: peer certificate cannot be authenticated
  }
  EXPECT_TRUE(Commands("USER").empty());  // the login never went out
  EXPECT_FALSE(FFtp.FileList().has_value());
}

// The TLS-only server answers the plain login with 550, reported from the connect step.
TEST_F(FtpTlsTest, PlainClientIsRefusedByTlsServer) {
  StartServer();
  FFtp.SetUseTLS(false);
  try {
    FFtp.UpdateFileList("", "*.*");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "InternetConnect");
    EXPECT_EQ(e.Code(), 550) << e.what();
  }
}

}  // namespace
}  // namespace zv
