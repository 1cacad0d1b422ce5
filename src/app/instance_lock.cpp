/*
 * Holds a single-instance lock as a socket bound in the Linux abstract namespace: a bind that
 * fails means another holder has the name, and FFd keeps the lock until Release closes it.
 */
#include "app/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zv {

TInstanceLock::TInstanceLock(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: the first byte of the path is zero.
  size_t len = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The length counts the leading zero byte and the name only, with no terminating zero.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    close(fd);
    return;
  }
  FFd = fd;
}

void TInstanceLock::Release() {
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
}

}  // namespace zv
