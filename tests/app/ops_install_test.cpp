// The installed layout (cmake --install), the systemd units and the Debian
// package: the package built by CPack from this build, its declared
// dependencies checked against the libraries the program loads, unpacked into
// a scratch root, where the program checks an installation and runs the
// demo slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_test_util.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using apptest::SplitLf;

const char* const kUnits[] = {"zavelix.service", "zavelix.timer", "zavelix@.service", "zavelix@.timer"};

RunResult Tool(const std::string& program, const std::vector<std::string>& args) {
  RunOptions o;
  o.TimeoutSec = 300;
  RunResult r = RunExe(program, args, o);
  EXPECT_TRUE(r.Exited()) << program << " " << r.Describe();
  return r;
}

// The program, README, examples and the units below `prefix`; the units
// name the installation folder `installed` (without "/").
void ExpectLayout(const std::string& prefix, const std::string& installed) {
  EXPECT_EQ(::access((prefix + "zavelix").c_str(), X_OK), 0) << prefix;
  EXPECT_EQ(zv::GetFileVersion(prefix + "zavelix"), zv::GetFileVersion(ZV_EXE));
  for (const char* f : {"README.md", "examples/TivDB.ini", "examples/zavelix.ini"})
    EXPECT_TRUE(fs::is_regular_file(prefix + f)) << f;
  const std::string& bare = installed;
  for (const char* unit : kUnits) {
    const std::string text = ReadFile(prefix + "systemd/" + unit);
    EXPECT_NE(text.find("Documentation=file://" + bare + "/README.md"), std::string::npos) << unit;
  }
  EXPECT_NE(ReadFile(prefix + "systemd/zavelix.service").find("\nExecStart=" + bare + "/zavelix\n"), std::string::npos);
  EXPECT_NE(ReadFile(prefix + "systemd/zavelix@.service").find("\nExecStart=" + bare + "-%i/zavelix\n"),
            std::string::npos);
}

// `cmake --install` into a scratch prefix; the units pass systemd's own
// verification there (the program they start exists), instances of the
// side-by-side form too.
TEST(OpsInstallTest, InstallLayoutAndSystemdUnits) {
  TempDir tmp;
  const std::string prefix = tmp.Path() + "opt/zavelix/";
  RunResult r = Tool("/usr/bin/cmake", {"--install", ZV_BINARY_DIR, "--prefix", prefix.substr(0, prefix.size() - 1)});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ExpectLayout(prefix, prefix.substr(0, prefix.size() - 1));

  const std::string timer = ReadFile(prefix + "systemd/zavelix.timer");
  EXPECT_NE(timer.find("\nOnCalendar=*:0/15\n"), std::string::npos);
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  EXPECT_NE(ReadFile(prefix + "systemd/zavelix.service").find("\nType=oneshot\n"), std::string::npos);

  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // An instance "b" of the side-by-side form runs the copy in <prefix>-b.
  fs::create_directory_symlink(prefix, tmp.Path() + "opt/zavelix-b");
  const std::string units = tmp.Path() + "units/";
  fs::create_directories(units);
  fs::copy_file(prefix + "systemd/zavelix.service", units + "zavelix.service");
  fs::copy_file(prefix + "systemd/zavelix.timer", units + "zavelix.timer");
  fs::copy_file(prefix + "systemd/zavelix@.service", units + "zavelix@b.service");
  fs::copy_file(prefix + "systemd/zavelix@.timer", units + "zavelix@b.timer");
  RunOptions o;
  o.WorkDir = units;
  r = RunExe("/usr/bin/systemd-analyze",
             {"verify", "./zavelix.service", "./zavelix.timer", "./zavelix@b.service", "./zavelix@b.timer"}, o);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Unknown keys and values are only warnings: any line is a fault.
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "");
}

// Every library the program loads belongs to a package the package declares.
void ExpectDependenciesDeclared(const std::string& exe, const std::string& depends) {
  std::set<std::string> declared;
  for (const std::string& d : zv::SplitNonEmpty(depends, ','))
    for (const std::string& alt : zv::SplitNonEmpty(d, '|')) declared.insert(zv::Trim(alt.substr(0, alt.find('('))));
  RunResult r = Tool("/usr/bin/readelf", {"-d", exe});
  std::smatch m;
  int needed = 0;
  for (const std::string& l : SplitLf(r.Out)) {
    if (!std::regex_search(l, m, std::regex(R"(\(NEEDED\)\s+Shared library: \[(.+)\])"))) continue;
    const std::string so = m[1];
    // Sanitizer builds load their run-time libraries too; a package is never one.
    if (so.starts_with("libasan") || so.starts_with("libubsan") || so.starts_with("ld-linux")) continue;
    ++needed;
    RunResult owner = Tool("/usr/bin/dpkg", {"-S", "*/" + so});
    ASSERT_EQ(owner.ExitCode, 0) << so << owner.Err;
    bool ok = false;
    for (const std::string& line : SplitLf(owner.Out)) {
      std::string pkg = line.substr(0, line.find(':'));
      ok = ok || declared.count(pkg) > 0;
    }
    EXPECT_TRUE(ok) << so << " comes from " << owner.Out << " which the package does not declare: " << depends;
  }
  EXPECT_GE(needed, 5);
}

// The suite's database is closed for the program: children started while
// the fixture holds it would keep it locked.
class OpsPackageTest : public E2eSuite<> {};

TEST_F(OpsPackageTest, DebianPackageInstallsAWorkingProgram) {
  TempDir tmp;
  RunResult r = Tool("/usr/bin/cpack", {"-G", "DEB", "--config", std::string(ZV_BINARY_DIR) + "/CPackConfig.cmake",
                                        "-B", tmp.Path() + "pkg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::string deb;
  for (const auto& e : fs::directory_iterator(tmp.Path() + "pkg"))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << r.Out;

  r = Tool("/usr/bin/dpkg-deb", {"-f", deb, "Package", "Version", "Depends", "Recommends"});
  const Lines fields = SplitLf(r.Out);
  ASSERT_EQ(fields.size(), 4u) << r.Out;
  EXPECT_EQ(fields[0], "Package: zavelix");
  EXPECT_EQ(fields[1], "Version: " + zv::GetFileVersion(ZV_EXE));
  for (const char* dep : {"libfbclient2", "libcurl4", "libarchive13", "libpugixml1v5", "adduser"})
    EXPECT_NE(fields[2].find(dep), std::string::npos) << dep;
  EXPECT_NE(fields[3].find("libreoffice-calc"), std::string::npos);
  // The program's user owns its folder, so that it can update itself there.
  r = Tool("/usr/bin/dpkg-deb", {"-I", deb, "postinst"});
  EXPECT_NE(r.Out.find("adduser --system"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("chown zavelix:zavelix \"$prefix\""), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("prefix=\"/opt/zavelix\""), std::string::npos) << r.Out;

  const std::string root = tmp.Path() + "root/";
  r = Tool("/usr/bin/dpkg", {"-x", deb, root});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string prefix = root + "opt/zavelix/";
  ExpectLayout(prefix, "/opt/zavelix");
  ExpectDependenciesDeclared(prefix + "zavelix", fields[2].substr(9));

  // The demo installation, served by the unpacked program.
  const std::string demo = tmp.Path() + "demo/";
  fs::create_directories(demo + "ftp");
  FtpServerOptions o;
  o.User = "demo";
  o.Password = "ftpuser1";
  FtpServer server(demo + "ftp/", o);
  r = Tool("/usr/bin/python3", {std::string(ZV_SOURCE_DIR) + "/tools/demo_data.py", demo.substr(0, demo.size() - 1),
                                std::to_string(server.Port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  fs::create_directories(demo + "mailbox");
  MailBoxRow box1;
  box1.MboxId = 1;
  box1.Dir = demo + "mailbox";
  db->AddMailBox(box1);
  MailBoxRow box2 = box1;
  box2.MboxId = 2;
  box2.FtpLogon = "demo";
  box2.FtpPass = "#!#tEGW5CVpwovSNeaRVgywug==";
  box2.FtpDir = "/";
  db->AddMailBox(box2);
  db->Disconnect();
  fs::copy_file(demo + "bin/zavelix.ini", prefix + "zavelix.ini");
  const std::string tivDb = zv::ReplaceAll(ReadFile(demo + "bin/TivDB.ini"), demo + "db/backoffice.fdb", db->DbPath());
  WriteFile(prefix + "TivDB.ini", tivDb);
  fs::permissions(prefix + "TivDB.ini", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(prefix + "zavelix.ini", fs::perms::owner_read | fs::perms::owner_write);

  RunOptions ro;
  ro.TimeoutSec = 120;
  r = RunExe(prefix + "zavelix", {"-check"}, ro);
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  EXPECT_NE(r.Out.find("  PharmCmnd : FTP 127.0.0.1:" + std::to_string(server.Port()) + ", каталог /nakl : ОК"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(", ошибок 0\n"), std::string::npos) << r.Out;

  r = RunExe(prefix + "zavelix", {}, ro);
  EXPECT_EQ(r.ExitCode, 0) << r.Describe();
  EXPECT_EQ(FilesIn(demo + "mailbox/ERR/"), Lines{});
  // Every demo slot ran and wrote its packets.
  const Lines runs = SplitLf(ReadFile(demo + "appdata/TIV/zavelix/Log/runs.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  const nlohmann::json run = nlohmann::json::parse(runs[0]);
  EXPECT_EQ(run["state"], "ok");
  int64_t packets = 0;
  for (const auto& slot : run["slots"]) {
    if (slot["outcome"] == "disabled") continue;
    EXPECT_EQ(slot["outcome"], "done") << slot.dump();
    packets += slot.value("packets", 0);
  }
  EXPECT_GE(packets, 3);
  EXPECT_EQ(static_cast<int64_t>(FilesIn(demo + "mailbox/IN/").size()), packets);
}

}  // namespace
}  // namespace zvtest
