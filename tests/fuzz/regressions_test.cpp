// Inputs that fuzzing found to break a reader, kept as fixtures (data/,
// named <reader>_<what>.bin, the first byte chosen the way the fuzz target
// of that reader chooses). Each must be refused cleanly; in the
// AddressSanitizer build a leak or overflow fails the test as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/tempdir.h"
#include "transport/archive.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/fuzz/data/" + name);
}

TEST(FuzzRegressions, DamagedArchivesAreRefused) {
  const struct {
    const char* File;
    const char* Why;
  } cases[] = {
      // A RAR archive that libarchive cannot open left its reader allocated.
      {"archive_rar_open_fails.bin", "Ошибка чтения архива"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TempDir tmp;
    const std::string bytes = Fixture(c.File);
    ASSERT_FALSE(bytes.empty());
    const bool rar = bytes[0] & 1;
    WriteFile(tmp / "in.arc", bytes.substr(1));
    if (rar) {
      zv::TRAR archive;
      EXPECT_FALSE(archive.OpenFile(tmp / "in.arc"));
      EXPECT_NE(archive.LastError().find(c.Why), std::string::npos) << archive.LastError();
      EXPECT_TRUE(archive.Entries().empty());
    } else {
      EXPECT_THROW(zv::DoUnZip(tmp / "in.arc", tmp / "out", "", true, ""), std::exception);
    }
    EXPECT_FALSE(fs::exists(tmp / "out") && !fs::is_empty(tmp / "out"));
  }
}

}  // namespace
}  // namespace zvtest
