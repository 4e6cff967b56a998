/* The fault shim, loaded with LD_PRELOAD into a program under test. It has
 * two modes, which may be combined.
 *
 * Counting: it counts the changes the program makes to files whose path
 * contains a pattern (writes, truncates, renames, deletes) and, at the
 * K-th, either kills its own process with SIGKILL before the change
 * happens (as the OOM killer or a power cut would) or, for a write, fails
 * it with ENOSPC.
 *
 *   KV_FAULT_PATTERN  substring of the paths that count
 *   KV_FAULT_AT       K, the change that faults; 0 only counts
 *   KV_FAULT_MODE     "kill" (default), "enospc" (writes only count) or
 *                     "rename-enospc" (renames only count; the K-th fails
 *                     with ENOSPC, as a directory that cannot grow)
 *   KV_FAULT_STICKY   with enospc: every write from the K-th on fails
 *   KV_FAULT_REPORT   file that gets the number of counted changes at exit
 *
 * A full disk: writes to files whose full path matches a shell pattern may
 * spend a budget of bytes; the write that reaches it is cut short there
 * and every later one fails with ENOSPC. Creations may be refused with
 * EACCES, as in a directory without write permission (which tests run as
 * root cannot make).
 *
 *   KV_FAULT_PATH     shell pattern of the full paths whose writes spend
 *   KV_FAULT_AFTER    the budget in bytes (default 0)
 *   KV_FAULT_CREATE   shell pattern of the paths whose creation fails
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tests/preload_shim.h"

#define MAX_FDS 4096

static const char* g_pattern;
static long g_at;
static int g_enospc;
static int g_rename_enospc;
static int g_sticky;
static long g_count;
static char g_watched[MAX_FDS];
static const char* g_budget_pattern;
static long long g_budget;
static const char* g_create_pattern;

static void Setup(void) __attribute__((constructor));
static void Report(void) __attribute__((destructor));

static void Setup(void) {
  g_pattern = getenv("KV_FAULT_PATTERN");
  const char* at = getenv("KV_FAULT_AT");
  g_at = at ? atol(at) : 0;
  const char* mode = getenv("KV_FAULT_MODE");
  g_enospc = mode && strcmp(mode, "enospc") == 0;
  g_rename_enospc = mode && strcmp(mode, "rename-enospc") == 0;
  g_sticky = getenv("KV_FAULT_STICKY") != NULL;
  g_budget_pattern = getenv("KV_FAULT_PATH");
  if (g_budget_pattern && !*g_budget_pattern) g_budget_pattern = NULL;
  const char* after = getenv("KV_FAULT_AFTER");
  g_budget = after ? atoll(after) : 0;
  g_create_pattern = getenv("KV_FAULT_CREATE");
  if (g_create_pattern && !*g_create_pattern) g_create_pattern = NULL;
}

static void Report(void) {
  const char* report = getenv("KV_FAULT_REPORT");
  if (!report) return;
  FILE* f = fopen(report, "w");
  if (!f) return;
  fprintf(f, "%ld\n", g_count);
  fclose(f);
}

static int Matches(const char* path) {
  return g_pattern && path && strstr(path, g_pattern) != NULL;
}

/* Counts one change; answers -1 (errno set) when it is to fail. */
static int Counted(int is_write, int is_rename) {
  if (g_enospc && !is_write) return 0;
  if (g_rename_enospc && !is_rename) return 0;
  ++g_count;
  if (g_at <= 0) return 0;
  if (g_count == g_at || (g_sticky && g_enospc && g_count > g_at)) {
    if (!g_enospc && !g_rename_enospc) {
      kill(getpid(), SIGKILL);
      pause();
    }
    errno = ENOSPC;
    return -1;
  }
  return 0;
}

static int Change(int is_write) { return Counted(is_write, 0); }
static int RenameChange(void) { return Counted(0, 1); }

static void Watch(int fd, const char* path) {
  if (fd >= 0 && fd < MAX_FDS) g_watched[fd] = (char)Matches(path);
}

static int Watched(int fd) { return fd >= 0 && fd < MAX_FDS && g_watched[fd]; }

/* Whether a write to `fd` spends the budget: its file's path as it is now,
 * so a file renamed after its open is judged by its new name. */
static int Spends(int fd) {
  if (!g_budget_pattern) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return fnmatch(g_budget_pattern, path, 0) == 0;
}

/* The part of `count` the budget allows; 0 with errno ENOSPC when none. */
static size_t Allowed(size_t count) {
  if (g_budget <= 0) {
    errno = ENOSPC;
    return 0;
  }
  return (unsigned long long)g_budget < count ? (size_t)g_budget : count;
}

static ssize_t Spent(ssize_t put) {
  if (put > 0) g_budget -= put;
  return put;
}

static int CreationRefused(const char* path, int flags) {
  return (flags & O_CREAT) && g_create_pattern && path &&
         fnmatch(g_create_pattern, path, 0) == 0;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (CreationRefused(path, flags)) {
    errno = EACCES;
    return -1;
  }
  int fd = real_open(path, flags, mode);
  Watch(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (CreationRefused(path, flags)) {
    errno = EACCES;
    return -1;
  }
  int fd = real_open64(path, flags, mode);
  Watch(fd, path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  int fd = real_openat(dir, path, flags, mode);
  Watch(fd, path);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  int fd = real_openat64(dir, path, flags, mode);
  Watch(fd, path);
  return fd;
}

int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < MAX_FDS) g_watched[fd] = 0;
  return real_close(fd);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write);
  if (Watched(fd) && Change(1) != 0) return -1;
  if (count > 0 && Spends(fd)) {
    size_t allowed = Allowed(count);
    return allowed == 0 ? -1 : Spent(real_write(fd, buf, allowed));
  }
  return real_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite);
  if (Watched(fd) && Change(1) != 0) return -1;
  if (count > 0 && Spends(fd)) {
    size_t allowed = Allowed(count);
    return allowed == 0 ? -1 : Spent(real_pwrite(fd, buf, allowed, offset));
  }
  return real_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite64);
  if (Watched(fd) && Change(1) != 0) return -1;
  if (count > 0 && Spends(fd)) {
    size_t allowed = Allowed(count);
    return allowed == 0 ? -1 : Spent(real_pwrite64(fd, buf, allowed, offset));
  }
  return real_pwrite64(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int n) {
  REAL(writev);
  if (Watched(fd) && Change(1) != 0) return -1;
  return real_writev(fd, iov, n);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  if (Watched(fd) && Change(0) != 0) return -1;
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64);
  if (Watched(fd) && Change(0) != 0) return -1;
  return real_ftruncate64(fd, length);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  if ((Matches(from) || Matches(to)) && RenameChange() != 0) return -1;
  return real_rename(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
  REAL(renameat);
  if ((Matches(from) || Matches(to)) && RenameChange() != 0) return -1;
  return real_renameat(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned int flags) {
  REAL(renameat2);
  if ((Matches(from) || Matches(to)) && RenameChange() != 0) return -1;
  return real_renameat2(fd1, from, fd2, to, flags);
}

int link(const char* from, const char* to) {
  REAL(link);
  if ((Matches(from) || Matches(to)) && RenameChange() != 0) return -1;
  return real_link(from, to);
}

int unlink(const char* path) {
  REAL(unlink);
  if (Matches(path) && Change(0) != 0) return -1;
  return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  if (Matches(path) && Change(0) != 0) return -1;
  return real_unlinkat(dir, path, flags);
}
