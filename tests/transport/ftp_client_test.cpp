// The FTP client against a real FTP server on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/fileutil.h"
#include "common/formats.h"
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

// Sets access and modification time to t with zero nanoseconds. Flags 0 follow symbolic links, and
// AT_FDCWD resolves relative paths against the working directory.
void SetMTime(const std::string& path, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Breaks t down in UTC. gmtime_r writes into the local tm, so concurrent calls share no static
// buffer.
std::tm Utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Gives only the direct children of dir, by bare file name and sorted, unlike Tree, which recurses
// and marks folders.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// FFtp lives for the whole test and keeps its session between calls. A server exists only after
// StartServer.
class FtpClientTest : public ::testing::Test {
protected:
  TempDir FRoot;   // the server's folder
  TempDir FLocal;  // the client's local folder
  std::unique_ptr<FtpServer> FServer;
  TFtpWinInet FFtp;

  // The client's user and password are taken from the same options, so the login matches unless a
  // test changes it later. A second call replaces the server, and the client follows the new
  // HostPort().
  void StartServer(FtpServerOptions o = {}) {
    FServer = std::make_unique<FtpServer>(FRoot.Path(), o);
    FFtp.SetHost(FServer->HostPort());
    FFtp.SetUser(o.User);
    FFtp.SetPass(o.Password);
    FFtp.SetLocalDir(FLocal.Path());
  }

  // Commands the server received whose verb is one of `verbs`, in order.
  std::vector<std::string> Commands(std::initializer_list<std::string_view> verbs) const {
    std::vector<std::string> out;
    for (const auto& line : FServer->Log()) {
      std::string verb = line.substr(0, line.find(' '));
      for (auto v : verbs)
        if (verb == v) out.push_back(line);
    }
    return out;
  }

  // Returns the first log line that starts with prefix, or "" when there is none. The tests look
  // for the "DURING …" lines the server logs while data flows.
  std::string During(std::string_view prefix) const {
    for (const auto& line : FServer->Log())
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }
};

// --- Listing -------------------------------------------------------------------

struct ListStyle {
  const char* Name;
  bool Mlsd;
  bool Dos;
};

// StartStyled always overwrites Mlsd and DosListing in o with the parameter's values, whatever the
// caller passed.
class FtpListingTest : public FtpClientTest, public ::testing::WithParamInterface<ListStyle> {
protected:
  void StartStyled(FtpServerOptions o = {}) {
    o.Mlsd = GetParam().Mlsd;
    o.DosListing = GetParam().Dos;
    StartServer(o);
  }
};

TEST_P(FtpListingTest, EmptyFolderGivesEmptyList) {
  std::filesystem::create_directory(FRoot / "in");
  StartStyled();
  FFtp.UpdateFileList("/in", "*.*");
  ASSERT_TRUE(FFtp.FileList().has_value());
  EXPECT_EQ(FFtp.FileList()->Count(), 0);
  // at(0) throws when neither MLSD nor LIST was logged, so a missing listing command fails the
  // test as well.
  EXPECT_EQ(Commands({"MLSD", "LIST"}).at(0), GetParam().Mlsd ? "MLSD" : "LIST");
}

TEST_P(FtpListingTest, NamesTimesAndSizes) {
  // Three days back lies within the window in which a Unix LIST shows the time of day. The 2019
  // stamp lies outside it, so that form gives only the date.
  const std::time_t recent = std::time(nullptr) - 3 * 86400 - 7;
  const std::time_t old = 1546424431;  // 02.01.2019 10:20:31 UTC
  WriteFile(FRoot / "in/7001.ahn", std::string(1234, 'x'));
  WriteFile(FRoot / "in/old.dbf", std::string(100, 'y'));
  WriteFile(FRoot / "in/huge.zip", "abc");
  std::filesystem::create_directory(FRoot / "in/sub");
  SetMTime(FRoot / "in/7001.ahn", recent);
  SetMTime(FRoot / "in/old.dbf", old);
  SetMTime(FRoot / "in/huge.zip", old);
  SetMTime(FRoot / "in/sub", recent);
  FtpServerOptions o;
  // 6442450944 is 1.5 × 2^32, so a size kept in 32 bits would not match. The served file itself
  // holds only 3 bytes.
  o.FakeSizes = {{"huge.zip", 6442450944LL}};  // 6 GiB, as the listing says
  StartStyled(o);

  // What each listing form can tell: MLSD seconds, LIST minutes, old Unix
  // entries only the day.
  auto expected = [&](std::time_t t, bool oldEntry) {
    std::tm u = Utc(t);
    TFtpFileTime ft{u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec};
    if (!GetParam().Mlsd) ft.Second = 0;
    if (!GetParam().Mlsd && !GetParam().Dos && oldEntry) ft.Hour = ft.Minute = 0;
    return FtpFT2DT(ft);
  };

  FFtp.SetFtpDir("in");
  FFtp.UpdateFileList("", "*.*");
  ASSERT_TRUE(FFtp.FileList().has_value());
  const TFtpFileList& list = *FFtp.FileList();
  ASSERT_EQ(list.Count(), 4);
  struct Want {
    const char* Name;
    int64_t Size;
    bool IsDir;
    TDateTime Time;
  };
  const Want wants[] = {
      {"7001.ahn", 1234, false, expected(recent, false)},
      {"old.dbf", 100, false, expected(old, true)},
      {"huge.zip", 6442450944LL, false, expected(old, true)},
      {"sub", -1, true, expected(recent, false)},
  };
  for (const auto& w : wants) {
    int i;
    ASSERT_TRUE(list.Find(w.Name, i)) << w.Name;
    EXPECT_EQ(list[i].FileName, w.Name);
    // The folder's Size of -1 skips the size check, since no size is expected for it.
    if (w.Size >= 0) {
      EXPECT_EQ(list[i].FileSize, w.Size) << w.Name;
    }
    EXPECT_EQ(list[i].IsDir, w.IsDir) << w.Name;
    EXPECT_EQ(CompareDateTime(list[i].FileTime, w.Time), 0)
        << w.Name << ": " << DateTimeToStr(list[i].FileTime) << " vs " << DateTimeToStr(w.Time);
  }
  if (GetParam().Mlsd) {  // seconds survive, rounded down to even
    int i;
    list.Find("old.dbf", i);
    EXPECT_EQ(list[i].FileTime, EncodeDateTime(2019, 1, 2, 10, 20, 30));
  }

  // Masks are the program's own: Windows wildcards without letter case.
  FFtp.UpdateFileList("/in", "*.AHN");
  ASSERT_EQ(FFtp.FileList()->Count(), 1);
  EXPECT_EQ((*FFtp.FileList())[0].FileName, "7001.ahn");
  FFtp.UpdateFileList("/in", "*.none");
  EXPECT_EQ(FFtp.FileList()->Count(), 0);
}

// The third argument names each instance after ListStyle::Name, such as
// Styles/FtpListingTest.NamesTimesAndSizes/Mlsd.
INSTANTIATE_TEST_SUITE_P(Styles, FtpListingTest,
                         ::testing::Values(ListStyle{"Mlsd", true, false}, ListStyle{"UnixList", false, false},
                                           ListStyle{"DosList", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FtpClientTest, FolderFromFtpDirIsNormalised) {
  std::filesystem::create_directory(FRoot / "in");
  StartServer();
  FFtp.SetFtpDir("in\\");
  FFtp.UpdateFileList("", "*.*");
  // "in\\" arrives as "/in": the backslash is dropped and a leading slash added. Exactly one CWD
  // is sent.
  EXPECT_EQ(Commands({"CWD"}), std::vector<std::string>{"CWD /in"});
}

// --- Fetch ---------------------------------------------------------------------

TEST_F(FtpClientTest, FetchWithAndWithoutDelete) {
  struct Case {
    TFtpGetOptions Options;
    bool RemoteRemains;
  };
  // The first case passes no options and leaves the remote file; goDelete removes it. The server
  // is started once, so the second round reuses the session, and the remote file is rewritten
  // before each fetch.
  for (const Case& c : {Case{{}, true}, Case{goDelete, false}}) {
    WriteFile(FRoot / "in/7001.ahn", "invoice 7001");
    if (!FServer) StartServer();
    FFtp.SetFtpDir("/in");
    FFtp.SetTmpFile("$$$7001.tmp");
    FFtp.GetFile("7001.ahn", "7001.ahn.SUP", c.Options);
    EXPECT_EQ(ReadFile(FLocal / "7001.ahn.SUP"), "invoice 7001");
    EXPECT_FALSE(Exists(FLocal / "$$$7001.tmp"));
    EXPECT_EQ(Exists(FRoot / "in/7001.ahn"), c.RemoteRemains);
    // The local result is removed so that the second round writes a fresh file and does not meet
    // the first one.
    std::filesystem::remove(FLocal / "7001.ahn.SUP");
  }
  EXPECT_EQ(Commands({"TYPE"}).at(0), "TYPE I");  // binary
}

TEST_F(FtpClientTest, FetchLandsUnderFinalNameOnlyWhenComplete) {
  WriteFile(FRoot / "in/7001.ahn", std::string(300000, 'z'));
  FtpServerOptions o;
  // WatchDir makes the server record what exists in the client's folder while RETR runs. That is
  // the source of the "DURING RETR" line below.
  o.WatchDir = FLocal.Path();
  StartServer(o);
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$7001.tmp");
  FFtp.GetFile("7001.ahn", "7001.ahn.SUP", goDelete);
  // While the server was sending, only the temporary name existed locally.
  EXPECT_EQ(During("DURING RETR"), "DURING RETR 7001.ahn remote=7001.ahn local=$$$7001.tmp");
  EXPECT_EQ(ReadFile(FLocal / "7001.ahn.SUP"), std::string(300000, 'z'));
  // Only the final name remains; the temporary file was renamed, not copied.
  EXPECT_EQ(Names(FLocal.Path()), std::vector<std::string>{"7001.ahn.SUP"});
}

TEST_F(FtpClientTest, FetchWithDateGivesLocalFileTheRemoteTime) {
  const std::time_t t = 1694592307;  // 13.09.2023 08:05:07 UTC
  WriteFile(FRoot / "in/a.txt", "a");
  SetMTime(FRoot / "in/a.txt", t);
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$a.tmp");
  FFtp.GetFile("a.txt", "a.txt", goSetDate);
  // The remote time 08:05:07 arrives as 08:05:06, its seconds made even, as in the MLSD listing.
  EXPECT_EQ(CompareDateTime(FileDateTime(FLocal / "a.txt"), EncodeDateTime(2023, 9, 13, 8, 5, 6)), 0);
}

TEST_F(FtpClientTest, FailedDeleteAfterFetchKeepsLocalFile) {
  WriteFile(FRoot / "in/7001.ahn", "invoice");
  FtpServerOptions o;
  o.Perm = "elr";  // may read, may not delete
  StartServer(o);
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$7001.tmp");
  try {
    // The fetch itself succeeds; only the DELE that follows is refused with 550. So the local file
    // stays in place and the remote one is kept.
    FFtp.GetFile("7001.ahn", "7001.ahn.SUP", goDelete);
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "FtpDeleteFile");
    EXPECT_EQ(e.Code(), 550);
    EXPECT_EQ(std::string(e.what()), "Error in FtpDeleteFile Code : 550 Text : 550 Not enough privileges");
  }
  EXPECT_EQ(ReadFile(FLocal / "7001.ahn.SUP"), "invoice");
  EXPECT_TRUE(Exists(FRoot / "in/7001.ahn"));
}

TEST_F(FtpClientTest, MissingRemoteFileLeavesNothingLocally) {
  std::filesystem::create_directory(FRoot / "in");
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$none.tmp");
  try {
    FFtp.GetFile("none.txt", "none.txt", goDelete);
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    // The server rejects RETR with 550. Neither the temporary nor the final file is left locally.
    EXPECT_EQ(std::string(e.what()), "Error in FtpGetFile Code : 550 Text : 550 /in/none.txt is not retrievable");
  }
  EXPECT_TRUE(Names(FLocal.Path()).empty());
}

TEST_F(FtpClientTest, SmallYaIsRequestedAsCapital) {
  WriteFile(FRoot / "in/Отчет_Я.txt", "ya");
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$ya.tmp");
  // The request uses small "я" while the server holds "Я". The log shows both RETR and DELE sent
  // with "Я", so the fetch and delete hit the stored file.
  FFtp.GetFile("Отчет_я.txt", "ya.txt", goDelete);
  EXPECT_EQ(ReadFile(FLocal / "ya.txt"), "ya");
  EXPECT_EQ(Commands({"RETR", "DELE"}),
            (std::vector<std::string>{"RETR Отчет_Я.txt", "DELE Отчет_Я.txt"}));
}

TEST_F(FtpClientTest, HostileListedNamesNeverBecomeLocalPaths) {
  // Names with backslash parent steps and a BEL control character are valid on the server's file
  // system but are listed to the client as they are.
  WriteFile(FRoot / "in/..\\..\\evil.txt", "evil");
  WriteFile(FRoot / "in/bad\x07name.txt", "bell");
  WriteFile(FRoot / "in/good.txt", "good");
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.UpdateFileList("", "*.txt");
  ASSERT_EQ(FFtp.FileList()->Count(), 3);
  int errors = 0;
  for (const TFtpFile& f : *FFtp.FileList()) {
    FFtp.SetTmpFile("$$$x.tmp");
    try {
      FFtp.GetFile(f.FileName, f.FileName + ".SUP", goDelete);
    } catch (const Exception& e) {
      ++errors;
      EXPECT_NE(std::string(e.what()).find("Недопустимое имя файла"), std::string::npos) << e.what();
    }
  }
  // Exactly the two hostile names fail; good.txt is fetched and deleted as usual.
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(Names(FLocal.Path()), std::vector<std::string>{"good.txt.SUP"});
  // The refused file stays on the server: goDelete never ran for it.
  EXPECT_TRUE(Exists(FRoot / "in/..\\..\\evil.txt"));

  // Direct calls with names that would leave the folders.
  const std::pair<const char*, const char*> calls[] = {{"../x.txt", "x.txt"}, {"..", "x.txt"},
                                                       {"good.txt", ".."}, {"a\r\nDELE b", "x"}};
  for (const auto& [remote, local] : calls)
    EXPECT_THROW(FFtp.GetFile(remote, local), Exception) << remote << " -> " << local;
  EXPECT_EQ(Names(FLocal.Path()), std::vector<std::string>{"good.txt.SUP"});
}

// DropName makes the server cut the connection while sending big.bin. The error comes from the
// fetch step, and the remote file remains because DELE is never reached.
TEST_F(FtpClientTest, ServerDyingMidFetchLeavesNoFinalFile) {
  WriteFile(FRoot / "in/big.bin", std::string(400000, 'b'));
  FtpServerOptions o;
  o.DropName = "big.bin";
  StartServer(o);
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$big.tmp");
  try {
    FFtp.GetFile("big.bin", "big.bin", goDelete);
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "FtpGetFile") << e.what();
  }
  EXPECT_TRUE(Names(FLocal.Path()).empty());
  EXPECT_TRUE(Exists(FRoot / "in/big.bin"));
}

// A server that sends half a file and still answers 226: the fetch fails
// when the size differs from SIZE or, when SIZE is refused, from the
// listing; nothing stays locally and the server keeps its copy.
TEST_F(FtpClientTest, ShortTransferReportedCompleteIsAFailedFetch) {
  // SIZE false makes the server refuse SIZE, so the expected size can only come from an earlier
  // listing (ListFirst). The third case relies on SIZE alone.
  const struct {
    const char* Name;
    bool Size;
    bool Mlsd;
    bool ListFirst;
  } cases[] = {
      {"SIZE refused, MLSD listing", false, true, true},
      {"SIZE refused, LIST listing", false, false, true},
      {"SIZE answered, no listing", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(FRoot / "in/inv.ahn", std::string(5000, 'x'));
    FtpServerOptions o;
    o.ShortName = "inv.ahn";
    o.Size = c.Size;
    o.Mlsd = c.Mlsd;
    StartServer(o);
    FFtp.SetFtpDir("/in");
    FFtp.SetTmpFile("$$$inv.tmp");
    if (c.ListFirst) FFtp.UpdateFileList("", "*.ahn");
    try {
      FFtp.GetFile("inv.ahn", "inv.ahn.SUP", goDelete);
      FAIL() << "no error";
    } catch (const EFtpError& e) {
      EXPECT_EQ(e.Context(), "FtpGetFile") << e.what();
    }
    EXPECT_TRUE(Names(FLocal.Path()).empty());
    EXPECT_EQ(ReadFile(FRoot / "in/inv.ahn"), std::string(5000, 'x'));
    // No DELE was sent, so a short file never costs the remote copy.
    EXPECT_EQ(Commands({"DELE"}), std::vector<std::string>{});
    // Disconnecting drops the session before the next case replaces the server in StartServer.
    FFtp.Disconnect();
  }
}

TEST_F(FtpClientTest, FullLocalDiskFailsFetchCleanly) {
  WriteFile(FRoot / "in/big.bin", std::string(200000, 'b'));
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.SetTmpFile("$$$big.tmp");
  // A file-size limit stands in for a full disk: writes beyond it fail.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored because its default action ends the process. A write beyond the limit then
  // fails with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 50000 bytes is well below the 200000 being fetched, so writing the temporary file fails
  // partway.
  small.rlim_cur = 50000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    FFtp.GetFile("big.bin", "big.bin", goDelete);
  } catch (const EFtpError& e) {
    message = e.what();
  }
  // The limit and handler are restored before any check, so the rest of the run writes without the
  // cap.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(message.rfind("Error in FtpGetFile Code : 27 Text : ", 0), 0u) << message;
  EXPECT_TRUE(Names(FLocal.Path()).empty());
  EXPECT_TRUE(Exists(FRoot / "in/big.bin"));
}

// --- Upload --------------------------------------------------------------------

TEST_F(FtpClientTest, UploadReplacesExistingThroughTemporaryName) {
  WriteFile(FRoot / "out/order.dbf", "old order");
  WriteFile(FLocal / "order.dbf", std::string(300000, 'n'));
  StartServer();
  FFtp.SetFtpDir("/out");
  FFtp.SetTmpFile("$$$order.tmp");
  FFtp.PutFile("order.dbf", "order.dbf");
  EXPECT_EQ(ReadFile(FRoot / "out/order.dbf"), std::string(300000, 'n'));
  EXPECT_EQ(Names(FRoot / "out"), std::vector<std::string>{"order.dbf"});
  EXPECT_TRUE(Exists(FLocal / "order.dbf"));  // moving it away is the caller's business
  // Both names are deleted first, the data goes to the temporary name, and a rename gives the
  // final one. The old order.dbf therefore disappears before STOR.
  EXPECT_EQ(Commands({"DELE", "STOR", "RNFR", "RNTO"}),
            (std::vector<std::string>{"DELE $$$order.tmp", "DELE order.dbf", "STOR $$$order.tmp",
                                      "RNFR $$$order.tmp", "RNTO order.dbf"}));
  // While the data flowed, the server held the temporary name only.
  EXPECT_EQ(During("DURING STOR"), "DURING STOR $$$order.tmp remote=$$$order.tmp");
}

TEST_F(FtpClientTest, ServerDyingMidUploadLeavesNoFinalRemoteFile) {
  std::filesystem::create_directory(FRoot / "out");
  WriteFile(FLocal / "up.dat", std::string(2000000, 'u'));
  FtpServerOptions o;
  // The server drops the connection during STOR of the temporary name. The rename to up.dat never
  // happens, so no final remote file appears.
  o.DropName = "$$$up.tmp";
  StartServer(o);
  FFtp.SetFtpDir("/out");
  FFtp.SetTmpFile("$$$up.tmp");
  EXPECT_THROW(FFtp.PutFile("up.dat", "up.dat"), EFtpError);
  EXPECT_FALSE(Exists(FRoot / "out/up.dat"));
}

TEST_F(FtpClientTest, MissingLocalFileKeepsRemoteCopy) {
  WriteFile(FRoot / "out/order.dbf", "remote");
  StartServer();
  FFtp.SetFtpDir("/out");
  FFtp.SetTmpFile("$$$order.tmp");
  try {
    FFtp.PutFile("order.dbf", "order.dbf");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "FtpPutFile");
    EXPECT_EQ(e.Code(), ENOENT);
  }
  // The remote copy survives, although an upload deletes the final name before STOR. The missing
  // local file is therefore reported before that DELE.
  EXPECT_EQ(ReadFile(FRoot / "out/order.dbf"), "remote");
}

// --- Failures of connection and folders -----------------------------------------

TEST_F(FtpClientTest, WrongPasswordIsRefusedWithoutShowingIt) {
  std::filesystem::create_directory(FRoot / "in");
  StartServer();
  // The trace records the command dialogue. The check below requires PASS to appear masked and the
  // real password nowhere.
  FFtp.SetTraceFile(FLocal / "trace.log");
  FFtp.SetPass("Wrong-Password-42");
  try {
    FFtp.UpdateFileList("/in", "*.*");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(std::string(e.what()), "Error in InternetConnect Code : 530 Text : 530 Authentication failed");
  }
  // A failed listing leaves no list at all, not an empty one.
  EXPECT_FALSE(FFtp.FileList().has_value());
  std::string trace = ReadFile(FLocal / "trace.log");
  EXPECT_NE(trace.find("> PASS ****"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Wrong-Password-42"), std::string::npos);
}

TEST_F(FtpClientTest, MissingFolderAndAbsentListing) {
  WriteFile(FRoot / "in/a.txt", "a");
  StartServer();
  FFtp.UpdateFileList("/in", "*.*");
  ASSERT_TRUE(FFtp.FileList().has_value());
  try {
    FFtp.UpdateFileList("/nope", "*.*");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error in FtpSetCurrentDirectory Code : 550 Text : 550 No such file or directory");
  }
  // The failed change of folder discards the earlier list, while CurDir() still reports the last
  // folder that worked.
  EXPECT_FALSE(FFtp.FileList().has_value());
  EXPECT_EQ(FFtp.CurDir(), "/in");
}

TEST_F(FtpClientTest, UnreachableServer) {
  StartServer();
  int port = FServer->Port();
  // Destroying the server frees its port, so the connection is refused on the next call.
  FServer.reset();  // nobody listens there now
  FFtp.SetHost("127.0.0.1:" + std::to_string(port));
  try {
    FFtp.UpdateFileList("/", "*.*");
    FAIL() << "no error";
  } catch (const EFtpError& e) {
    EXPECT_EQ(e.Context(), "InternetConnect");
    EXPECT_EQ(e.Code(), 7);  // curl: could not connect
  }
}

// --- Connection --------------------------------------------------------------------

TEST_F(FtpClientTest, OneLoginServesAllOperationsOfASlot) {
  WriteFile(FRoot / "in/a.txt", "a");
  WriteFile(FLocal / "b.txt", "b");
  StartServer();
  FFtp.SetFtpDir("/in");
  FFtp.UpdateFileList("", "*.*");
  FFtp.SetTmpFile("$$$a.tmp");
  FFtp.GetFile("a.txt", "a.txt");
  FFtp.SetTmpFile("$$$b.tmp");
  FFtp.PutFile("b.txt", "b.txt");
  FFtp.UpdateFileList("", "*.*");
  // The second listing counts a.txt and the uploaded b.txt. One USER shows that listing, fetch and
  // upload shared a session.
  EXPECT_EQ(FFtp.FileList()->Count(), 2);
  EXPECT_EQ(Commands({"USER"}).size(), 1u);
  // FindFile searches the last list without regard to letter case, so "A.TXT" finds a.txt.
  EXPECT_TRUE(FFtp.FindFile("A.TXT"));
  EXPECT_FALSE(FFtp.FindFile("c.txt"));
}

TEST_F(FtpClientTest, WithoutBatchModeEveryOperationLogsInAndOut) {
  WriteFile(FRoot / "in/a.txt", "a");
  StartServer();
  // Batch mode off: each operation logs in and sends QUIT itself, so no session is left open
  // afterwards.
  FFtp.SetBatchMode(false);
  FFtp.UpdateFileList("/in", "*.*");
  FFtp.UpdateFileList("/in", "*.*");
  EXPECT_FALSE(FFtp.Connected());
  EXPECT_EQ(Commands({"USER"}).size(), 2u);
  EXPECT_EQ(Commands({"QUIT"}).size(), 2u);
}

TEST_F(FtpClientTest, ReconnectsWhenServerDroppedTheConnection) {
  WriteFile(FRoot / "in/a.txt", "a");
  StartServer();
  FFtp.UpdateFileList("/in", "*.*");
  FServer->Stop();
  // The server's log keeps its lines across the restart, so the second USER counted below comes
  // from the client logging in again after its kept connection failed.
  FServer->Start();  // same port, the kept connection is dead
  FFtp.UpdateFileList("/in", "*.*");
  EXPECT_EQ(FFtp.FileList()->Count(), 1);
  EXPECT_EQ(Commands({"USER"}).size(), 2u);
}

TEST_F(FtpClientTest, ChangedLoginOpensNewSession) {
  std::filesystem::create_directory(FRoot / "in");
  StartServer();
  FFtp.UpdateFileList("/in", "*.*");
  FFtp.SetPass("other-password");
  // The changed password makes the client log in again instead of reusing the session, and that
  // login is refused.
  EXPECT_THROW(FFtp.UpdateFileList("/in", "*.*"), EFtpError);
  FFtp.SetPass(FServer->Options().Password);
  FFtp.UpdateFileList("/in", "*.*");
  // Three logins: the first, the refused one with the wrong password, and the one after the
  // password was restored.
  EXPECT_EQ(Commands({"USER"}).size(), 3u);
}

}  // namespace
}  // namespace zv
