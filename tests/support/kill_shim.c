/* Loaded into the real program (LD_PRELOAD) by the targeted crash sweep: the
 * process kills itself right after one chosen irreversible step, so a test
 * can cut a run off exactly inside a handoff's window.
 *
 *   ZV_KILL_AT    "rename": after a successful rename whose target holds
 *                 ZV_KILL_PATH (renames to a ".tmp" name do not count);
 *                 "rnto": after an FTP "RNTO" command whose text holds
 *                 ZV_KILL_PATH went out (plain or over TLS), giving the
 *                 server a moment to carry it out.
 *   ZV_KILL_NTH   which matching step (1 for the first).
 * Without ZV_KILL_AT the library changes nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int seen;

static int wanted(const char* kind) {
  const char* at = getenv("ZV_KILL_AT");
  return at && strcmp(at, kind) == 0;
}

static int holds(const char* text, size_t len) {
  const char* part = getenv("ZV_KILL_PATH");
  if (!part || !*part) return 1;
  return memmem(text, len, part, strlen(part)) != NULL;
}

static void step(int pause_ms) {
  const char* nth = getenv("ZV_KILL_NTH");
  if (++seen != (nth ? atoi(nth) : 1)) return;
  if (pause_ms > 0) {
    struct timespec t = {pause_ms / 1000, (long)(pause_ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  kill(getpid(), SIGKILL);
}

static void renamed(const char* to) {
  size_t n = strlen(to);
  if (n >= 4 && strcmp(to + n - 4, ".tmp") == 0) return;
  if (wanted("rename") && holds(to, n)) step(0);
}

static void sent(const void* buf, size_t len) {
  if (len >= 5 && memcmp(buf, "RNTO ", 5) == 0 && wanted("rnto") && holds((const char*)buf, len)) step(300);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int r = real(from, to);
  if (r == 0) renamed(to);
  return r;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  int r = real(fromDir, from, toDir, to, flags);
  if (r == 0) renamed(to);
  return r;
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  ssize_t r = real(fd, buf, len, flags);
  if (r > 0) sent(buf, (size_t)r);
  return r;
}

int SSL_write(void* ssl, const void* buf, int num) {
  static int (*real)(void*, const void*, int);
  if (!real) real = (int (*)(void*, const void*, int))dlsym(RTLD_NEXT, "SSL_write");
  int r = real(ssl, buf, num);
  if (r > 0) sent(buf, (size_t)r);
  return r;
}

int SSL_write_ex(void* ssl, const void* buf, size_t num, size_t* written) {
  static int (*real)(void*, const void*, size_t, size_t*);
  if (!real) real = (int (*)(void*, const void*, size_t, size_t*))dlsym(RTLD_NEXT, "SSL_write_ex");
  int r = real(ssl, buf, num, written);
  if (r > 0 && written) sent(buf, *written);
  return r;
}
