#pragma once
// A folder on a file system with no room left: a tmpfs of 64 KB mounted on it
// (which needs root) and filled up to the last byte, unmounted again when the
// object goes, however the test ends.
//
//   zvtest::FullDisk full(dir);
//   ASSERT_TRUE(full.Mounted()) << full.Error();
#include <string>

namespace zvtest {

class FullDisk {
public:
  // Mounts on `dir` (made when missing); the folder holds one file, "filler".
  explicit FullDisk(std::string dir);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Mounted() const { return FMounted; }
  // Why it could not be mounted.
  const std::string& Error() const { return FError; }

private:
  std::string FDir;
  bool FMounted = false;
  std::string FError;
};

}  // namespace zvtest
