// DoUnZip: ZIP archives unpacked into a working folder, other files copied,
// hostile and damaged archives refused without writing outside the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "archive_fixture.h"
#include "common/fileutil.h"
#include "support/rar4_writer.h"
#include "support/tempdir.h"
#include "support/zip_writer.h"
#include "transport/archive.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

// Sets the flag "encrypted" on every local and central header.
std::string MarkEncrypted(std::string zip) {
  // The low byte of the general-purpose flag sits 6 bytes into a local header and 8 bytes into a
  // central header; bit 0 there is the encryption bit. The search resumes 4 bytes past each match,
  // so every header is marked once.
  for (size_t i = 0; (i = zip.find("PK\x03\x04", i)) != std::string::npos; i += 4) zip[i + 6] |= 1;
  for (size_t i = 0; (i = zip.find("PK\x01\x02", i)) != std::string::npos; i += 4) zip[i + 8] |= 1;
  return zip;
}

// Declares an unpacked size of 3 GB in every header.
std::string DeclareHuge(std::string zip) {
  // Writes 3000000000 (0xB2D05E00) little-endian as the bytes 00 5E D0 B2. That value fits in the
  // 32-bit field but is above 2^31, so it trips the "больше 2 ГБ" limit.
  auto put = [&](size_t at) {
    const uint32_t v = 3000000000u;
    for (int k = 0; k < 4; ++k) zip[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // Sizes in the local header, not in a trailing descriptor.
  for (size_t i = 0; (i = zip.find("PK\x03\x04", i)) != std::string::npos; i += 4) {
    // Bit 3 (value 8) announces a descriptor after the data. Clearing it makes readers take sizes
    // from the local header, where the patched size must be seen.
    zip[i + 6] &= ~8;
    // Offset 22 of a local header is the uncompressed size. The compressed size at 18 is left
    // alone, so the data can still be found.
    put(i + 22);
  }
  for (size_t i = 0; (i = zip.find("PK\x01\x02", i)) != std::string::npos; i += 4) {
    zip[i + 8] &= ~8;
    // In a central header the uncompressed size is at offset 24, two bytes later than in a local
    // header because of the extra "version made by" field.
    put(i + 24);
  }
  return zip;
}

// Target() lies below "work/", so the hostile cases can require that only "in/" and "work/" appear
// in the test folder.
class DoUnZipTest : public ::testing::Test {
protected:
  std::string Target() const { return tmp / "work/archiv/"; }
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteFile(tmp / name, bytes);
    return tmp / name;
  }
  TempDir tmp;
};

TEST_F(DoUnZipTest, UnpacksEntriesWithTheirFoldersAfterEmptyingTheTarget) {
  WriteFile(Target() + "old.dbf", "earlier archive");
  WriteFile(Target() + "olddir/x.txt", "earlier archive");
  const std::string zip = Put("7001.zip.SUP", ZipArchive({{"naklad.dbf", "table"},
                                                          {"docs/", ""},
                                                          {"docs/Сертификат.txt", "серт"},
                                                          {"empty/", ""}}));

  // The count of 4 includes the two folder entries. old.dbf and olddir/ are gone because the
  // fourth argument true empties the target before unpacking.
  EXPECT_EQ(zv::DoUnZip(zip, Target(), "", true, ""), 4);
  EXPECT_EQ(Tree(Target()), (std::vector<std::string>{"docs/", "docs/Сертификат.txt", "empty/", "naklad.dbf"}));
  EXPECT_EQ(ReadFile(Target() + "docs/Сертификат.txt"), "серт");
}

TEST_F(DoUnZipTest, NamesWithoutTheUtf8FlagAreReadInTheDosCodePage) {
  // The fourth field sets OemName, so the name is stored in CP866 without the UTF-8 flag. The tree
  // shows DoUnZip turning it back into the same Cyrillic name.
  const std::string zip = Put("oem.zip", ZipArchive({{"Накладная.dbf", "t", "", true}}));
  EXPECT_EQ(zv::DoUnZip(zip, Target(), "", true, ""), 1);
  EXPECT_EQ(Tree(Target()), std::vector<std::string>{"Накладная.dbf"});
}

TEST_F(DoUnZipTest, WithoutClearingEarlierFilesStayAndSameNamesAreReplaced) {
  WriteFile(Target() + "old.dbf", "earlier");
  WriteFile(Target() + "naklad.dbf", "earlier");
  const std::string zip = Put("a.zip", ZipArchive({{"naklad.dbf", "new"}}));
  // With the fourth argument false, old.dbf survives and only the same-named naklad.dbf is
  // overwritten.
  EXPECT_EQ(zv::DoUnZip(zip, Target(), "", false, ""), 1);
  EXPECT_EQ(ReadFile(Target() + "naklad.dbf"), "new");
  EXPECT_EQ(ReadFile(Target() + "old.dbf"), "earlier");
}

TEST_F(DoUnZipTest, AnEmptyArchiveGivesNoEntriesAndAnEmptyFolder) {
  const std::string zip = Put("empty.zip", ZipArchive({}));
  WriteFile(Target() + "old.dbf", "earlier");
  // Even with no entries the clearing still runs, so old.dbf is removed and the folder is left
  // empty.
  EXPECT_EQ(zv::DoUnZip(zip, Target(), "", true, ""), 0);
  EXPECT_TRUE(Tree(Target()).empty());
}

TEST_F(DoUnZipTest, AFileThatIsNoZipIsCopiedUnderItsBareNameOrTheGivenOne) {
  // A RAR archive named like an invoice archive is taken for a document.
  const std::string rar = Put("naklad.zip.SUP", Rar4Archive({{"naklad.dbf", "table"}}));
  // A file that is not ZIP returns 0 entries, and the whole file is copied under the file name of
  // its own path, suffix included.
  EXPECT_EQ(zv::DoUnZip(rar, Target(), "", true, ""), 0);
  EXPECT_EQ(Tree(Target()), std::vector<std::string>{"naklad.zip.SUP"});
  EXPECT_EQ(ReadFile(Target() + "naklad.zip.SUP"), ReadFile(rar));

  // The third argument names the copy, so the file lands as doc.bin beside the first copy.
  EXPECT_EQ(zv::DoUnZip(rar, Target(), "doc.bin", false, ""), 0);
  EXPECT_EQ(ReadFile(Target() + "doc.bin"), ReadFile(rar));
  // The copy never replaces a file.
  try {
    zv::DoUnZip(rar, Target(), "doc.bin", false, "");
    FAIL() << "an existing file was replaced";
  } catch (const zv::Exception& e) {
    // The message carries the full target path of the file that already exists.
    EXPECT_EQ(e.Message(), "Ошибка разархивации : Файл " + Target() + "doc.bin уже существует");
  }
}

TEST_F(DoUnZipTest, AMissingArchiveIsReportedByName) {
  try {
    zv::DoUnZip(tmp / "none.zip", Target(), "", true, "");
    FAIL();
  } catch (const zv::Exception& e) {
    EXPECT_EQ(e.Message(), "Ошибка разархивации : Не найден файл архива " + tmp / "none.zip");
  }
}

TEST_F(DoUnZipTest, BadAndHostileArchivesFailAndNothingLeavesTheTarget) {
  const std::string good = ZipArchive({{"naklad.dbf", std::string(4000, 'x') + "end"}});
  std::string flipped = good;
  flipped[flipped.find("PK\x01\x02") - 30] ^= 0x55;  // inside the compressed data
  std::vector<ZipEntry> many;
  // The loop runs to i == cArchiveMaxEntries inclusive, giving one entry more than the limit.
  for (int i = 0; i <= zv::cArchiveMaxEntries; ++i) many.push_back({"f" + std::to_string(i), ""});
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;  // part of the message
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), ""},
      {"damaged data", flipped, ""},
      {"parent step", ZipArchive({{"../evil.txt", "x"}}), "ведёт за пределы каталога распаковки"},
      {"deep parent step", ZipArchive({{"a/../../evil.txt", "x"}}), "ведёт за пределы каталога распаковки"},
      {"backslash parent", ZipArchive({{"..\\evil.txt", "x"}}), "ведёт за пределы каталога распаковки"},
      {"absolute", ZipArchive({{"/tmp/evil.txt", "x"}}), "задан абсолютным путём"},
      {"link", ZipArchive({{"naklad.dbf", "", "/etc/passwd"}}), "является ссылкой"},
      {"password", MarkEncrypted(good), ""},
      {"too large", DeclareHuge(good), "больше 2 ГБ"},
      {"too many entries", ZipArchive(many), "больше 10000 элементов"},
      {"shorter than a signature", "PK\x03", "сигнатуры"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string zip = Put("in/x.zip.SUP", c.Bytes);
    try {
      zv::DoUnZip(zip, Target(), "", true, "");
      // ADD_FAILURE rather than FAIL, because FAIL would return from the test and skip the
      // remaining cases and the checks of the folder below.
      ADD_FAILURE() << "accepted";
    } catch (const zv::Exception& e) {
      EXPECT_TRUE(e.Message().starts_with("Ошибка разархивации : ")) << e.Message();
      EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << e.Message();
    }
    // Only the archive and the working folder exist below the test folder.
    for (const std::string& p : Tree(tmp.Path()))
      EXPECT_TRUE(p.starts_with("in/") || p.starts_with("work/")) << p;
    // This checks the absolute path that the "absolute" case names, which lies outside the test
    // folder.
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

}  // namespace
}  // namespace zvtest
