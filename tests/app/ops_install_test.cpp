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

// The program, README, examples and monitoring files below `prefix`, the
// units in `units`; the units name the README below `installed` (without
// "/") and run the program in the service user's folder, where it updates
// itself.
void ExpectLayout(const std::string& prefix, const std::string& units, const std::string& installed) {
  EXPECT_EQ(::access((prefix + "zavelix").c_str(), X_OK), 0) << prefix;
  EXPECT_EQ(zv::GetFileVersion(prefix + "zavelix"), zv::GetFileVersion(ZV_EXE));
  for (const char* f : {"README.md", "examples/TivDB.ini", "examples/zavelix.ini", "monitoring/zavelix-alerts.yml",
                        "monitoring/zavelix-dashboard.json"})
    EXPECT_TRUE(fs::is_regular_file(prefix + f)) << f;
  for (const char* unit : kUnits) {
    const std::string text = ReadFile(units + unit);
    EXPECT_NE(text.find("Documentation=file://" + installed + "/README.md"), std::string::npos) << unit;
  }
  EXPECT_NE(ReadFile(units + "zavelix.service").find("\nExecStart=/var/lib/zavelix/bin/zavelix\n"), std::string::npos);
  EXPECT_NE(ReadFile(units + "zavelix@.service").find("\nExecStart=/var/lib/zavelix-%i/bin/zavelix\n"),
            std::string::npos);
}

// The exposure systemd-analyze gives a unit (0 to 10), from its last line
// "→ Overall exposure level for <unit>: 1.6 OK".
double Exposure(const std::string& units, const std::string& unit) {
  RunOptions o;
  o.WorkDir = units;
  RunResult r = RunExe("/usr/bin/systemd-analyze", {"security", "--offline=true", "./" + unit}, o);
  std::smatch m;
  const std::regex re("Overall exposure level for " + std::regex_replace(unit, std::regex(R"([.@])"), R"(\$&)") +
                      R"(: (\d+\.\d+))");
  if (!std::regex_search(r.Out, m, re)) {
    ADD_FAILURE() << unit << "\n" << r.Out << r.Err;
    return 10;
  }
  return std::stod(m[1]);
}

// `cmake --install` into a scratch prefix; the units pass systemd's own
// verification there (the program they start exists), instances of the
// side-by-side form too.
TEST(OpsInstallTest, InstallLayoutAndSystemdUnits) {
  TempDir tmp;
  const std::string prefix = tmp.Path() + "opt/zavelix/";
  RunResult r = Tool("/usr/bin/cmake", {"--install", ZV_BINARY_DIR, "--prefix", prefix.substr(0, prefix.size() - 1)});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ExpectLayout(prefix, prefix + "systemd/", prefix.substr(0, prefix.size() - 1));

  const std::string timer = ReadFile(prefix + "systemd/zavelix.timer");
  EXPECT_NE(timer.find("\nOnCalendar=*:0/15\n"), std::string::npos);
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  // Every server at an offset of its own, not all of them at :00, :15, ...
  EXPECT_NE(timer.find("\nRandomizedDelaySec="), std::string::npos);
  EXPECT_NE(ReadFile(prefix + "systemd/zavelix@.timer").find("\nRandomizedDelaySec="), std::string::npos);
  EXPECT_NE(ReadFile(prefix + "systemd/zavelix.service").find("\nType=oneshot\n"), std::string::npos);

  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // The units as they are, with the programs they start placed in this
  // scratch folder: the installation and an instance "b" of the side-by-side form.
  const std::string var = tmp.Path() + "var/lib/";
  for (const char* dir : {"zavelix/bin/", "zavelix-b/bin/"}) {
    fs::create_directories(var + dir);
    fs::copy_file(prefix + "zavelix", var + dir + "zavelix");
  }
  const std::string units = tmp.Path() + "units/";
  fs::create_directories(units);
  auto place = [&](const char* from, const char* to) {
    WriteFile(units + to, zv::ReplaceAll(ReadFile(prefix + "systemd/" + from), "=/var/lib/", "=" + var));
  };
  place("zavelix.service", "zavelix.service");
  place("zavelix.timer", "zavelix.timer");
  place("zavelix@.service", "zavelix@b.service");
  place("zavelix@.timer", "zavelix@b.timer");
  RunOptions o;
  o.WorkDir = units;
  r = RunExe("/usr/bin/systemd-analyze",
             {"verify", "./zavelix.service", "./zavelix.timer", "./zavelix@b.service", "./zavelix@b.timer"}, o);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Unknown keys and values are only warnings: any line is a fault.
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "");
  // systemd's own measure of what a run of the service could reach: at most
  // 3.0 of 10 ("OK"; the units had 7.8, "EXPOSED").
  for (const char* unit : {"zavelix.service", "zavelix@b.service"}) {
    const double exposure = Exposure(units, unit);
    EXPECT_LE(exposure, 3.0) << unit;
    RecordProperty(std::string("exposure_") + unit, std::to_string(exposure));
  }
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
  r = Tool("/usr/bin/dpkg-deb", {"-I", deb, "postinst"});
  EXPECT_NE(r.Out.find("useradd ${root:+--prefix \"$root\"} --system"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("prefix=\"$root/opt/zavelix\""), std::string::npos) << r.Out;

  const std::string root = tmp.Path() + "root/";
  r = Tool("/usr/bin/dpkg", {"-x", deb, root});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string prefix = root + "opt/zavelix/";
  // The units where systemd looks for a package's own, none below the program's folder.
  ExpectLayout(prefix, root + "lib/systemd/system/", "/opt/zavelix");
  EXPECT_FALSE(fs::exists(prefix + "systemd"));
  EXPECT_EQ(::access((root + "usr/bin/zavelix").c_str(), X_OK), 0);
  // The man page and the completion say the switches the program knows.
  r = Tool("/usr/bin/zcat", {root + "usr/share/man/man1/zavelix.1.gz"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (const char* sw : {".TH ZAVELIX 1", "\\-trail", "\\-retry", "\\-check, \\-\\-check"})
    EXPECT_NE(r.Out.find(sw), std::string::npos) << sw;
  const std::string completion = ReadFile(root + "usr/share/bash-completion/completions/zavelix");
  for (const char* word : {"complete -F _zavelix zavelix", "-trail", "ФармЗаказ"})
    EXPECT_NE(completion.find(word), std::string::npos) << word;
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

// The build type of this build, from its cache.
std::string BuildType() {
  std::smatch m;
  const std::string cache = ReadFile(std::string(ZV_BINARY_DIR) + "/CMakeCache.txt");
  return std::regex_search(cache, m, std::regex(R"(\nCMAKE_BUILD_TYPE:STRING=(\w*))")) ? m[1].str() : "";
}

// lintian, informational tags included, finds nothing that the package does
// not explain in its overrides: Debian's hardening flags are there. The
// fortified C functions need an optimised build, so a Debug build lacks
// them; an optimised build drops the library message the spelling override
// is about, so there that override goes unused.
TEST(OpsPackageLifeTest, LintianFindsNothingUnexplained) {
  TempDir tmp;
  const std::string deb = BuildPackage(tmp.Path() + "pkg", zv::GetFileVersion(ZV_EXE));
  RunResult r = Tool("/usr/bin/lintian", {"-I", "--tag-display-limit", "0", deb});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const std::string allowed = BuildType() == "Debug" ? "I: zavelix: hardening-no-fortify-functions "
                                                     : "I: zavelix: unused-override spelling-error-in-binary ";
  for (const std::string& l : SplitLf(r.Out)) {
    if (l.starts_with(allowed)) continue;
    EXPECT_FALSE(l.starts_with("E: ") || l.starts_with("W: ") || l.starts_with("I: ")) << l;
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
    // The maintainer scripts work in the user's folder as that user, who
    // must be able to reach it.
    fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  std::string Root() const { return tmp.Path() + "root/"; }
  std::string Prefix() const { return Root() + "opt/zavelix/"; }
  std::string State() const { return Root() + "var/lib/zavelix/"; }
  // The installation the service runs: the program and the settings files.
  std::string Bin() const { return State() + "bin/"; }
  std::string Units() const { return Root() + "etc/systemd/system/"; }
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

// The paths of `paths` that the user `uid` may write, as the kernel answers
// that user (access(2) through test -w).
std::vector<std::string> WritableBy(uid_t uid, gid_t gid, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                   "--clear-groups", "--", "/bin/sh", "-c",
                                   "for f in \"$@\"; do [ -e \"$f\" ] || echo \"missing $f\"; "
                                   "[ -w \"$f\" ] && echo \"$f\"; done; exit 0",
                                   "sh"};
  args.insert(args.end(), paths.begin(), paths.end());
  RunResult r = Tool("/usr/bin/setpriv", args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return SplitLf(r.Out);
}

// Install, upgrade over a program that replaced itself, remove, install
// again and purge: the settings files and the state folder are the
// operator's until the purge, which leaves nothing of the program behind
// but its system user. Nothing root runs or loads can be written by that
// user; the timer is enabled, masked while the package is removed, and
// forgotten on purge, as Debian's helpers do.
TEST(OpsPackageLifeTest, InstallUpgradeRemovePurgeInAScratchRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the maintainer scripts act as the service user: needs root";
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
  const gid_t gid = static_cast<gid_t>(std::stoul(zv::SplitNonEmpty(user, ':')[3]));
  for (const std::string& f : {s.Bin() + "zavelix", s.Bin() + "TivDB.ini", s.Bin() + "zavelix.ini", s.State(),
                               s.Bin(), s.Root() + "var/lib/zavelix-metrics/"})
    EXPECT_EQ(OwnerOf(f), uid) << f;
  for (const std::string& f : {s.Prefix(), s.Prefix() + "zavelix", s.Root() + "lib/systemd/system/zavelix.service",
                               s.Root() + "usr/bin/zavelix"})
    EXPECT_EQ(OwnerOf(f), 0u) << f;
  EXPECT_EQ(fs::status(s.Bin() + "TivDB.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ReadFile(s.Bin() + "zavelix.ini"), ReadFile(s.Prefix() + "examples/zavelix.ini"));
  // The package's settings ask for the exit codes of a Linux scheduler.
  EXPECT_NE(ReadFile(s.Bin() + "TivDB.ini").find("\nExitCodes=Linux"), std::string::npos);
  const std::string packaged = ReadFile(s.Prefix() + "zavelix");
  EXPECT_EQ(ReadFile(s.Bin() + "zavelix"), packaged);
  // Enabled as Debian's helpers enable a unit.
  EXPECT_EQ(fs::read_symlink(s.Units() + "timers.target.wants/zavelix.timer"), "/lib/systemd/system/zavelix.timer");

  // As the service user, nothing that root runs or loads can be changed:
  // the program's folder and files, the units, the command on the PATH.
  std::vector<std::string> rootsOwn = {s.Prefix(), s.Root() + "lib/systemd/system/", s.Units(),
                                       s.Units() + "timers.target.wants/", s.Root() + "usr/bin/"};
  for (const auto& e : fs::recursive_directory_iterator(s.Root())) {
    const std::string path = e.path().string();
    if (path.starts_with(s.Root() + "var/") || path.starts_with(s.Root() + "etc/")) continue;
    if (!e.is_directory() || path.starts_with(s.Prefix()) || path.starts_with(s.Root() + "lib/"))
      rootsOwn.push_back(path);
  }
  EXPECT_EQ(WritableBy(uid, gid, rootsOwn), Lines{});
  // ... while its own installation is its to update.
  EXPECT_EQ(WritableBy(uid, gid, {s.Bin(), s.Bin() + "zavelix", s.Bin() + "zavelix.ini"}).size(), 3u);

  // The operator fills in the settings, runs leave their state and the
  // metrics textfile, and the program replaces itself with a newer one from
  // the database, keeping the old one beside it.
  const std::string settings = ReadFile(s.Bin() + "TivDB.ini") + "\n[Db]\nPath=/srv/backoffice.fdb\n";
  WriteFile(s.Bin() + "TivDB.ini", settings);
  WriteFile(s.Bin() + "zavelix.ini", "[ural_Параметры]\nВКЛ=ДА\n");
  fs::create_directories(s.State() + "TIV/zavelix/Log");
  WriteFile(s.State() + "TIV/zavelix/Log/runs.jsonl", "{}\n");
  const std::string textfile = s.Root() + "var/lib/zavelix-metrics/zavelix.prom";
  WriteFile(textfile, "zavelix_run_state 1\n");
  ASSERT_EQ(::chown(textfile.c_str(), uid, gid), 0);
  fs::rename(s.Bin() + "zavelix", s.Bin() + "zavelix.old");
  WriteFile(s.Bin() + "zavelix", packaged + "a newer build");
  fs::permissions(s.Bin() + "zavelix", fs::perms::owner_all);

  s.Dpkg({"-i", later});
  EXPECT_EQ(s.Package(), version + "+1 install ok installed");
  EXPECT_EQ(ReadFile(s.Bin() + "TivDB.ini"), settings);
  EXPECT_EQ(ReadFile(s.Bin() + "zavelix.ini"), "[ural_Параметры]\nВКЛ=ДА\n");
  EXPECT_EQ(ReadFile(s.State() + "TIV/zavelix/Log/runs.jsonl"), "{}\n");
  // The package's program is back, its user's again (so it can update
  // itself once more), and it runs.
  EXPECT_EQ(ReadFile(s.Bin() + "zavelix"), packaged);
  EXPECT_EQ(OwnerOf(s.Bin() + "zavelix"), uid);
  EXPECT_EQ(OwnerOf(s.Prefix()), 0u);
  RunResult r = Tool(s.Bin() + "zavelix", {"--version"});
  EXPECT_EQ(r.Out, "zavelix " + version + "\n");

  s.Dpkg({"-r", "zavelix"});
  EXPECT_EQ(s.Package(), version + "+1 deinstall ok config-files");
  for (const std::string& gone : {s.Prefix() + "zavelix", s.Prefix() + "README.md", s.Bin() + "zavelix",
                                  s.Root() + "lib/systemd/system/zavelix.timer", s.Root() + "usr/bin/zavelix"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(ReadFile(s.Bin() + "TivDB.ini"), settings);
  EXPECT_EQ(ReadFile(s.State() + "TIV/zavelix/Log/runs.jsonl"), "{}\n");
  EXPECT_TRUE(fs::exists(s.Bin() + "zavelix.old"));
  EXPECT_EQ(s.Entry("passwd"), user);
  // The timer cannot start a program that is gone.
  EXPECT_EQ(fs::read_symlink(s.Units() + "zavelix.timer"), "/dev/null");

  // Installed again, it finds the settings, the user and the timer it had.
  s.Dpkg({"-i", later});
  EXPECT_EQ(ReadFile(s.Bin() + "TivDB.ini"), settings);
  EXPECT_EQ(s.Entry("passwd"), user);
  EXPECT_FALSE(fs::is_symlink(s.Units() + "zavelix.timer"));
  EXPECT_TRUE(fs::is_symlink(s.Units() + "timers.target.wants/zavelix.timer"));

  s.Dpkg({"--purge", "zavelix"});
  EXPECT_EQ(s.Package(), "");
  for (const std::string& gone : {s.Prefix(), s.State(), textfile, s.Units() + "timers.target.wants/zavelix.timer",
                                  s.Units() + "zavelix.timer"})
    EXPECT_FALSE(fs::exists(gone) || fs::is_symlink(gone)) << gone;
  // The system user stays, as Debian keeps system users.
  EXPECT_EQ(s.Entry("passwd"), user);
  // The machine running the test was not touched.
  EXPECT_EQ(ReadFile("/etc/passwd"), hostPasswd);
  EXPECT_EQ(ReadFile("/etc/group"), hostGroup);
}

}  // namespace
}  // namespace zvtest
