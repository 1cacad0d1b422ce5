#pragma once
// Guard against a second copy of the program: an abstract Unix socket bound
// under the executable's file name plus the installation suffix. The kernel
// drops it when the process ends in any way, so a crashed run never blocks
// the next one.
#include <string>

namespace zv {

class TInstanceLock {
public:
  explicit TInstanceLock(const std::string& name);
  ~TInstanceLock() { Release(); }
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  bool Acquired() const { return FFd >= 0; }
  void Release();

private:
  int FFd = -1;
};

}  // namespace zv
