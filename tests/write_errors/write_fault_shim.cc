// A preloaded library that makes writes to chosen files fail as on a full
// disk, for the write error tests of the built programs. KV_FAULT_PATH is a
// shell pattern for the file's full path; KV_FAULT_AFTER is how many bytes
// the process may still write to such files (default 0): the write that
// reaches the limit is cut short there, and every later one fails with
// ENOSPC. Other files are not touched. KV_FAULT_CREATE is a shell pattern
// for paths whose creation fails with EACCES, as in a directory without
// write permission (which the tests cannot make when run as root).
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using WriteAtFunction = ssize_t (*)(int, const void*, size_t, off_t);

WriteFunction RealWrite() {
  static WriteFunction real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  return real;
}

WriteAtFunction RealWriteAt() {
  static WriteAtFunction real = reinterpret_cast<WriteAtFunction>(dlsym(RTLD_NEXT, "pwrite64"));
  return real;
}

bool Watched(int fd) {
  const char* pattern = std::getenv("KV_FAULT_PATH");
  if (pattern == nullptr || *pattern == '\0') return false;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return fnmatch(pattern, path, 0) == 0;
}

long long& Budget() {
  static long long budget = [] {
    const char* after = std::getenv("KV_FAULT_AFTER");
    return after != nullptr ? std::atoll(after) : 0LL;
  }();
  return budget;
}

}  // namespace

namespace {

// The part of `count` the budget still allows; 0 with errno set when none.
size_t Allowed(size_t count) {
  const long long budget = Budget();
  if (budget <= 0) {
    errno = ENOSPC;
    return 0;
  }
  return static_cast<size_t>(budget) < count ? static_cast<size_t>(budget) : count;
}

ssize_t Spent(ssize_t put) {
  if (put > 0) Budget() -= put;
  return put;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (count == 0 || !Watched(fd)) return RealWrite()(fd, buffer, count);
  const size_t allowed = Allowed(count);
  if (allowed == 0) return -1;
  return Spent(RealWrite()(fd, buffer, allowed));
}

// Writes at an offset (records rewritten in place, batched appends) fail
// alike.
extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  if (count == 0 || !Watched(fd)) return RealWriteAt()(fd, buffer, count, offset);
  const size_t allowed = Allowed(count);
  if (allowed == 0) return -1;
  return Spent(RealWriteAt()(fd, buffer, allowed, offset));
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite64(fd, buffer, count, offset);
}

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// True when an open that creates `path` must fail.
bool CreationRefused(const char* path, int flags) {
  const char* pattern = std::getenv("KV_FAULT_CREATE");
  return (flags & O_CREAT) != 0 && pattern != nullptr && *pattern != '\0' &&
         fnmatch(pattern, path, 0) == 0;
}

int OpenOrRefuse(const char* name, const char* path, int flags, va_list args) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  if (CreationRefused(path, flags)) {
    errno = EACCES;
    return -1;
  }
  static OpenFunction real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  static OpenFunction real_open64 = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
  return (name[4] == '6' ? real_open64 : real_open)(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenOrRefuse("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenOrRefuse("open64", path, flags, args);
  va_end(args);
  return fd;
}
