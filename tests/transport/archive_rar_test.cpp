// TRAR: RAR 4 archives listed, tested entry by entry against their stored
// CRCs and extracted; damaged and hostile archives fail without writing
// outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive_fixture.h"
#include "common/fileutil.h"
#include "support/rar4_writer.h"
#include "support/tempdir.h"
#include "support/zip_writer.h"
#include "transport/archive.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

// Flips one byte of the archive where `marker` stands (first occurrence).
std::string Flip(std::string bytes, const std::string& marker, size_t offset = 0) {
  size_t at = bytes.find(marker);
  if (at == std::string::npos) throw std::runtime_error("marker not found");
  bytes[at + offset] ^= 0x20;
  return bytes;
}

const std::string kSheet = "sheet bytes " + std::string(1000, 'q');

std::vector<Rar4Entry> PriceEntries() {
  Rar4Entry oem{"Прайс ОЕМ.txt", "oem"};
  oem.OemName = true;
  return {{"docs", "", true}, {"docs/readme.txt", "read me"}, {"Прайс лист.xls", kSheet}, oem, {"empty.txt", ""}};
}

class RarTest : public ::testing::Test {
protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteFile(tmp / name, bytes);
    return tmp / name;
  }
  std::string Target() const { return tmp / "work/archiv/"; }
  TempDir tmp;
  zv::TRAR rar;
};

TEST_F(RarTest, ListsTestsAndExtractsStoredEntriesWithTheirFolders) {
  const std::string file = Put("price.rar.PLT", Rar4Archive(PriceEntries()));
  ASSERT_TRUE(rar.OpenFile(file)) << rar.LastError();
  EXPECT_EQ(rar.Entries(),
            (std::vector<std::string>{"docs", "docs/readme.txt", "Прайс лист.xls", "Прайс ОЕМ.txt", "empty.txt"}));
  ASSERT_TRUE(rar.Test()) << rar.LastError();

  WriteFile(Target() + "Прайс лист.xls", "older file of the same name");
  ASSERT_TRUE(rar.Extract(Target(), true)) << rar.LastError();
  EXPECT_EQ(Tree(Target()), (std::vector<std::string>{"docs/", "docs/readme.txt", "empty.txt", "Прайс ОЕМ.txt",
                                                       "Прайс лист.xls"}));
  EXPECT_EQ(ReadFile(Target() + "Прайс лист.xls"), kSheet);
  EXPECT_EQ(ReadFile(Target() + "docs/readme.txt"), "read me");
}

TEST_F(RarTest, ExtractsChosenEntriesOrAllUnderTheirBareNames) {
  const std::string file = Put("price.rar", Rar4Archive(PriceEntries()));
  ASSERT_TRUE(rar.OpenFile(file));
  const std::vector<std::string> chosen = {"DOCS\\README.TXT"};
  ASSERT_TRUE(rar.Extract(tmp / "one", true, &chosen)) << rar.LastError();
  EXPECT_EQ(Tree(tmp / "one"), (std::vector<std::string>{"docs/", "docs/readme.txt"}));
  ASSERT_TRUE(rar.Extract(tmp / "flat", false)) << rar.LastError();
  EXPECT_EQ(Tree(tmp / "flat"), (std::vector<std::string>{"empty.txt", "readme.txt", "Прайс ОЕМ.txt", "Прайс лист.xls"}));
}

TEST_F(RarTest, DamagedAndHostileArchivesFailTheirCheckAndWriteNothing) {
  const std::string good = Rar4Archive({{"price.xls", kSheet}});
  Rar4Entry link{"price.xls", "/etc/passwd"};
  link.HostOs = 3;
  link.Attr = 0120777;
  Rar4Entry locked{"price.xls", kSheet};
  locked.Encrypted = true;
  Rar4Entry huge{"price.xls", "x"};
  std::string hugeBytes = Rar4Archive({huge});
  {
    // Unpacked size field of the file header: 3 GB.
    size_t h = hugeBytes.find("price.xls") - 32;
    const uint32_t v = 3000000000u;
    for (int k = 0; k < 4; ++k) hugeBytes[h + 11 + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    const uint32_t crc = TestCrc32(hugeBytes.substr(h + 2, 30 + 9));
    hugeBytes[h] = static_cast<char>(crc & 0xFF);
    hugeBytes[h + 1] = static_cast<char>((crc >> 8) & 0xFF);
  }
  const struct {
    const char* Name;
    std::string Bytes;
    bool Opens;  // the list of entries can be read; the test of the data fails
    const char* Reason = "";
  } cases[] = {
      // libarchive itself reads changed stored data without complaint.
      {"stored data changed", Flip(good, kSheet, 500), true, "Ошибка CRC данных элемента \"price.xls\""},
      {"file header changed", Flip(good, "price.xls", 1), false},
      {"cut in the data", good.substr(0, good.size() - 400), false},
      {"no archive", ZipArchive({{"price.xls", kSheet}}), false},
      {"empty file", "", false},
      {"password", Rar4Archive({locked}), false, "защищён паролем"},
      {"parent step", Rar4Archive({{"../evil.xls", "x"}}), false},
      {"absolute", Rar4Archive({{"/tmp/evil.xls", "x"}}), false},
      {"link", Rar4Archive({link}), false},
      {"too large", hugeBytes, false, "больше 2 ГБ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(tmp / "work");
    const std::string file = Put("in/p.rar.PLT", c.Bytes);
    zv::TRAR r;
    const bool opened = r.OpenFile(file);
    EXPECT_EQ(opened, c.Opens) << r.LastError();
    if (opened) {
      EXPECT_FALSE(r.Test());
    }
    EXPECT_NE(r.LastError().find(c.Reason), std::string::npos) << r.LastError();
    // Even an extraction against the rules writes nothing outside its folder.
    r.Extract(Target(), true);
    for (const std::string& p : Tree(tmp.Path()))
      EXPECT_TRUE(p.starts_with("in/") || p.starts_with("work/")) << p;
    EXPECT_FALSE(fs::exists("/tmp/evil.xls"));
  }
  EXPECT_FALSE(rar.OpenFile(tmp / "missing.rar"));
}

TEST_F(RarTest, TooManyEntriesAreRefused) {
  std::vector<Rar4Entry> many;
  for (int i = 0; i <= zv::cArchiveMaxEntries; ++i) many.push_back({"f" + std::to_string(i), ""});
  ASSERT_FALSE(rar.OpenFile(Put("many.rar", Rar4Archive(many))));
  EXPECT_NE(rar.LastError().find("больше 10000 элементов"), std::string::npos) << rar.LastError();
}

}  // namespace
}  // namespace zvtest
