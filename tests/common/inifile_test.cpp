/*
 * Tests TIniFile and TIniReader against real files in a temporary folder. Each test writes a file
 * with WriteFile, opens it, reads or changes entries and, for writes, calls UpdateFile before
 * comparing the bytes read back with ReadFile. Changes stay in the TIniFile object until
 * UpdateFile writes them, so expected file text is compared only after that call. The cases cover
 * letter case in Latin and Cyrillic names, Windows-1251 and UTF-8 files with or without a
 * byte-order mark, and LF and CR LF line ends. They also cover where new keys and sections land,
 * and values or names that could break the line structure.
 */
#include "common/inifile.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/cmdline.h"
#include "common/errors.h"
#include "common/text.h"
#include "support/tempdir.h"

namespace zv {
namespace {

using zvtest::ReadFile;
using zvtest::TempDir;
using zvtest::WriteFile;

// A configuration file as the installers leave it: Windows-1251, CR LF,
// comments, blank lines between sections, Cyrillic section and key names.
// "[Поставщики]" / "Протек" / "Катрен" in Windows-1251:
const std::string kSuppliers1251 = "[\xCF\xEE\xF1\xF2\xE0\xE2\xF9\xE8\xEA\xE8]";
const std::string kProtek1251 = "\xCF\xF0\xEE\xF2\xE5\xEA";
const std::string kKatren1251 = "\xCA\xE0\xF2\xF0\xE5\xED";

// Mixes what the reading code must cope with: a comment before the first section, blanks around
// "=" and after a value, an empty line between sections, a key with an empty value, and a value in
// double quotes with blanks inside.
std::string AnsiFixture() {
  return "; settings of the exchange\r\n"
         "[Main]\r\n"
         "Enabled = 1\r\n"
         "Path=/var/lib/tiv   \r\n"
         "\r\n" +
         kSuppliers1251 + "\r\n" + kProtek1251 + "=01.09.2023 8:00:00\r\n" +
         "; " + kKatren1251 + " is off\r\n" + kKatren1251 + "=\r\n" +
         "\r\n"
         "[Last]\r\n"
         "Quoted=\"  spaced  \"\r\n";
}

// Names match ignoring letter case, and values lose surrounding blanks. Enclosing double quotes go
// while the blanks inside them stay. A comment line is never taken as a key, and ReadSections
// keeps the order of the file.
TEST(IniFileTest, ReadsWithoutLetterCaseInLatinAndCyrillic) {
  TempDir tmp;
  WriteFile(tmp / "z.ini", AnsiFixture());
  TIniFile ini(tmp / "z.ini");
  EXPECT_EQ(ini.ReadString("MAIN", "enabled", "?"), "1");
  EXPECT_EQ(ini.ReadString("main", "PATH", "?"), "/var/lib/tiv");
  EXPECT_EQ(ini.ReadString("ПОСТАВЩИКИ", "протек", "?"), "01.09.2023 8:00:00");
  EXPECT_EQ(ini.ReadString("поставщики", "Катрен", "?"), "");
  EXPECT_EQ(ini.ReadString("Поставщики", "Нет", "def"), "def");
  EXPECT_EQ(ini.ReadString("Нет", "Протек", "def"), "def");
  EXPECT_EQ(ini.ReadString("Last", "Quoted", "?"), "  spaced  ");
  EXPECT_TRUE(ini.SectionExists("поставщики"));
  EXPECT_TRUE(ini.ValueExists("Поставщики", "КАТРЕН"));
  EXPECT_FALSE(ini.ValueExists("Main", "; settings of the exchange"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Поставщики", "Last"}));

  TStringList keys, values;
  ini.ReadSection("Поставщики", keys);
  EXPECT_EQ(keys.Items(), (std::vector<std::string>{"Протек", "Катрен"}));
  // ReadSectionValues gives each entry as key=value with the blanks around both parts removed, so
  // "Enabled = 1" comes back as "Enabled=1".
  ini.ReadSectionValues("main", values);
  EXPECT_EQ(values.Items(), (std::vector<std::string>{"Enabled=1", "Path=/var/lib/tiv"}));
}

// Only a whole, optionally signed number counts after trimming: " -7 " gives -7, while "1.5",
// "12abc", an empty value and a missing key all return the default 99.
TEST(IniFileTest, ReadIntegerFallsBackForAnythingButAWholeNumber) {
  TempDir tmp;
  WriteFile(tmp / "n.ini", "[N]\nA=12\nB= -7 \nC=1.5\nD=abc\nE=\nF=12abc\n");
  TIniFile ini(tmp / "n.ini");
  const std::pair<const char*, long long> cases[] = {
      {"A", 12}, {"B", -7}, {"C", 99}, {"D", 99}, {"E", 99}, {"F", 99}, {"Missing", 99}};
  for (const auto& [key, value] : cases) EXPECT_EQ(ini.ReadInteger("N", key, 99), value) << key;
}

TEST(IniFileTest, RoundTripKeepsEveryOtherByte) {
  TempDir tmp;
  const std::string name = tmp / "z.ini";
  WriteFile(name, AnsiFixture());
  {
    TIniFile ini(name);
    ini.WriteString("Main", "ENABLED", "1");  // unchanged value: line untouched
    ini.UpdateFile();
  }
  // Writing a value equal to the stored one keeps the file byte for byte, with CR LF, comments and
  // trailing blanks included.
  EXPECT_EQ(ReadFile(name), AnsiFixture());

  TIniFile ini(name);
  ini.WriteString("поставщики", "ПРОТЕК", "13.09.2023 8:05:00");
  EXPECT_TRUE(ini.Modified());
  ini.UpdateFile();
  std::string expected = AnsiFixture();
  const std::string oldLine = kProtek1251 + "=01.09.2023 8:00:00";
  // Only the one line changes, and the key keeps its stored spelling although it was written in
  // capitals.
  expected.replace(expected.find(oldLine), oldLine.size(), kProtek1251 + "=13.09.2023 8:05:00");
  EXPECT_EQ(ReadFile(name), expected);
  EXPECT_EQ(std::filesystem::directory_iterator(tmp.Path())->path().filename(), "z.ini");
}

// For each encoding the file is read with UTF-8 names, a new key is added and the bytes are
// compared. The byte-order mark stays, and in a Windows-1251 file the new value is written in
// Windows-1251.
TEST(IniFileTest, EncodingIsDetectedAndKept) {
  struct Case {
    const char* Name;
    std::string Prefix;        // bytes before the first line
    std::string Section;       // the section header as stored
    std::string NewValueBytes; // "Значение" as it must be written
  };
  const std::string utf8Section = "[Поставщики]";
  const Case cases[] = {
      {"utf8-bom", "\xEF\xBB\xBF", utf8Section, "Значение"},
      {"utf8", "", utf8Section, "Значение"},
      {"cp1251", "", kSuppliers1251, "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string name = tmp / "e.ini";
    const std::string original = c.Prefix + c.Section + "\r\nA=1\r\n";
    WriteFile(name, original);
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("ПОСТАВЩИКИ", "a", ""), "1") << c.Name;
    ini.WriteString("Поставщики", "B", "Значение");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(name), original + "B=" + c.NewValueBytes + "\r\n") << c.Name;
    // A fresh object reads the written value back as UTF-8 whatever the file's encoding.
    EXPECT_EQ(TIniFile(name).ReadString("поставщики", "b", ""), "Значение") << c.Name;
  }
}

// Windows-1251 letters from 0xF8 on followed by two bytes of 0x80..0xBF
// ("ю«»") must not pass for a UTF-8 file.
TEST(IniFileTest, Windows1251TextThatLooksLikeUtf8LeadBytes) {
  TempDir tmp;
  const std::string name = tmp / "q.ini";
  WriteFile(name, "[S]\r\nK=\xFE\xAB\xBB\r\n");
  EXPECT_EQ(TIniFile(name).ReadString("S", "K", ""), "ю«»");
}

TEST(IniFileTest, NewKeysAndSectionsGoWhereWindowsPutsThem) {
  TempDir tmp;
  const std::string name = tmp / "w.ini";
  WriteFile(name, "[A]\nx=1\n\n[B]\ny=2");  // LF line ends, no end on the last line
  TIniFile ini(name);
  ini.WriteString("a", "z", "3");          // after the section's last entry
  ini.WriteString("B", "w", "4");          // the last line gets its line end
  ini.WriteInteger("Новая", "n", -5);      // a missing section is appended
  ini.UpdateFile();
  // The new key goes right after the section's last entry, before the blank line. The file keeps
  // its LF ends, the unterminated last line gets one, and the missing section is appended at the
  // end with its header.
  EXPECT_EQ(ReadFile(name), "[A]\nx=1\nz=3\n\n[B]\ny=2\nw=4\n[Новая]\nn=-5\n");
}

TEST(IniFileTest, MissingFileIsEmptyAndCreatedOnWrite) {
  TempDir tmp;
  const std::string name = tmp / "new.ini";
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("S", "K", "Значение");
  ini.UpdateFile();
  // A file created from nothing uses CR LF line ends and UTF-8 text.
  EXPECT_EQ(ReadFile(name), "[S]\r\nK=Значение\r\n");
}

TEST(IniFileTest, LineBreaksInAValueCannotAddLines) {
  TempDir tmp;
  const std::string name = tmp / "i.ini";
  TIniFile ini(name);
  ini.WriteString("S", "K", "a\r\n[Evil]\r\nPassword=x");
  ini.UpdateFile();
  TIniFile back(name);
  EXPECT_FALSE(back.SectionExists("Evil"));
  EXPECT_FALSE(back.ValueExists("S", "Password"));
  // Each CR and LF of the value became a blank, so "a\r\n[Evil]" reads back as "a  [Evil]" and no
  // section or key was added.
  EXPECT_EQ(back.ReadString("S", "K", ""), "a  [Evil]  Password=x");
  // Key names that hold "=", start with "[" or ";", are empty or contain a line break are refused
  // with an Exception, as is a section name containing "]".
  for (const char* key : {"a=b", "[x", "; c", "", "two\nlines"})
    EXPECT_THROW(ini.WriteString("S", key, "v"), Exception) << key;
  EXPECT_THROW(ini.WriteString("a]b", "k", "v"), Exception);
}

TEST(IniFileTest, ClearEraseAndDelete) {
  TempDir tmp;
  const std::string name = tmp / "c.ini";
  WriteFile(name, "[S_АвтоДозаказы]\r\n; kept\r\n1=a\r\n2=b\r\n[T]\r\nk=v\r\nm=n\r\n[U]\r\nq=1\r\n");
  TIniFile ini(name);
  ini.ClearSection("s_автодозаказы");
  ini.DeleteKey("t", "K");
  ini.EraseSection("U");
  ini.ClearSection("Missing");
  ini.UpdateFile();
  // ClearSection removes the entries but keeps the header and comment lines. EraseSection removes
  // the header too, DeleteKey removes one entry, and clearing a missing section changes nothing.
  // Section names match ignoring case.
  EXPECT_EQ(ReadFile(name), "[S_АвтоДозаказы]\r\n; kept\r\n[T]\r\nm=n\r\n");
}

TEST(IniFileTest, AnUnreadableFileIsNeverOverwritten) {
  TempDir tmp;
  const std::string name = tmp / "dir.ini";
  std::filesystem::create_directory(name);
  TIniFile ini(name);
  ini.WriteString("S", "K", "V");
  // The path is a folder, so reading it failed; UpdateFile throws instead of writing, and the
  // folder is still there.
  EXPECT_THROW(ini.UpdateFile(), Exception);
  EXPECT_TRUE(std::filesystem::is_directory(name));
}

TEST(IniReaderTest, BareNamesAreTakenFromTheProgramFolder) {
  TempDir tmp;
  WriteFile(tmp / "TivDB.ini", "[Db]\r\nPath = /data/tiv.fdb \t\r\n");
  // TIniReader::ReadString reads one value without an object. The tab and blanks after the value
  // are trimmed, and a missing key or file gives the default.
  EXPECT_EQ(TIniReader::ReadString(tmp / "TivDB.ini", "DB", "path", "def"), "/data/tiv.fdb");
  EXPECT_EQ(TIniReader::ReadString(tmp / "TivDB.ini", "Db", "None", "def"), "def");
  EXPECT_EQ(TIniReader::ReadString(tmp / "missing.ini", "Db", "Path", "def"), "def");

  // A name without a folder is looked up beside the executable (ExeDir()), and the process id
  // keeps the name apart from files of other test runs.
  const std::string bare = "zvtest-reader-" + std::to_string(::getpid()) + ".ini";
  const std::string beside = ExeDir() + bare;
  WriteFile(beside, "[Paths]\nAppData=/srv/app\n");
  std::string value = TIniReader::ReadString(bare, "paths", "APPDATA", "def");
  std::filesystem::remove(beside);
  EXPECT_EQ(value, "/srv/app");
}

}  // namespace
}  // namespace zv
