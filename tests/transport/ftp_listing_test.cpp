// Listing lines, file times and the small rules of the FTP client that need
// no server.
#include <gtest/gtest.h>

#include "common/formats.h"
#include "transport/ftp.h"
#include "transport/ftp_listing.h"

namespace zv {
namespace {

// One listing line with the name, size, folder flag and file time it should parse to; the time is
// compared field by field, seconds included.
struct LineCase {
  const char* Line;
  const char* Name;
  int64_t Size;
  bool IsDir;
  TFtpFileTime Time;
};

// A fixed "now" makes the year given to yearless Unix lines repeatable: against 15 March 2026,
// "Sep 13" lies half a year ahead and is read as 2025, while "Mar 16", a day ahead, stays in 2026.
TDateTime Now2026() { return EncodeDateTime(2026, 3, 15, 12, 0, 0); }

// The entry and its time are asserted present before any field is read, so a line that fails to
// parse stops its case instead of dereferencing an empty optional; SCOPED_TRACE names the line in
// every failure.
void ExpectEntry(const LineCase& c, const std::optional<TFtpListEntry>& e) {
  SCOPED_TRACE(c.Line);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Name, c.Name);
  EXPECT_EQ(e->Size, c.Size);
  EXPECT_EQ(e->IsDir, c.IsDir);
  ASSERT_TRUE(e->Time.has_value());
  EXPECT_EQ(e->Time->Year, c.Time.Year);
  EXPECT_EQ(e->Time->Month, c.Time.Month);
  EXPECT_EQ(e->Time->Day, c.Time.Day);
  EXPECT_EQ(e->Time->Hour, c.Time.Hour);
  EXPECT_EQ(e->Time->Minute, c.Time.Minute);
  EXPECT_EQ(e->Time->Second, c.Time.Second);
}

// Facts match in any order and any letter case ("Type=File"), the fraction after the modify
// seconds is dropped (59.123 gives 59), sizes above 4 GiB fit, and only the one blank after the
// last ';' is taken off, so " leading blank.txt" keeps its own blank.
TEST(FtpListing, MlsdLines) {
  const LineCase cases[] = {
      {"type=file;size=1234;modify=20230913080507;perm=r; 7001.ahn", "7001.ahn", 1234, false,
       {2023, 9, 13, 8, 5, 7}},
      {"modify=20231231235959.123;type=dir;sizd=4096;unique=801; supplier 77", "supplier 77", 4096,
       true, {2023, 12, 31, 23, 59, 59}},
      {"Type=File;Size=6442450944;Modify=20240101000000; big.zip", "big.zip", 6442450944LL, false,
       {2024, 1, 1, 0, 0, 0}},
      {"type=file;size=5;modify=20240101000000;  leading blank.txt", " leading blank.txt", 5, false,
       {2024, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectEntry(c, ParseMlsdLine(c.Line));
}

// The cdir and pdir entries stand for the listed folder and its parent, so they give no entry, and
// neither do lines without facts or empty lines.
TEST(FtpListing, MlsdSkipsFolderItselfAndMalformedLines) {
  for (const char* line : {"type=cdir;modify=20230913080507; /in", "type=pdir;modify=20230913080507; ..",
                           "no-facts-here", ""})
    EXPECT_FALSE(ParseMlsdLine(line).has_value()) << line;
}

// The Unix form has a time for recent entries and a year for old ones; the name is everything
// after the time or year, blanks and Cyrillic letters included, a link is named by the part before
// " -> " and is not a folder, and a missing group column still finds the size.
TEST(FtpListing, UnixLines) {
  const LineCase cases[] = {
      // pyftpdlib / proftpd form, recent entry: the year is implied.
      {"-rw-r--r--   1 owner    group        1234 Sep 13 08:05 7001.ahn", "7001.ahn", 1234, false,
       {2025, 9, 13, 8, 5, 0}},
      {"-rw-r--r--   1 owner    group          10 Mar 15 23:59 today.txt", "today.txt", 10, false,
       {2026, 3, 15, 23, 59, 0}},
      // A server a time zone ahead already lists tomorrow: still this year.
      {"-rw-r--r--   1 owner    group          20 Mar 16 01:30 ahead.txt", "ahead.txt", 20, false,
       {2026, 3, 16, 1, 30, 0}},
      // Old entry: year instead of time.
      {"-rw-r--r--   1 owner    group         100 Jan 02  2019 old.dbf", "old.dbf", 100, false,
       {2019, 1, 2, 0, 0, 0}},
      {"drwxr-xr-x   2 owner    group        4096 Feb 28 10:00 price", "price", 4096, true,
       {2026, 2, 28, 10, 0, 0}},
      // Above 4 GiB, no group column, blanks inside the name.
      {"-rw-r--r-- 1 ftp 5368709120 Nov 05  2024 big file.zip", "big file.zip", 5368709120LL, false,
       {2024, 11, 5, 0, 0, 0}},
      {"lrwxrwxrwx   1 owner    group          12 Jan 10 09:30 link.txt -> target.txt", "link.txt", 12,
       false, {2026, 1, 10, 9, 30, 0}},
      {"-rw-r--r--   1 owner    group           7 Mar 15 10:00 Накладная я.txt", "Накладная я.txt", 7,
       false, {2026, 3, 15, 10, 0, 0}},
  };
  for (const auto& c : cases) ExpectEntry(c, ParseListLine(c.Line, Now2026()));
}

// Two-digit years land in 2023 and 1999, 12:15PM stays 12:15 while 12:00AM becomes 0:00, a time
// without AM or PM is read as 24-hour, and a <DIR> line gives size 0 with the folder flag set.
TEST(FtpListing, DosLines) {
  const LineCase cases[] = {
      {"09-13-23  08:05AM                 1234 7001.ahn", "7001.ahn", 1234, false, {2023, 9, 13, 8, 5, 0}},
      {"12-31-99  12:15PM       <DIR>          old folder", "old folder", 0, true, {1999, 12, 31, 12, 15, 0}},
      {"01-02-2024  12:00AM           6442450944 big.zip", "big.zip", 6442450944LL, false,
       {2024, 1, 2, 0, 0, 0}},
      {"03-04-24  17:45                      5 h24.txt", "h24.txt", 5, false, {2024, 3, 4, 17, 45, 0}},
  };
  for (const auto& c : cases) ExpectEntry(c, ParseListLine(c.Line, Now2026()));
}

// The "total" line, an empty line, a device line whose size column holds "1,   3" and text without
// a date give no entry.
TEST(FtpListing, LinesWithoutAnEntry) {
  for (const char* line : {"total 12", "", "crw-rw-rw-   1 root     root       1,   3 Sep 13 08:05 null",
                           "garbage line without a date"})
    EXPECT_FALSE(ParseListLine(line, Now2026()).has_value()) << line;
}

// The conversion rounds seconds down to an even number (7 to 6, 1 to 0, 59 to 58) and returns 0
// outside 1980 to 2107 or for a day the month lacks, such as 30 February.
TEST(FtpListing, FileTimeHasTwoSecondPrecisionAndDosRange) {
  EXPECT_EQ(FtpFT2DT({2023, 9, 13, 8, 5, 7}), EncodeDateTime(2023, 9, 13, 8, 5, 6));
  EXPECT_EQ(FtpFT2DT({2023, 9, 13, 8, 5, 6}), EncodeDateTime(2023, 9, 13, 8, 5, 6));
  EXPECT_EQ(FtpFT2DT({1980, 1, 1, 0, 0, 1}), EncodeDateTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(FtpFT2DT({2107, 12, 31, 23, 59, 59}), EncodeDateTime(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(FtpFT2DT({1979, 12, 31, 23, 59, 59}), 0);
  EXPECT_EQ(FtpFT2DT({2108, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(FtpFT2DT({2023, 2, 30, 0, 0, 0}), 0);
}

// Accepted names may start with dots or hold blanks, '$' and Cyrillic; refused are empty, "." and
// "..", either slash, and control bytes up to DEL (0x7F).
TEST(FtpListing, PlainFileNames) {
  for (const char* ok : {"7001.ahn", "a b.txt", "Накладная.dbf", "...x", "$$$a.tmp"})
    EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "..\\..\\evil.txt", "bad\x07name", "cr\rlf",
                          "del\x7F"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // Each control byte is shown as \x and two upper-case hex digits: BEL gives \x07, CR gives \x0D.
  EXPECT_EQ(PrintableName("a\x07z\r"), "a\\x07z\\x0D");
}

// Backslashes become slashes, surrounding blanks go, a leading slash is added and a trailing one
// dropped unless the result is the root; an empty folder stays empty and inner doubled slashes are
// kept.
TEST(FtpUnit, NormalFtpDir) {
  const std::pair<const char*, const char*> cases[] = {
      {"in\\orders\\", "/in/orders"}, {"/", "/"},          {"", ""},
      {"  ftp\\in\\ ", "/ftp/in"},    {"/in/", "/in"},     {"in", "/in"},
      {"//", "/"},                    {"/in//77/price", "/in//77/price"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalFtpDir(in), out) << in;
}

// Only 550 or 450 as a whole token between blanks or line breaks counts: 5500, 1550 and 553 do
// not, nor 550 followed by a hyphen.
TEST(FtpUnit, NoSuchFileErr) {
  EXPECT_TRUE(NoSuchFileErr("Error in FtpDeleteFile Code : 550 Text : 550 No such file"));
  EXPECT_TRUE(NoSuchFileErr("450\r\nbusy"));
  EXPECT_TRUE(NoSuchFileErr("x\n550"));
  EXPECT_FALSE(NoSuchFileErr("Code : 5500 Text : 1550"));
  EXPECT_FALSE(NoSuchFileErr("Code : 553 Text : 553 Not allowed"));
  EXPECT_FALSE(NoSuchFileErr("550-tab\tseparated"));
}

// The ending is added only when missing, and never to an empty string.
TEST(FtpUnit, AddStrEnd) {
  EXPECT_EQ(AddStrEnd("/tmp/in", "/"), "/tmp/in/");
  EXPECT_EQ(AddStrEnd("/tmp/in/", "/"), "/tmp/in/");
  EXPECT_EQ(AddStrEnd("", "/"), "");
}

// Trailing line ends, dots, blanks and tabs are cut, so text made only of them becomes empty; the
// message layout is "Error in <context> Code : <code> Text : <text>".
TEST(FtpUnit, ErrorTextDropsTrailingNoise) {
  EXPECT_EQ(InetErrorText("550 No such file or directory.\r\n"), "550 No such file or directory");
  EXPECT_EQ(InetErrorText(" . \t"), "");
  EXPECT_EQ(FtpErrorMessage("FtpGetFile", 550, "550 Gone"), "Error in FtpGetFile Code : 550 Text : 550 Gone");
  EFtpError e("FtpPutFile", 28, "No space");
  EXPECT_STREQ(e.what(), "Error in FtpPutFile Code : 28 Text : No space");
  EXPECT_EQ(e.ClassName(), "Exception");
}

// The part after a colon is taken as the port only when it is a number and something stands before
// the colon, so "host:x1" and ":21" stay whole with port 21.
TEST(FtpClientProps, SetHostPortRule) {
  struct Case {
    const char* Value;
    const char* Host;
    int Port;
  };
  const Case cases[] = {
      {"ftp.example.ru:2121", "ftp.example.ru", 2121},
      {"ftp.example.ru", "ftp.example.ru", 21},
      {"host:x1", "host:x1", 21},
      {":21", ":21", 21},
      {"host:-5", "host", 21},  // a port of 0 or below reads as 21
  };
  for (const auto& c : cases) {
    TFtpWinInet ftp;
    ftp.SetHost(c.Value);
    EXPECT_EQ(ftp.Host(), c.Host) << c.Value;
    EXPECT_EQ(ftp.Port(), c.Port) << c.Value;
  }
  // A value without a port leaves the port set earlier: "a:2121" then "b" keeps 2121.
  TFtpWinInet ftp;
  ftp.SetHost("a:2121");
  ftp.SetHost("b");
  EXPECT_EQ(ftp.Host(), "b");
  EXPECT_EQ(ftp.Port(), 2121);  // kept from before
}

// The local folder gains a trailing slash unless empty, and no file list exists before a listing
// is fetched.
TEST(FtpClientProps, FoldersAreNormalised) {
  TFtpWinInet ftp;
  ftp.SetFtpDir("ftp\\in\\");
  EXPECT_EQ(ftp.FtpDir(), "/ftp/in");
  ftp.SetLocalDir("/var/tmp/in");
  EXPECT_EQ(ftp.LocalDir(), "/var/tmp/in/");
  ftp.SetLocalDir("");
  EXPECT_EQ(ftp.LocalDir(), "");
  EXPECT_FALSE(ftp.FileList().has_value());
}

// Each DirList entry maps a name prefix, matched without regard to case, to a folder normalised
// like the FTP folder; a file matching no prefix goes to the FTP folder.
TEST(FtpClientProps, FileDirFromPrefixes) {
  TFtpWinInet ftp;
  ftp.SetFtpDir("/in");
  EXPECT_EQ(ftp.GetFileDir("nakl_1.dbf"), "/in");
  ftp.DirList().Add("NAKL=out\\nakl\\");
  ftp.DirList().Add("kiz=/kiz");
  EXPECT_EQ(ftp.GetFileDir("nakl_1.dbf"), "/out/nakl");
  EXPECT_EQ(ftp.GetFileDir("KIZ_1.dbf"), "/kiz");
  EXPECT_EQ(ftp.GetFileDir("price.dbf"), "/in");
}

// The search ignores case in Cyrillic too and reports the index of the match, here 1.
TEST(FtpClientProps, FileListFindIgnoresCase) {
  TFtpFileList list;
  list.Add({"a.txt", 0, 1});
  list.Add({"Накладная.DBF", 0, 2});
  int i = -5;
  EXPECT_TRUE(list.Find("НАКЛАДНАЯ.dbf", i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(list.Find("b.txt", i));
}

}  // namespace
}  // namespace zv
