// The installed layout (cmake --install), the systemd units and the Debian
// package: the package built by CPack from this build, its declared
// dependencies checked against the libraries the program loads, unpacked into
// a scratch root, where the program checks an installation and runs the
// demo slots.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  for (const char* f : {"README.md", "examples/TivDB.ini", "examples/zavelix.ini", "monitoring/zavelix-alerts.yml",
                        "monitoring/zavelix-dashboard.json"})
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
  for (const char* dep : {"libfbclient2", "libcurl4", "libarchive13", "libpugixml1v5", "passwd"})
    EXPECT_NE(fields[2].find(dep), std::string::npos) << dep;
  EXPECT_NE(fields[3].find("libreoffice-calc"), std::string::npos);
  // The program's user owns its folder, so that it can update itself there.
  r = Tool("/usr/bin/dpkg-deb", {"-I", deb, "postinst"});
  EXPECT_NE(r.Out.find("useradd ${root:+--prefix \"$root\"} --system"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("chown \"$uid:$gid\" \"$prefix\""), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("prefix=\"$root/opt/zavelix\""), std::string::npos) << r.Out;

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

// The Debian package of this build as `version`, made by CPack into `dir`.
std::string BuildPackage(const std::string& dir, const std::string& version) {
  RunResult r = Tool("/usr/bin/cpack", {"-G", "DEB", "--config", std::string(ZV_BINARY_DIR) + "/CPackConfig.cmake",
                                        "-B", dir, "-D", "CPACK_PACKAGE_VERSION=" + version});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const std::string deb = dir + "/zavelix_" + version + "_amd64.deb";
  EXPECT_TRUE(fs::exists(deb)) << r.Out;
  return deb;
}

// lintian finds no error and no warning that the package does not explain
// in its overrides.
TEST(OpsPackageLifeTest, LintianFindsNothingUnexplained) {
  TempDir tmp;
  const std::string deb = BuildPackage(tmp.Path() + "pkg", zv::GetFileVersion(ZV_EXE));
  RunResult r = Tool("/usr/bin/lintian", {"--tag-display-limit", "0", deb});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  for (const std::string& l : SplitLf(r.Out)) {
    EXPECT_FALSE(l.starts_with("E: ")) << l;
    EXPECT_FALSE(l.starts_with("W: ")) << l;
  }
  // Each override says why, in a comment right above it.
  const Lines overrides = SplitLf(ReadFile(std::string(ZV_SOURCE_DIR) + "/tools/package/lintian-overrides"));
  int count = 0;
  for (size_t i = 0; i < overrides.size(); ++i) {
    if (!overrides[i].starts_with("zavelix: ")) continue;
    ++count;
    EXPECT_TRUE(i > 0 && overrides[i - 1].starts_with("# ")) << overrides[i];
  }
  EXPECT_GT(count, 0);
}

// A scratch root with dpkg's database and the user files the maintainer
// scripts work on; dpkg does not enter it (--force-script-chrootless), the
// scripts take their paths from DPKG_ROOT. The libraries the package depends
// on are not in the scratch database, hence --force-depends.
class ScratchRoot {
public:
  ScratchRoot() {
    fs::create_directories(Root() + "var/lib/dpkg/info");
    fs::create_directories(Root() + "var/lib/dpkg/updates");
    fs::create_directories(Root() + "etc");
    WriteFile(Root() + "var/lib/dpkg/status", "");
    WriteFile(Root() + "var/lib/dpkg/available", "");
    WriteFile(Root() + "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    WriteFile(Root() + "etc/group", "root:x:0:\n");
    WriteFile(Root() + "etc/shadow", "root:*:19000:0:99999:7:::\n");
    WriteFile(Root() + "etc/gshadow", "root:*::\n");
  }
  std::string Root() const { return tmp.Path() + "root/"; }
  std::string Prefix() const { return Root() + "opt/zavelix/"; }
  std::string State() const { return Root() + "var/lib/zavelix/"; }
  RunResult Dpkg(const std::vector<std::string>& action) const {
    std::vector<std::string> args = {"--root=" + Root(), "--force-script-chrootless", "--force-depends"};
    args.insert(args.end(), action.begin(), action.end());
    RunResult r = Tool("/usr/bin/dpkg", args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    return r;
  }
  // "<version> <status>" of the package in the scratch database.
  std::string Package() const {
    return Tool("/usr/bin/dpkg-query", {"--admindir=" + Root() + "var/lib/dpkg", "-W", "-f=${Version} ${Status}",
                                        "zavelix"})
        .Out;
  }
  // The line of the user (or group) "zavelix" in the root's file; empty when none.
  std::string Entry(const char* file) const {
    for (const std::string& l : SplitLf(ReadFile(Root() + "etc/" + file)))
      if (l.starts_with("zavelix:")) return l;
    return "";
  }

private:
  TempDir tmp;
};

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// Install, upgrade over a program that replaced itself, remove, install
// again and purge: the settings files and the state folder are the
// operator's until the purge, which leaves nothing of the program behind.
TEST(OpsPackageLifeTest, InstallUpgradeRemovePurgeInAScratchRoot) {
  TempDir pkg;
  const std::string version = zv::GetFileVersion(ZV_EXE);
  const std::string first = BuildPackage(pkg.Path() + "v1", version);
  const std::string later = BuildPackage(pkg.Path() + "v2", version + "+1");
  const std::string hostPasswd = ReadFile("/etc/passwd"), hostGroup = ReadFile("/etc/group");
  ScratchRoot s;

  s.Dpkg({"-i", first});
  EXPECT_EQ(s.Package(), version + " install ok installed");
  const std::string user = s.Entry("passwd");
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(user.ends_with(":/var/lib/zavelix:/usr/sbin/nologin")) << user;
  EXPECT_FALSE(s.Entry("group").empty());
  const uid_t uid = static_cast<uid_t>(std::stoul(zv::SplitNonEmpty(user, ':')[2]));
  for (const std::string& f : {s.Prefix(), s.Prefix() + "zavelix", s.Prefix() + "TivDB.ini", s.Prefix() + "zavelix.ini",
                               s.State()})
    EXPECT_EQ(OwnerOf(f), uid) << f;
  EXPECT_EQ(fs::status(s.Prefix() + "TivDB.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ReadFile(s.Prefix() + "zavelix.ini"), ReadFile(s.Prefix() + "examples/zavelix.ini"));
  const std::string packaged = ReadFile(s.Prefix() + "zavelix");

  // The operator fills in the settings, runs leave their state, and the
  // program replaces itself with a newer one from the database, keeping the
  // old one beside it; a broken update left a ".new".
  const std::string settings = ReadFile(s.Prefix() + "TivDB.ini") + "\n[Db]\nPath=/srv/backoffice.fdb\n";
  WriteFile(s.Prefix() + "TivDB.ini", settings);
  WriteFile(s.Prefix() + "zavelix.ini", "[ural_Параметры]\nВКЛ=ДА\n");
  fs::create_directories(s.State() + "TIV/zavelix/Log");
  WriteFile(s.State() + "TIV/zavelix/Log/runs.jsonl", "{}\n");
  fs::rename(s.Prefix() + "zavelix", s.Prefix() + "zavelix.old");
  WriteFile(s.Prefix() + "zavelix", packaged + "a newer build");
  fs::permissions(s.Prefix() + "zavelix", fs::perms::owner_all);
  WriteFile(s.Prefix() + "zavelix.new", "half an update");

  s.Dpkg({"-i", later});
  EXPECT_EQ(s.Package(), version + "+1 install ok installed");
  EXPECT_EQ(ReadFile(s.Prefix() + "TivDB.ini"), settings);
  EXPECT_EQ(ReadFile(s.Prefix() + "zavelix.ini"), "[ural_Параметры]\nВКЛ=ДА\n");
  EXPECT_EQ(ReadFile(s.State() + "TIV/zavelix/Log/runs.jsonl"), "{}\n");
  // The package's program is back, its user's again (so it can update
  // itself once more), and it runs.
  EXPECT_EQ(ReadFile(s.Prefix() + "zavelix"), packaged);
  EXPECT_EQ(OwnerOf(s.Prefix() + "zavelix"), uid);
  EXPECT_EQ(OwnerOf(s.Prefix()), uid);
  RunResult r = Tool(s.Prefix() + "zavelix", {"--version"});
  EXPECT_EQ(r.Out, "zavelix " + version + "\n");

  s.Dpkg({"-r", "zavelix"});
  EXPECT_EQ(s.Package(), version + "+1 deinstall ok config-files");
  EXPECT_FALSE(fs::exists(s.Prefix() + "zavelix"));
  EXPECT_FALSE(fs::exists(s.Prefix() + "README.md"));
  EXPECT_FALSE(fs::exists(s.Prefix() + "systemd"));
  EXPECT_EQ(ReadFile(s.Prefix() + "TivDB.ini"), settings);
  EXPECT_EQ(ReadFile(s.State() + "TIV/zavelix/Log/runs.jsonl"), "{}\n");
  EXPECT_TRUE(fs::exists(s.Prefix() + "zavelix.old"));
  EXPECT_EQ(s.Entry("passwd"), user);

  // Installed again, it finds the settings and the user it had.
  s.Dpkg({"-i", later});
  EXPECT_EQ(ReadFile(s.Prefix() + "TivDB.ini"), settings);
  EXPECT_EQ(s.Entry("passwd"), user);

  s.Dpkg({"--purge", "zavelix"});
  EXPECT_EQ(s.Package(), "");
  for (const char* gone : {"TivDB.ini", "zavelix.ini", "zavelix.old", "zavelix.new", ""})
    EXPECT_FALSE(fs::exists(s.Prefix() + gone)) << gone;
  EXPECT_FALSE(fs::exists(s.State()));
  EXPECT_EQ(s.Entry("passwd"), "");
  EXPECT_EQ(s.Entry("group"), "");
  EXPECT_EQ(s.Entry("shadow"), "");
  // The machine running the test was not touched.
  EXPECT_EQ(ReadFile("/etc/passwd"), hostPasswd);
  EXPECT_EQ(ReadFile("/etc/group"), hostGroup);
}

}  // namespace
}  // namespace zvtest
