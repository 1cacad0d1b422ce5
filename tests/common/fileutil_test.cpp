/*
 * Exercises the file helpers against real files: path splitting, version parsing and lookup,
 * signature detection, copy, move and delete, folder creation and clearing, file listing,
 * timestamps, atomic writes and text cleanup. Tests that touch the disk build their own TempDir,
 * write fixtures with WriteFile and check results with ReadFile or a sorted folder listing.
 * Failures are checked by the exact text of the raised Exception, captured through MessageOf.
 * Several expectations rely on the C library's English errno text, such as "No such file or
 * directory [2]".
 */
#include "common/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/tempdir.h"

namespace zv {
namespace {

using zvtest::ReadFile;
using zvtest::TempDir;
using zvtest::WriteFile;

// Runs f and returns the message of the Exception it raises, or the fixed text "<no exception>"
// when it returns normally, so an expectation on the message also fails when nothing was thrown;
// exceptions of other types escape and fail the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Lists only the direct entries of dir by bare name, without recursing, and sorts them so
// comparisons do not depend on directory order; used to prove that no temporary or stray files
// were left behind.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// With no argument the current errno is read, so errno is set just before the call; the result is
// the system text followed by the code in brackets.
TEST(LastErrorMessageTest, SystemTextAndCode) {
  EXPECT_EQ(LastErrorMessage(ENOENT), "No such file or directory [2]");
  errno = EACCES;
  EXPECT_EQ(LastErrorMessage(), "Permission denied [13]");
}

// A slash is added only when the text is non-empty and does not already end with one, so "" stays
// empty and "/" is not doubled.
TEST(NormalDirTest, AppendsSlashOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"D", "D/"}, {"a/b", "a/b/"}, {"/", "/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalDir(in), out) << in;
}

// Only the last dot of the final name counts: "7001.ahn.SUP" gives ".SUP", a dot in a folder name
// such as "/a.dir/file" gives no extension, and ChangeFileExt leaves "a.b" untouched.
TEST(PathPartsTest, NameFolderAndExtension) {
  EXPECT_EQ(ExtractFileName("/a/b/7001.ahn.SUP"), "7001.ahn.SUP");
  EXPECT_EQ(ExtractFileName("plain"), "plain");
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileExt("/a/b/7001.ahn.SUP"), ".SUP");
  EXPECT_EQ(ExtractFileExt("/a.dir/file"), "");
  EXPECT_EQ(ChangeFileExt("/a/zavelix", ".ini"), "/a/zavelix.ini");
  EXPECT_EQ(ChangeFileExt("/a.b/x.dbf", ".xml"), "/a.b/x.xml");
}

TEST(FileVersion2IntTest, FourWordsShiftedIntoSixtyFourBits) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1.0.12.7", (int64_t(1) << 48) | (12 << 16) | 7},
      {"1..0.12.7", (int64_t(1) << 48) | (12 << 16) | 7},   // a run of points is one separator
      {".1.0.12.7.", (int64_t(1) << 48) | (12 << 16) | 7},  // outer points make no words
      {"1.0.12", 0},
      {"", 0},
      {"1.2.3.4.5", 0},
      {"1.0.x.7", (int64_t(1) << 48) | 7},                  // not a number counts as 0
      {"0.0.70000.0", int64_t(70000) << 16},                // spills into the next field
      {"0.0.0.-1", -1},                                     // sign fills the higher bits
      {"0.0.0.4294967296", 0},                              // beyond 32 bits is not a number
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(FileVersion2Int(text), value) << text;
  EXPECT_GT(FileVersion2Int("2.0.0.0"), FileVersion2Int("1.99.99.99"));
  EXPECT_GT(FileVersion2Int("1.0.0.10"), FileVersion2Int("1.0.0.9"));
}

// Each sample is written to its own file and then classified. Only the sample starting "<?xml"
// counts as ftXml; "<root>" alone does not. The last case shares its first four bytes with the
// ftMdb sample but not the rest, so a partial match yields ftNone.
TEST(GetFileTypeTest, SignaturesInTableOrder) {
  TempDir tmp;
  using namespace std::string_literals;
  const std::pair<std::string, TFileType> cases[] = {
      {"PK\x03\x04\x14"s, TFileType::ftZip},
      {"Rar!\x1A\x07"s, TFileType::ftRar},
      {"<?xml version=\"1.0\"?>"s, TFileType::ftXml},
      {"\x03\x7B\x09\x0D\x00"s, TFileType::ftDbf},
      {"\x83\x00\x00\x00\x00"s, TFileType::ftDbf},
      {"\x04rest"s, TFileType::ftDbf},
      {"\x96\x19\xE0\xBD\x01"s, TFileType::ftCDS},
      {"\x00\x01\x00\x00Standard Jet DB"s, TFileType::ftMdb},
      {"GIF89a"s, TFileType::ftGif},
      {"BM\x36\x00\x00"s, TFileType::ftBmp},
      {"\xFF\xD8\xFF\xE0\x00"s, TFileType::ftJpg},
      {"<root></root>"s, TFileType::ftNone},
      {"hello world"s, TFileType::ftNone},
      {"\x00\x01\x00\x00T"s, TFileType::ftNone},
  };
  int n = 0;
  for (const auto& [bytes, kind] : cases) {
    // The running counter gives every case a distinct file name, so no fixture is overwritten
    // before it is checked.
    std::string name = tmp / ("f" + std::to_string(n++));
    WriteFile(name, bytes);
    EXPECT_EQ(GetFileType(name), kind) << name;
  }
}

// A four-byte file whose bytes match the start of the zip sample still raises a read error naming
// the file, while every classified sample above has at least five bytes. A missing file raises an
// open error with the system text appended.
TEST(GetFileTypeTest, ShortAndMissingFilesRaise) {
  TempDir tmp;
  const std::string shortZip = tmp / "short.zip";
  WriteFile(shortZip, "PK\x03\x04");
  EXPECT_EQ(MessageOf([&] { GetFileType(shortZip); }),
            "Ошибка чтения сигнатуры файла \"" + shortZip + "\"");
  const std::string missing = tmp / "missing.zip";
  EXPECT_EQ(MessageOf([&] { GetFileType(missing); }),
            "Ошибка открытия файла \"" + missing + "\": No such file or directory [2]");
}

// BuildFileVersion must have four parts and a non-zero value, and reading the running test binary
// through the Linux /proc/self/exe link must find that same version embedded in it.
TEST(GetFileVersionTest, OwnExecutableCarriesTheBuildVersion) {
  const std::string v = BuildFileVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
  EXPECT_NE(FileVersion2Int(v), 0);
  EXPECT_EQ(GetFileVersion("/proc/self/exe"), v);
}

// Marker text as our build writes it, assembled here so that this test
// program does not carry a second copy.
std::string Marker(const std::string& version) {
  return std::string("$Zavelix") + "FileVersion: " + version + " $";
}

// block.substr(10) is 65526 bytes long, so the second marker starts there and runs past byte
// 65536. Other cases place the marker at the very end or after a broken marker. A malformed
// marker, a part above 16 bits, or an empty or missing file all give an empty result.
TEST(GetFileVersionTest, FindsTheMarkerAnywhereInAStream) {
  TempDir tmp;
  const std::string block(65536, 'x');
  struct Case {
    std::string Bytes;
    std::string Version;
  } cases[] = {
      {"abc" + Marker("3.4.5.6") + "def", "3.4.5.6"},
      {block.substr(10) + Marker("1.0.12.7") + block, "1.0.12.7"},     // across a block border
      {Marker("x.y") + block + Marker("2.0.0.1"), "2.0.0.1"},          // a broken one is skipped
      {Marker("1.2.3.70000") + "tail", ""},                            // parts are 16-bit
      {Marker("1.2.3") + "tail", ""},
      {block + Marker("9.8.7.6"), "9.8.7.6"},                          // at the very end
      {"no version here", ""},
      {"", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = tmp / ("bin" + std::to_string(n++));
    WriteFile(name, c.Bytes);
    // n has already been incremented when the name was built, so the failure note shows the
    // one-based index of the case.
    EXPECT_EQ(GetFileVersion(name), c.Version) << n;
  }
  EXPECT_EQ(GetFileVersion(tmp / "missing"), "");
}

TEST(FileOpsTest, CopyReplacesAndKeepsTheWriteTime) {
  TempDir tmp;
  WriteFile(tmp / "a.txt", "new");
  WriteFile(tmp / "b.txt", "old contents");
  // A fixed past stamp keeps the preserved write time distinguishable from the moment the copy was
  // made.
  TDateTime stamp = EncodeDateTime(2023, 9, 13, 8, 5, 7);
  ASSERT_TRUE(SetFileDateTime(tmp / "a.txt", stamp));
  // The target exists and is longer than the source, so the check on "new" proves that the old
  // contents were replaced in full rather than overwritten in part.
  CopyFileExcept(tmp / "a.txt", tmp / "b.txt");
  EXPECT_EQ(ReadFile(tmp / "b.txt"), "new");
  EXPECT_EQ(ReadFile(tmp / "a.txt"), "new");
  EXPECT_EQ(CompareDateTime(FileDateTime(tmp / "b.txt"), stamp), 0);
  EXPECT_EQ(FolderEntries(tmp.Path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The target already exists and holds other contents; the move must replace it and remove the
// source. WriteFile creates the Trash folder as needed.
TEST(FileOpsTest, MoveReplacesAnExistingTarget) {
  TempDir tmp;
  WriteFile(tmp / "src.SUP", "packet");
  WriteFile(tmp / "Trash/src.SUP", "older");
  MoveFileExcept(tmp / "src.SUP", tmp / "Trash/src.SUP");
  EXPECT_FALSE(FileExists(tmp / "src.SUP"));
  EXPECT_EQ(ReadFile(tmp / "Trash/src.SUP"), "packet");
}

// Runs only when /dev/shm lies on a different device than the temporary folder, where a plain
// rename cannot work, so the move must copy, delete the source, and still replace the existing
// target.
TEST(FileOpsTest, MoveAcrossFileSystemsCopiesAndDeletes) {
  TempDir tmp;
  struct stat a {}, b {};
  if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  // The process id keeps concurrent runs apart; this file lies outside TempDir, so it is unlinked
  // by hand at the end.
  const std::string other = "/dev/shm/zv-move-" + std::to_string(::getpid());
  WriteFile(tmp / "x.dat", "payload");
  WriteFile(other, "to be replaced");
  MoveFileExcept(tmp / "x.dat", other);
  EXPECT_FALSE(FileExists(tmp / "x.dat"));
  EXPECT_EQ(ReadFile(other), "payload");
  ::unlink(other.c_str());
}

// Each message joins fixed Russian text, the paths and the errno text, with its own punctuation
// and CRLF separators, and must match byte for byte. ForceDirEx adds no system text, and an empty
// path still raises.
TEST(FileOpsTest, FailuresCarryTheSystemMessages) {
  TempDir tmp;
  const std::string a = tmp / "none.txt", b = tmp / "b.txt";
  const std::string sys = "No such file or directory [2]";
  EXPECT_EQ(MessageOf([&] { CopyFileExcept(a, b); }),
            "Ошибка копирования файла " + a + " в " + b + ".\r\n" + sys);
  EXPECT_EQ(MessageOf([&] { MoveFileExcept(a, b); }),
            "Ошибка переименования файла " + a + " в " + b + ":\r\n" + sys + ".");
  EXPECT_EQ(MessageOf([&] { DeleteFileExcept(a); }), "Ошибка удаления файла " + a + " : " + sys + ".");
  // A regular file standing where a folder is needed makes creating "file/sub" fail.
  WriteFile(tmp / "file", "x");
  EXPECT_EQ(MessageOf([&] { ForceDirEx(tmp / "file/sub"); }),
            "Не удалось создать папку " + tmp / "file/sub");
  EXPECT_EQ(MessageOf([&] { ForceDirEx(""); }), "Не удалось создать папку ");
}

// Missing parents are created in one call, and calling it again on the existing folder, even with
// a trailing slash, does not raise.
TEST(FileOpsTest, ForceDirCreatesParentsAndAcceptsExisting) {
  TempDir tmp;
  ForceDirEx(tmp / "a/b/c");
  EXPECT_TRUE(DirectoryExists(tmp / "a/b/c"));
  EXPECT_NO_THROW(ForceDirEx(tmp / "a/b/c/"));
}

// With false the folder is emptied recursively but kept. The symlink inside is removed as an entry
// without being followed, so keep/k.txt survives. With true the folder itself goes too, a trailing
// slash is accepted, and a missing folder is not an error.
TEST(ClearDirTest, EmptiesRecursivelyAndLeavesLinkTargetsAlone) {
  TempDir tmp;
  WriteFile(tmp / "work/a.txt", "1");
  WriteFile(tmp / "work/sub/b.txt", "2");
  WriteFile(tmp / "work/sub/deeper/c.txt", "3");
  WriteFile(tmp / "keep/k.txt", "k");
  ASSERT_EQ(::symlink((tmp / "keep").c_str(), (tmp / "work/link").c_str()), 0);

  ClearDir(tmp / "work", false);
  EXPECT_TRUE(DirectoryExists(tmp / "work"));
  EXPECT_TRUE(FolderEntries(tmp / "work").empty());
  EXPECT_EQ(ReadFile(tmp / "keep/k.txt"), "k");

  WriteFile(tmp / "work/again/x", "x");
  ClearDir(tmp / "work/", true);
  EXPECT_FALSE(DirectoryExists(tmp / "work"));
  ClearDir(tmp / "missing", true);  // nothing raised
}

// Matching ignores case and skips a folder whose name matches. z.SUP is not added because the list
// already holds z.sup, and c.txt does not match. Names already in the list stay in front of the
// new ones.
TEST(CreateFileListTest, MatchingPlainFilesWithoutDuplicates) {
  TempDir tmp;
  for (const char* name : {"7001.ahn.SUP", "b.sup", "c.txt", "Накладная.СУП", "z.SUP"})
    WriteFile(tmp / name, "x");
  std::filesystem::create_directory(tmp / "folder.sup");

  TStringList list;
  list.Add("z.sup");
  CreateFileList(tmp.Path(), "*.SUP", list);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"z.sup", "7001.ahn.SUP", "b.sup"}));

  TStringList cyr;
  // Path() ends with a slash, and dropping it checks that a folder is accepted without one. The
  // lowercase Cyrillic pattern finds the uppercase name, so case folding also covers Cyrillic.
  CreateFileList(tmp.Path().substr(0, tmp.Path().size() - 1), "накладная.суп", cyr);
  EXPECT_EQ(cyr.Items(), (std::vector<std::string>{"Накладная.СУП"}));

  TStringList none;
  // A missing folder leaves the list empty instead of raising.
  CreateFileList(tmp / "missing", "*.*", none);
  EXPECT_TRUE(none.Empty());
}

// FileDateTime reports the link's own write time, not its target's. utimensat with
// AT_SYMLINK_NOFOLLOW sets only the link, UTIME_OMIT keeps its access time, and 250000000 ns
// matches the 250 ms in newer. The tolerance of 1e-8 day is about 0.86 ms. A missing file gives 0
// for the time and -1 for the size.
TEST(FileDateTimeTest, WriteTimeOfTheLinkItself) {
  TempDir tmp;
  WriteFile(tmp / "target", "x");
  const TDateTime old = EncodeDateTime(2020, 1, 2, 3, 4, 5);
  const TDateTime newer = EncodeDateTime(2023, 9, 13, 8, 5, 7, 250);
  ASSERT_TRUE(SetFileDateTime(tmp / "target", old));
  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {DateTimeToUnix(newer), 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  EXPECT_EQ(CompareDateTime(FileDateTime(tmp / "target"), old), 0);
  EXPECT_NEAR(FileDateTime(tmp / "link"), newer, 1e-8);
  EXPECT_EQ(FileDateTime(tmp / "missing"), 0);
  EXPECT_EQ(FileSize(tmp / "target"), 1);
  EXPECT_EQ(FileSize(tmp / "missing"), -1);
}

// WriteFileAtomic must replace the contents, keep the mode set on the existing file and leave no
// temporary file in the folder. Writing through a symlink updates its target and keeps the link a
// link. A missing folder raises Exception.
TEST(WholeFileTest, AtomicWriteReplacesKeepsModeAndLeavesNoTemporary) {
  TempDir tmp;
  const std::string name = tmp / "zavelix.ini";
  WriteFileAtomic(name, "first");
  EXPECT_EQ(ReadFileBytes(name), "first");
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  // The explicit length of 13 keeps the embedded NUL and the bytes after it; a plain literal would
  // stop at the NUL.
  WriteFileAtomic(name, std::string("second\0binary", 13));
  EXPECT_EQ(ReadFileBytes(name), std::string("second\0binary", 13));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FolderEntries(tmp.Path()), (std::vector<std::string>{"zavelix.ini"}));

  ASSERT_EQ(::symlink("zavelix.ini", (tmp / "link.ini").c_str()), 0);
  WriteFileAtomic(tmp / "link.ini", "through the link");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.ini"));
  EXPECT_EQ(ReadFileBytes(name), "through the link");

  EXPECT_EQ(MessageOf([&] { ReadFileBytes(tmp / "none"); }),
            "Ошибка открытия файла \"" + tmp / "none" + "\": No such file or directory [2]");
  EXPECT_THROW(WriteFileAtomic(tmp / "no/such/folder/f", "x"), Exception);
}

// Forbidden characters (quotes, colon, angle brackets, slashes, ?, * and |) and control characters
// are dropped, not replaced, so the spaces around them stay. Cyrillic letters and № are kept.
TEST(TextHelpersTest, ValidFileNameDropsForbiddenCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Накладная №5: \"ООО\" <1/2>?*|\\.xml", "Накладная №5 ООО 12.xml"},
      {"a\tb\x01" "c", "abc"},
      {"plain.txt", "plain.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ValidFileName(in), out) << in;
}

// The sets hold code points, and only those up to 255 take effect, so U+0401 and U+042F change
// nothing. Input is read as UTF-8, so a stray 0xFF byte is not the character U+00FF. The
// replacement itself may be any character.
TEST(TextHelpersTest, ReplaceAndDeleteWorkOnCharactersUpTo255) {
  const std::u32string digits = U"0123456789";
  EXPECT_EQ(DeleteChars("Аптека 12 №3", digits), "Аптека  №");
  EXPECT_EQ(DeleteChars("1\xC2\xA0" "000,50", U"\u00A0"), "1000,50");  // no-break space is 160
  EXPECT_EQ(DeleteChars("Ёлка", U"\u0401"), "Ёлка");                  // above 255: kept
  EXPECT_EQ(ReplaceChars("12,5;7", U",;", U'.'), "12.5.7");
  EXPECT_EQ(ReplaceChars("a b", U" ", U'Я'), "aЯb");
  EXPECT_EQ(ReplaceChars("Яблоко", U"\u042F", U'x'), "Яблоко");
  EXPECT_EQ(ReplaceChars("bad\xFF" "byte", U"\u00FF", U'?'), "bad\xFF" "byte");  // not a character
}

// The separator is appended only to non-empty text, so a list can be built up without a leading
// separator.
TEST(TextHelpersTest, AddCommaOnlyAfterText) {
  EXPECT_EQ(AddComma("", ", "), "");
  EXPECT_EQ(AddComma("A", ", "), "A, ");
  EXPECT_EQ(AddComma(AddComma("A", ", ") + "B", ";"), "A, B;");
}

}  // namespace
}  // namespace zv
