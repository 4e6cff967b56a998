/* A fault shim loaded with LD_PRELOAD into a program under test. It counts
 * the changes the program makes to files whose path contains a pattern
 * (writes, truncates, renames, deletes) and, at the K-th, either kills its
 * own process with SIGKILL before the change happens (as the OOM killer or
 * a power cut would) or, for a write, fails it with ENOSPC.
 *
 *   KV_FAULT_PATTERN  substring of the paths that count (required)
 *   KV_FAULT_AT       K, the change that faults; 0 only counts
 *   KV_FAULT_MODE     "kill" (default), "enospc" (writes only count) or
 *                     "rename-enospc" (renames only count; the K-th fails
 *                     with ENOSPC, as a directory that cannot grow)
 *   KV_FAULT_STICKY   with enospc: every write from the K-th on fails
 *   KV_FAULT_REPORT   file that gets the number of counted changes at exit
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 4096

static const char* g_pattern;
static long g_at;
static int g_enospc;
static int g_rename_enospc;
static int g_sticky;
static long g_count;
static char g_watched[MAX_FDS];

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

#define REAL(name)                     \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)


static mode_t ModeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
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
  return real_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite);
  if (Watched(fd) && Change(1) != 0) return -1;
  return real_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite64);
  if (Watched(fd) && Change(1) != 0) return -1;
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
