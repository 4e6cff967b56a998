/* The recorder of the crash-state checker, loaded with LD_PRELOAD into a
 * program under test. Every state-changing file operation under a root
 * directory is appended to a trace file once it has succeeded, with what a
 * replay needs: the path an open resolved, which descriptor a write or a
 * sync used, the offset and the bytes written, the rename flags. Opens are
 * logged whether they write or not, since a sync may use a descriptor that
 * was opened for reading (a directory, or the file given to syncfs).
 *
 *   KV_TRACE_ROOT  absolute directory whose files are traced (required)
 *   KV_TRACE_FILE  the trace file; records are appended
 *
 * Record layout: one header line "<op> <seconds>.<nanoseconds> <fields>",
 * fields separated by tabs, paths last; a write's header is followed by its
 * bytes and a newline. Ops: O open (fd, flags, path), W write (fd, offset,
 * length), T truncate (fd, size), P truncate by path (size, path), R rename
 * (flags, from, to), L link (from, to), U unlink (path), M mkdir (path),
 * D rmdir (path), S fsync/fdatasync (fd), F syncfs (fd), Y sync, Q
 * sync_file_range (fd), X close (fd), E time stamp (fd or -1, mtime
 * seconds, path or empty), A chmod (mode, path).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "tests/preload_shim.h"

#define MAX_FDS 4096

static const char* g_root;
static size_t g_root_len;
static int g_trace = -1;
static char g_watched[MAX_FDS];

static void Setup(void) __attribute__((constructor));

static void Setup(void) {
  g_root = getenv("KV_TRACE_ROOT");
  g_root_len = g_root ? strlen(g_root) : 0;
  const char* file = getenv("KV_TRACE_FILE");
  if (!g_root || !file) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  /* Far above the program's own descriptors, so a replay never sees it. */
  g_trace = fcntl(fd, F_DUPFD_CLOEXEC, 900);
  syscall(SYS_close, fd);
}

static void Emit(const void* data, size_t n) {
  const char* p = data;
  while (n > 0) {
    ssize_t put = syscall(SYS_write, g_trace, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    n -= (size_t)put;
  }
}

/* Writes one header line; errno is kept for the program. */
static void Record(const char* op, const char* format, ...) {
  if (g_trace < 0) return;
  int saved = errno;
  char line[3 * PATH_MAX + 128];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int n = snprintf(line, sizeof line, "%s %lld.%09ld\t", op, (long long)now.tv_sec, now.tv_nsec);
  va_list ap;
  va_start(ap, format);
  n += vsnprintf(line + n, sizeof line - (size_t)n, format, ap);
  va_end(ap);
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  Emit(line, (size_t)n);
  errno = saved;
}

/* The absolute form of `path` as seen from `dir`, without resolving links. */
static void Absolute(int dir, const char* path, char* out, size_t size) {
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX] = "";
  if (dir == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, base, sizeof base - 1);
    base[n > 0 ? n : 0] = 0;
  }
  snprintf(out, size, "%s/%s", base, path);
}

static int UnderRoot(const char* abs) {
  return g_root_len > 0 && strncmp(abs, g_root, g_root_len) == 0;
}

static int Watched(int fd) { return g_trace >= 0 && fd >= 0 && fd < MAX_FDS && g_watched[fd]; }

static void Opened(int fd, int dir, const char* path, int flags) {
  if (fd < 0 || fd >= MAX_FDS || g_trace < 0) return;
  char abs[PATH_MAX];
  Absolute(dir, path, abs, sizeof abs);
  g_watched[fd] = (char)UnderRoot(abs);
  if (g_watched[fd]) Record("O", "%d\t%d\t%s", fd, flags, abs);
}

#define OPEN_WRAPPER(name, dir_expr, ...)              \
  int name(__VA_ARGS__, int flags, ...) {              \
    REAL(name);                                        \
    va_list ap;                                        \
    va_start(ap, flags);                               \
    mode_t mode = ModeOf(flags, ap);                   \
    va_end(ap);                                        \
    int fd = OPEN_CALL_##name;                         \
    Opened(fd, dir_expr, path, flags);                 \
    return fd;                                         \
  }

#define OPEN_CALL_open real_open(path, flags, mode)
#define OPEN_CALL_open64 real_open64(path, flags, mode)
#define OPEN_CALL_openat real_openat(dir, path, flags, mode)
#define OPEN_CALL_openat64 real_openat64(dir, path, flags, mode)
OPEN_WRAPPER(open, AT_FDCWD, const char* path)
OPEN_WRAPPER(open64, AT_FDCWD, const char* path)
OPEN_WRAPPER(openat, dir, int dir, const char* path)
OPEN_WRAPPER(openat64, dir, int dir, const char* path)

int creat(const char* path, mode_t mode) {
  REAL(creat);
  int fd = real_creat(path, mode);
  Opened(fd, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
  return fd;
}

int close(int fd) {
  REAL(close);
  if (fd == g_trace && g_trace >= 0) {
    errno = EBADF;
    return -1;
  }
  if (Watched(fd)) {
    g_watched[fd] = 0;
    Record("X", "%d", fd);
  }
  return real_close(fd);
}

/* Logs `n` bytes written at `offset` from the buffers. */
static void Wrote(int fd, off_t offset, const struct iovec* iov, int count, ssize_t n) {
  if (n <= 0 || !Watched(fd)) return;
  Record("W", "%d\t%lld\t%zd", fd, (long long)offset, n);
  int saved = errno;
  size_t left = (size_t)n;
  for (int i = 0; i < count && left > 0; ++i) {
    size_t part = iov[i].iov_len < left ? iov[i].iov_len : left;
    Emit(iov[i].iov_base, part);
    left -= part;
  }
  Emit("\n", 1);
  errno = saved;
}

/* The offset a write that moved the file position by n started at. */
static off_t StartOf(int fd, ssize_t n) {
  int saved = errno;
  off_t end = lseek(fd, 0, SEEK_CUR);
  errno = saved;
  return end - (n > 0 ? n : 0);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write);
  ssize_t n = real_write(fd, buf, count);
  if (n > 0 && Watched(fd)) {
    struct iovec v = {(void*)buf, count};
    Wrote(fd, StartOf(fd, n), &v, 1, n);
  }
  return n;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite);
  ssize_t n = real_pwrite(fd, buf, count, offset);
  struct iovec v = {(void*)buf, count};
  Wrote(fd, offset, &v, 1, n);
  return n;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite64);
  ssize_t n = real_pwrite64(fd, buf, count, offset);
  struct iovec v = {(void*)buf, count};
  Wrote(fd, offset, &v, 1, n);
  return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev);
  ssize_t n = real_writev(fd, iov, count);
  if (n > 0 && Watched(fd)) Wrote(fd, StartOf(fd, n), iov, count, n);
  return n;
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  REAL(pwritev);
  ssize_t n = real_pwritev(fd, iov, count, offset);
  Wrote(fd, offset, iov, count, n);
  return n;
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  int rc = real_ftruncate(fd, length);
  if (rc == 0 && Watched(fd)) Record("T", "%d\t%lld", fd, (long long)length);
  return rc;
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64);
  int rc = real_ftruncate64(fd, length);
  if (rc == 0 && Watched(fd)) Record("T", "%d\t%lld", fd, (long long)length);
  return rc;
}

int truncate(const char* path, off_t length) {
  REAL(truncate);
  int rc = real_truncate(path, length);
  char abs[PATH_MAX];
  Absolute(AT_FDCWD, path, abs, sizeof abs);
  if (rc == 0 && UnderRoot(abs)) Record("P", "%lld\t%s", (long long)length, abs);
  return rc;
}

/* Logs a two-path operation when either path is under the root. */
static void TwoPaths(const char* op, unsigned flags, int d1, const char* from, int d2,
                     const char* to) {
  char a[PATH_MAX], b[PATH_MAX];
  Absolute(d1, from, a, sizeof a);
  Absolute(d2, to, b, sizeof b);
  if (!UnderRoot(a) && !UnderRoot(b)) return;
  if (op[0] == 'R') {
    Record(op, "%u\t%s\t%s", flags, a, b);
  } else {
    Record(op, "%s\t%s", a, b);
  }
}

static void OnePath(const char* op, int dir, const char* path) {
  char abs[PATH_MAX];
  Absolute(dir, path, abs, sizeof abs);
  if (UnderRoot(abs)) Record(op, "%s", abs);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  int rc = real_rename(from, to);
  if (rc == 0) TwoPaths("R", 0, AT_FDCWD, from, AT_FDCWD, to);
  return rc;
}

int renameat(int d1, const char* from, int d2, const char* to) {
  REAL(renameat);
  int rc = real_renameat(d1, from, d2, to);
  if (rc == 0) TwoPaths("R", 0, d1, from, d2, to);
  return rc;
}

int renameat2(int d1, const char* from, int d2, const char* to, unsigned int flags) {
  REAL(renameat2);
  int rc = real_renameat2(d1, from, d2, to, flags);
  if (rc == 0) TwoPaths("R", flags, d1, from, d2, to);
  return rc;
}

int link(const char* from, const char* to) {
  REAL(link);
  int rc = real_link(from, to);
  if (rc == 0) TwoPaths("L", 0, AT_FDCWD, from, AT_FDCWD, to);
  return rc;
}

int linkat(int d1, const char* from, int d2, const char* to, int flags) {
  REAL(linkat);
  int rc = real_linkat(d1, from, d2, to, flags);
  if (rc == 0) TwoPaths("L", 0, d1, from, d2, to);
  return rc;
}

int unlink(const char* path) {
  REAL(unlink);
  int rc = real_unlink(path);
  if (rc == 0) OnePath("U", AT_FDCWD, path);
  return rc;
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  int rc = real_unlinkat(dir, path, flags);
  if (rc == 0) OnePath((flags & AT_REMOVEDIR) ? "D" : "U", dir, path);
  return rc;
}

int remove(const char* path) {
  REAL(remove);
  struct stat st;
  int is_dir = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
  int rc = real_remove(path);
  if (rc == 0) OnePath(is_dir ? "D" : "U", AT_FDCWD, path);
  return rc;
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  int rc = real_mkdir(path, mode);
  if (rc == 0) OnePath("M", AT_FDCWD, path);
  return rc;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  int rc = real_mkdirat(dir, path, mode);
  if (rc == 0) OnePath("M", dir, path);
  return rc;
}

int rmdir(const char* path) {
  REAL(rmdir);
  int rc = real_rmdir(path);
  if (rc == 0) OnePath("D", AT_FDCWD, path);
  return rc;
}

int fsync(int fd) {
  REAL(fsync);
  int rc = real_fsync(fd);
  if (rc == 0 && Watched(fd)) Record("S", "%d", fd);
  return rc;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  int rc = real_fdatasync(fd);
  if (rc == 0 && Watched(fd)) Record("S", "%d", fd);
  return rc;
}

int syncfs(int fd) {
  REAL(syncfs);
  int rc = real_syncfs(fd);
  /* Any descriptor on the file system will do; the replay has only one. */
  if (rc == 0 && g_trace >= 0) Record("F", "%d", fd);
  return rc;
}

void sync(void) {
  REAL(sync);
  real_sync();
  Record("Y", "");
}

int sync_file_range(int fd, off64_t offset, off64_t n, unsigned int flags) {
  REAL(sync_file_range);
  int rc = real_sync_file_range(fd, offset, n, flags);
  if (rc == 0 && Watched(fd)) Record("Q", "%d", fd);
  return rc;
}

int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  int rc = real_futimens(fd, times);
  if (rc == 0 && Watched(fd)) {
    struct stat st;
    if (fstat(fd, &st) == 0) Record("E", "%d\t%lld\t", fd, (long long)st.st_mtime);
  }
  return rc;
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  int rc = real_utimensat(dir, path, times, flags);
  /* A null path stamps `dir` itself, as futimens does. */
  const char* volatile named = path;
  if (rc == 0 && named == NULL && Watched(dir)) {
    struct stat st;
    if (fstat(dir, &st) == 0) Record("E", "%d\t%lld\t", dir, (long long)st.st_mtime);
  } else if (rc == 0) {
    char abs[PATH_MAX];
    Absolute(dir, path, abs, sizeof abs);
    struct stat st;
    if (UnderRoot(abs) && stat(abs, &st) == 0) {
      Record("E", "-1\t%lld\t%s", (long long)st.st_mtime, abs);
    }
  }
  return rc;
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  int rc = real_chmod(path, mode);
  if (rc == 0) {
    char abs[PATH_MAX];
    Absolute(AT_FDCWD, path, abs, sizeof abs);
    if (UnderRoot(abs)) Record("A", "%o\t%s", (unsigned)mode, abs);
  }
  return rc;
}
