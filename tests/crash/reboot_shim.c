/* Preloaded into the recovery run of a crash state: the machine rebooted
 * after the crash, so every file of the state is older than the boot. The
 * programs read the boot time from /proc/stat; this shim serves them a copy
 * whose btime line is the time given instead.
 *
 *   KV_BOOT_STAT  a file with the /proc/stat to show (required)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "tests/preload_shim.h"

static const char* Served(const char* path) {
  const char* stat = getenv("KV_BOOT_STAT");
  return stat && path && strcmp(path, "/proc/stat") == 0 ? stat : path;
}

FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  return real_fopen(Served(path), mode);
}

FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64);
  return real_fopen64(Served(path), mode);
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  return real_open(Served(path), flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  return real_open64(Served(path), flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  return real_openat(dir, Served(path), flags, mode);
}
