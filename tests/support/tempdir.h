#pragma once
// A fresh temporary folder for one test, removed with everything in it.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zvtest {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Folder path with a trailing "/".
  const std::string& Path() const { return FPath; }
  std::string operator/(std::string_view name) const { return FPath + std::string(name); }

private:
  std::string FPath;
};

// Whole-file helpers for tests (bytes as they are).
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

}  // namespace zvtest
