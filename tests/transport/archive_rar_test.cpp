// TRAR: RAR 4 archives listed, tested entry by entry against their stored
// CRCs and extracted; damaged and hostile archives fail without writing
// outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "archive_fixture.h"
#include "common/fileutil.h"
#include "support/rar4_writer.h"
#include "support/rar5_writer.h"
#include "support/shared_fixtures.h"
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
      {"RAR 5, headers encrypted", Rar5HeaderEncryptedArchive(), false,
       "Архив защищён паролем: зашифрованы и заголовки"},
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

// Archives made by real packers (compressed, filtered, solid, RAR 4 and 5):
// each is read whole, entry by entry as the packer stored it, or refused
// naming the entry and the reader's reason.
TEST_F(RarTest, RealPackerArchivesAreReadWholeOrRefusedWithTheirReason) {
  const std::string dir = SharedFixtures("rar");
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures beside the repository (../shared/fixtures/rar)";
  struct Entry {
    const char* Path;  // a folder ends in "/"
    size_t Size = 0;
    const char* Md5 = "";  // first 8 hex digits; empty: not listed
  };
  const std::vector<Entry> rar5Files = {{"test1.bin", 4096, "b0ee823d"}, {"test2.bin", 4096, "dbd7c92b"},
                                        {"test3.bin", 4096, "47e41903"}, {"test4.bin", 4096, "06761069"}};
  const std::vector<Entry> solid = {{"test.bin", 1200, "2e01b70f"}, {"test1.bin", 4096}, {"test2.bin", 4096},
                                    {"test3.bin", 4096}, {"test4.bin", 4096}, {"test5.bin", 4096},
                                    {"test6.bin", 4096}};
  const struct {
    const char* File;
    std::vector<Entry> Entries;  // read whole: what is unpacked
    const char* Refused = "";    // refused: a part of the reason
    bool Lists = false;          // refused by the test of the data, not already by the listing
  } cases[] = {
      {"rar4_windows_dirs.rar",
       {{"test.txt", 16, "22bdcca7"}, {"testdir/"}, {"testdir/test.txt", 16, "22bdcca7"}, {"testemptydir/"},
        {"testshortcut.lnk", 441, "6d5be155"}}},
      {"rar4_binary_data.rar",
       {{"LibarchiveAddingTest.odt", 32618, "7a62e1f1"}, {"random_data.bin", 1048576, "552a8106"}}},
      {"rar4_filter.rar", {{"bsdcat.exe", 204288, "7d549819"}}},
      {"rar4_subblock.rar", {{"test.txt", 20, "f03f566a"}}},
      {"rar4_noeof.rar", {{"test.txt", 20, "f03f566a"}}},
      {"rar5_stored.rar", {{"helloworld.txt", 29, "7a3904e4"}}},
      {"rar5_compressed.rar", {{"test.bin", 1200, "2e01b70f"}}},
      {"rar5_multiple_files.rar", rar5Files},
      {"rar5_solid.rar", solid},
      {"rar4_with_symlink.rar", {}, "\"testlink\" является ссылкой"},
      {"rar5_unicode_with_links.rar", {}, "является ссылкой"},
      {"rar4_encrypted_data.rar", {}, "защищён паролем"},
      {"rar4_encrypted_header.rar", {}, "RAR encryption support unavailable"},
      {"rar5_encrypted.rar", {}, "\"b.txt\" защищён паролем"},
      // Valid, but this libarchive (3.6.2) decodes it wrongly and says so.
      {"rar4_multi_lzss_blocks.rar", {}, "Элемент архива \"multi_lzss_blocks_test.txt\" не читается: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    fs::remove_all(tmp / "work");
    fs::remove_all(tmp / "in");
    const std::string file = Put("in/p.rar.PLT", ReadFile(dir + c.File));
    zv::TRAR r;
    if (*c.Refused) {
      const bool opened = r.OpenFile(file);
      EXPECT_EQ(opened, c.Lists) << r.LastError();
      if (opened) EXPECT_FALSE(r.Test());
      EXPECT_NE(r.LastError().find(c.Refused), std::string::npos) << r.LastError();
      r.Extract(Target(), true);
      for (const std::string& p : Tree(tmp.Path()))
        EXPECT_TRUE(p.starts_with("in/") || p.starts_with("work/")) << p;
      continue;
    }
    ASSERT_TRUE(r.OpenFile(file)) << r.LastError();
    ASSERT_TRUE(r.Test()) << r.LastError();
    ASSERT_TRUE(r.Extract(Target(), true)) << r.LastError();
    std::vector<std::string> want;
    for (const Entry& e : c.Entries) want.push_back(e.Path);
    std::vector<std::string> tree = Tree(Target());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tree, want);
    for (const Entry& e : c.Entries) {
      if (std::string(e.Path).ends_with("/")) continue;
      const std::string bytes = ReadFile(Target() + e.Path);
      EXPECT_EQ(bytes.size(), e.Size) << e.Path;
      if (*e.Md5) EXPECT_EQ(Md5Prefix(bytes), e.Md5) << e.Path;
    }
  }
}

// Archives that crashed or hung RAR readers: each is refused with a reason,
// or, where the damage left a well-formed archive whose data match their
// CRC, read whole; no crash, no hang, nothing outside the target folder.
TEST_F(RarTest, MalformedArchivesAreRefusedWithAReason) {
  const std::string dir = SharedFixtures("rar/malformed");
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures beside the repository (../shared/fixtures/rar/malformed)";
  // Its one entry decodes to the four bytes its CRC names.
  const std::vector<std::string> wellFormed = {"rar4_unbound_staticdata.rar"};
  // Where the reason tells the operator more than the reader's words.
  const std::map<std::string, std::string> reasons = {
      {"rar4_symlink_huge.rar", "Элемент архива \"x\" является ссылкой"}};
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    fs::remove_all(tmp / "work");
    fs::remove_all(tmp / "in");
    const std::string file = Put("in/p.rar.PLT", ReadFile(dir + f));
    zv::TRAR r;
    const bool read = r.OpenFile(file) && r.Test();
    const bool whole = std::find(wellFormed.begin(), wellFormed.end(), f) != wellFormed.end();
    EXPECT_EQ(read, whole) << r.LastError();
    if (!whole) {
      EXPECT_FALSE(r.LastError().empty());
      EXPECT_EQ(r.LastError().find("неизвестная ошибка"), std::string::npos) << r.LastError();
    }
    if (const auto it = reasons.find(f); it != reasons.end()) {
      EXPECT_EQ(r.LastError(), it->second);
    }
    EXPECT_EQ(r.Extract(Target(), true), whole) << r.LastError();
    for (const std::string& p : Tree(tmp.Path())) EXPECT_TRUE(p.starts_with("in/") || p.starts_with("work/")) << p;
  }
}

}  // namespace
}  // namespace zvtest
