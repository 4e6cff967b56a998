// The DOS services of platform.h on Linux. This is the only file of the
// suite that includes operating-system headers.
//
// Sections:
//   1. errno to DOS codes
//   2. fault hooks
//   3. case-insensitive path resolution
//   4. sharing modes on reserved byte ranges
//   5. files: open, create, read, write, seek, locks, stamps
//   6. names and directories, directory search, 8.3 wildcards
//   7. clock, environment, process
//   8. console recoding
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/platform/dir_listing.h"
#include "common/platform/platform.h"

namespace kv::platform {

// ===========================================================================
// 1. errno to DOS codes
// ===========================================================================

uint16_t DosErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosOutOfMemory;
    case EROFS:
      return kDosWriteProtected;
    case EIO:
      return kDosReadFault;
    case EAGAIN:
    case EDEADLK:
      return kDosLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EXDEV:
      return kDosNotSameDevice;
    case EINVAL:
      return kDosInvalidParameter;
    case ENAMETOOLONG:
      return kDosNameTooLong;
    default:
      return kDosGeneralFailure;
  }
}

namespace {

// The errno behind the last failing call, kept for ErrorText.
int g_last_errno = 0;

uint16_t LastDosError() {
  g_last_errno = errno;
  return DosErrorFromErrno(errno);
}

// The errno that stands for a DOS code when no system call gave one (a
// fault hook, a short write).
int TypicalErrno(uint16_t code) {
  switch (code) {
    case kDosFileNotFound:
      return ENOENT;
    case kDosPathNotFound:
      return ENOTDIR;
    case kDosTooManyOpenFiles:
      return EMFILE;
    case kDosAccessDenied:
    case kDosSharingViolation:
      return EACCES;
    case kDosInvalidHandle:
      return EBADF;
    case kDosOutOfMemory:
      return ENOMEM;
    case kDosWriteProtected:
      return EROFS;
    case kDosReadFault:
    case kDosGeneralFailure:
      return EIO;
    case kDosLockViolation:
      return EAGAIN;
    case kDosDiskFull:
      return ENOSPC;
    case kDosNotSameDevice:
      return EXDEV;
    case kDosFileExists:
      return EEXIST;
    case kDosCannotMake:
      return EACCES;
    case kDosNameTooLong:
      return ENAMETOOLONG;
    default:
      return EINVAL;
  }
}

}  // namespace

std::string ErrorText(uint16_t code) {
  const int number = DosErrorFromErrno(g_last_errno) == code ? g_last_errno : TypicalErrno(code);
  return std::strerror(number);
}

namespace {

// ===========================================================================
// 2. Fault hooks
// ===========================================================================

FaultHooks* g_hooks = nullptr;

}  // namespace

void SetFaultHooks(const FaultHooks* hooks) {
  delete g_hooks;
  g_hooks = hooks != nullptr ? new FaultHooks(*hooks) : nullptr;
}

namespace {

uint16_t HookOpen(const std::string& path, uint8_t mode) {
  return g_hooks && g_hooks->open ? g_hooks->open(path, mode) : 0;
}

// ===========================================================================
// 3. Case-insensitive path resolution
//
// Other programs on the node spell the same names in other cases, so each
// component is matched against the directory without regard to case. The
// router opens thousands of files in one directory, so the exact, lower and
// upper spellings are tried with lstat before any directory scan.
// ===========================================================================

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of the directory scanned last, by upper-case spelling. It
// answers later lookups in that directory while the directory's change time
// stays what it was; it is kept only for a directory that had not changed
// for two seconds before the scan, so that a change in the same clock tick
// as the scan cannot go unnoticed.
struct ScanCache {
  std::string dir;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed = {0, 0};
  std::unordered_map<std::string, std::string> names;
  bool valid = false;
};

ScanCache& LastScan() {
  static ScanCache cache;
  return cache;
}

std::string UpperName(const std::string& name) {
  std::string u = name;
  for (char& c : u) c = AsciiUpper(c);
  return u;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A directory this size on disk holds a few thousand names: it is listed
// at its first scan.
constexpr off_t kLargeDirectoryBytes = 64 * 1024;

// Scans `dir` for `name` without regard to case, through the cache.
bool ScanFor(const std::string& dir, const std::string& name, std::string* real) {
  const std::string d = dir.empty() ? "." : dir;
  switch (listing::Find(d, name, real)) {
    case listing::Answer::kFound:
      return true;
    case listing::Answer::kMissing:
      return false;
    case listing::Answer::kNotListed:
      break;
  }
  struct stat st;
  if (stat(d.c_str(), &st) != 0) return false;
  ScanCache& cache = LastScan();
  std::string key = UpperName(name);
  if (cache.valid && cache.dir == d && cache.device == st.st_dev && cache.inode == st.st_ino &&
      SameTime(cache.changed, st.st_mtim)) {
    auto it = cache.names.find(key);
    if (it == cache.names.end()) return false;
    *real = it->second;
    return true;
  }
  const bool listed = listing::BeginScan(d, st.st_size >= kLargeDirectoryBytes);
  DIR* handle = opendir(d.c_str());
  if (handle == nullptr) {
    if (listed) listing::Complete(d, false);
    return false;
  }
  cache.valid = false;
  cache.names.clear();
  // Only a scan that will be kept needs its names stored.
  const bool keep = !listed && st.st_mtim.tv_sec + 2 < time(nullptr);
  bool found = false;
  while (struct dirent* e = readdir(handle)) {
    std::string entry = e->d_name;
    if (listed) listing::Add(d, entry);  // the listing answers from now on: no second copy
    if (keep) cache.names.emplace(UpperName(entry), entry);
    if (!found && SameNoCase(entry, name)) {
      *real = entry;
      found = true;
    }
  }
  closedir(handle);
  if (listed) {
    listing::Complete(d, true);
    // The listing now answers for the directory; pick the spelling its rule picks.
    const listing::Answer answer = listing::Find(d, name, real);
    if (answer != listing::Answer::kNotListed) found = answer == listing::Answer::kFound;
  }
  cache.valid = keep;
  cache.dir = d;
  cache.device = st.st_dev;
  cache.inode = st.st_ino;
  cache.changed = st.st_mtim;
  return found;
}

// Finds `name` in directory `dir` (as on disk, "" for "."), storing the
// real spelling. `dir` is already resolved.
bool FindComponent(const std::string& dir, const std::string& name, std::string* real,
                   bool tried_as_given = false) {
  switch (listing::Find(dir.empty() ? "." : dir, name, real)) {
    case listing::Answer::kFound:
      return true;
    case listing::Answer::kMissing:
      return false;
    case listing::Answer::kNotListed:
      break;
  }
  std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  if (!tried_as_given && EntryExists(prefix + name)) {
    *real = name;
    return true;
  }
  std::string lower = name, upper = name;
  for (char& c : lower) c = AsciiLower(c);
  for (char& c : upper) c = AsciiUpper(c);
  if (lower != name && EntryExists(prefix + lower)) {
    *real = lower;
    return true;
  }
  if (upper != name && EntryExists(prefix + upper)) {
    *real = upper;
    return true;
  }
  return ScanFor(dir, name, real);
}

}  // namespace

std::string SlashPath(const std::string& path) {
  std::string s = path;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

namespace {

// Directories resolved lately, by the spelling callers asked for. The router
// opens thousands of files in a few directories, so walking the path from
// the root each time would cost a stat per component per file. An entry that
// no longer names a directory is dropped and the walk done again.
std::unordered_map<std::string, std::string>& ResolvedDirs() {
  static std::unordered_map<std::string, std::string> dirs;
  return dirs;
}

void RememberResolvedDir(const std::string& asked, const std::string& real) {
  auto& dirs = ResolvedDirs();
  if (dirs.size() >= 256) dirs.clear();
  dirs[asked] = real;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A path whose components are plain names that can be tried as one string:
// no "//", no trailing "/", no "." or ".." component.
bool IsPlainPath(const std::string& p) {
  if (p.empty() || p.find("//") != std::string::npos) return false;
  if (p.size() > 1 && p.back() == '/') return false;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    const std::string_view comp(p.data() + pos, slash - pos);
    if (comp == "." || comp == "..") return false;
    pos = slash + 1;
  }
  return true;
}

// The last component's lookup in a directory remembered from an earlier
// walk, after `p` as given was found missing. Answers false when the
// directory is not remembered or is gone.
bool ResolveInRememberedDir(const std::string& p, std::string* real, uint16_t* rc) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 >= p.size()) return false;
  std::string asked_dir = slash == 0 ? "/" : p.substr(0, slash);
  std::string name = p.substr(slash + 1);
  auto& dirs = ResolvedDirs();
  auto it = dirs.find(asked_dir);
  if (it == dirs.end()) return false;
  const std::string dir = it->second;
  std::string found;
  if (FindComponent(dir, name, &found, dir == asked_dir)) {
    *real = JoinPath(dir, found);
    *rc = kDosOk;
    return true;
  }
  if (!IsDirectoryPath(dir)) {
    dirs.erase(asked_dir);
    return false;
  }
  *real = JoinPath(dir, name);
  *rc = kDosFileNotFound;
  return true;
}

// The answer for plain path `p` from the listing of its directory, when
// that directory is listed: kDosOk with the spelling on disk, or
// kDosFileNotFound with `p` itself, as the walk would give. False when the
// directory is not listed.
bool ResolveFromListing(const std::string& p, std::string* real, uint16_t* rc) {
  const size_t slash = p.rfind('/');
  if (slash + 1 >= p.size() && slash != std::string::npos) return false;
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string found;
  switch (listing::Find(dir, name, &found)) {
    case listing::Answer::kNotListed:
      return false;
    case listing::Answer::kMissing:
      *real = p;
      *rc = kDosFileNotFound;
      return true;
    case listing::Answer::kFound:
      *real = slash == std::string::npos ? found : p.substr(0, slash + 1) + found;
      *rc = kDosOk;
      return true;
  }
  return false;
}

}  // namespace

uint16_t ResolvePath(const std::string& path, std::string* real) {
  std::string p = SlashPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();  // the walk ignores it too
  const bool plain = IsPlainPath(p);
  if (uint16_t rc; plain && ResolveFromListing(p, real, &rc)) return rc;
  if (plain && EntryExists(p)) {
    *real = p;
    return kDosOk;
  }
  uint16_t remembered_rc;
  if (plain && ResolveInRememberedDir(p, real, &remembered_rc)) return remembered_rc;
  std::string out;
  size_t pos = 0;
  if (!p.empty() && p[0] == '/') {
    out = "/";
    pos = 1;
  }
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    bool last = slash == std::string::npos;
    std::string comp = p.substr(pos, last ? std::string::npos : slash - pos);
    size_t comp_start = pos;
    pos = last ? p.size() + 1 : slash + 1;
    if (comp.empty()) {
      if (last) break;  // trailing "/"
      continue;         // "//"
    }
    std::string dir = out;
    if (last && plain && comp_start > 0) {
      RememberResolvedDir(comp_start == 1 ? "/" : p.substr(0, comp_start - 1), dir);
    }
    std::string found;
    bool ok = comp == "." || comp == ".." ? (found = comp, true) : FindComponent(dir, comp, &found);
    std::string next = (out.empty() || out.back() == '/') ? out + (ok ? found : comp)
                                                          : out + "/" + (ok ? found : comp);
    if (!ok) {
      if (last) {
        *real = next;
        return kDosFileNotFound;
      }
      *real = p;
      return kDosPathNotFound;
    }
    out = next;
  }
  if (out.empty()) out = p.empty() ? "." : p;
  *real = out;
  return kDosOk;
}

namespace {

// Resolves for reading an existing entry: 2 or 3 when missing.
uint16_t ResolveExisting(const std::string& path, std::string* real) {
  return ResolvePath(path, real);
}

// Resolves for creating: the directory must exist; an existing entry in
// any case is reused, else the name is kept as spelled.
uint16_t ResolveForCreate(const std::string& path, std::string* real, bool* exists) {
  uint16_t rc = ResolvePath(path, real);
  *exists = rc == kDosOk;
  if (rc == kDosFileNotFound) return kDosOk;
  return rc;
}

// ===========================================================================
// 4. Sharing modes on reserved byte ranges
//
// DOS refuses an open when its access collides with the sharing mode of an
// open already made, or its sharing mode with an existing open's access.
// Linux has no such thing, so each open announces itself with shared
// open-file-description locks on five bytes far beyond any data:
//
//   kShareBase + 0   this open may read
//   kShareBase + 1   this open may write
//   kShareBase + 2   this open denies writing to others
//   kShareBase + 3   this open denies reading to others
//
// (in this order so that the usual read-write deny-write open of messages
// and logs is one range, announced in one call)
//
// An open first takes the shared locks of what it does and denies, then
// tests (F_OFD_GETLK for an exclusive lock, which reports any lock of
// another open) the opposite bytes: a reader tests "denies reading", a
// denier of writing tests "may write", and so on. A hit means refusal
// (DOS 32): the open drops everything and closes. Announcing before testing
// means two racing opens can both refuse, never both succeed; callers retry
// sharing errors anyway. OFD locks are chosen over classic fcntl locks
// because those belong to the process, and closing any descriptor of the
// file (a second open of the same log, a dup in CommitFile) would drop them.
// Compatibility mode is taken as deny none. Files opened by programs that
// do not take these locks are not protected, as under DOS without SHARE.
// The file is looked at only once the claim is made: one deleted by the
// holder of a claim before it let go (a message deleted by the run that
// packed it) is then found gone, as DOS would find it, and not read as
// though it were still there.
// ===========================================================================

constexpr off_t kShareBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum ShareByte { kMayRead = 0, kMayWrite = 1, kDeniesWrite = 2, kDeniesRead = 3 };

bool SetOfdLock(int fd, short type, off_t start, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open holds any lock on the `len` bytes at `start`.
bool OtherHolds(int fd, off_t start, off_t len = 1) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Announces and checks the sharing of a new open; 0 or 32. Every open pays
// these calls, so adjacent bytes are locked in one call and the usual case,
// a file nobody else has open, is settled by one test over all four bytes.
uint16_t ClaimSharing(int fd, uint8_t mode) {
  int access = mode & 0x07;
  int share = mode & 0x70;
  bool reads = access == kAccessRead || access == kAccessReadWrite;
  bool writes = access == kAccessWrite || access == kAccessReadWrite;
  bool deny_read = share == kDenyAll || share == kDenyRead;
  bool deny_write = share == kDenyAll || share == kDenyWrite;
  bool announce[4];
  announce[kMayRead] = reads;
  announce[kMayWrite] = writes;
  announce[kDeniesWrite] = deny_write;
  announce[kDeniesRead] = deny_read;
  for (int first = 0; first < 4;) {
    if (!announce[first]) {
      ++first;
      continue;
    }
    int end = first;
    while (end < 4 && announce[end]) ++end;
    SetOfdLock(fd, F_RDLCK, kShareBase + first, end - first);
    first = end;
  }
  if (!OtherHolds(fd, kShareBase, 4)) return kDosOk;
  bool refused = (reads && OtherHolds(fd, kShareBase + kDeniesRead)) ||
                 (writes && OtherHolds(fd, kShareBase + kDeniesWrite)) ||
                 (deny_read && OtherHolds(fd, kShareBase + kMayRead)) ||
                 (deny_write && OtherHolds(fd, kShareBase + kMayWrite));
  return refused ? kDosSharingViolation : kDosOk;
}

// ===========================================================================
// 5. Files
// ===========================================================================

int OpenFlags(uint8_t mode) {
  const int append = (mode & kAppendWrites) != 0 ? O_APPEND : 0;
  switch (mode & 0x07) {
    case kAccessWrite:
      return O_WRONLY | append;
    case kAccessReadWrite:
      return O_RDWR | append;
    default:
      return O_RDONLY;
  }
}

// What the fstat of the last open told. It answers a size or stamp asked
// of that handle right after the open, before anything else is done with
// any file: the answer is then the one a second fstat would give, without
// the call. Every other file operation forgets it.
struct OpenFacts {
  int fd = -1;
  int64_t size = 0;
  time_t modified = 0;
};

OpenFacts& LastOpenFacts() {
  static OpenFacts facts;
  return facts;
}

void RememberOpenFacts(int fd, const struct stat& st) {
  LastOpenFacts() = OpenFacts{fd, st.st_size, st.st_mtime};
}

void ForgetOpenFacts() { LastOpenFacts().fd = -1; }

const OpenFacts* KnownOpenFacts(int fd) {
  const OpenFacts& facts = LastOpenFacts();
  return fd >= 0 && facts.fd == fd ? &facts : nullptr;
}

// Opens `real` with flags, then claims the sharing of `mode`.
uint16_t OpenShared(const std::string& real, int flags, uint8_t mode, FileHandle* handle) {
  *handle = kNoFile;
  for (int attempt = 0;; ++attempt) {
    int fd;
    do {
      fd = open(real.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return LastDosError();
    uint16_t rc = ClaimSharing(fd, mode);
    if (rc != kDosOk) {
      close(fd);
      return rc;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
      close(fd);
      return kDosAccessDenied;
    }
    if (stated && st.st_nlink == 0) {
      close(fd);
      // A file being created that its holder deleted meanwhile is made anew.
      if ((flags & O_CREAT) != 0 && attempt < 8) continue;
      return kDosFileNotFound;
    }
    if (stated && (flags & O_TRUNC) == 0) RememberOpenFacts(fd, st);
    *handle = fd;
    return kDosOk;
  }
}

// A read-only file refuses write access, as DOS does; root would not notice.
bool WritableByOwner(const std::string& real) {
  struct stat st;
  return stat(real.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) != 0;
}

// Opens `p` as spelled, when it is there so: the usual case of a name as it
// is on disk then costs no lookup before the open. A failed open leaves
// `*handle` at kNoFile for the resolving open to settle.
bool OpenAsSpelled(const std::string& p, uint8_t mode, FileHandle* handle, uint16_t* rc) {
  if (!IsPlainPath(p)) return false;
  int fd;
  do {
    fd = open(p.c_str(), OpenFlags(mode) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  *rc = ClaimSharing(fd, mode);
  if (*rc != kDosOk) {
    close(fd);
    return true;
  }
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  if (stated &&
      (S_ISDIR(st.st_mode) || ((mode & 0x07) != kAccessRead && (st.st_mode & S_IWUSR) == 0))) {
    close(fd);
    *rc = kDosAccessDenied;
    return true;
  }
  if (stated && st.st_nlink == 0) {
    close(fd);
    *rc = kDosFileNotFound;
    return true;
  }
  if (stated) RememberOpenFacts(fd, st);
  *handle = fd;
  return true;
}

}  // namespace

uint16_t Open(const std::string& path, uint8_t mode, FileHandle* handle) {
  ForgetOpenFacts();
  *handle = kNoFile;
  if (uint16_t rc = HookOpen(path, mode); rc != 0) return rc;
  std::string p = SlashPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();  // as the resolving walk does
  if (std::string listed; IsPlainPath(p)) {
    uint16_t rc;
    if (ResolveFromListing(p, &listed, &rc)) {
      if (rc != kDosOk) return rc;
      p = listed;
    }
  }
  if (uint16_t rc; OpenAsSpelled(p, mode, handle, &rc)) return rc;
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  if ((mode & 0x07) != kAccessRead && !WritableByOwner(real)) return kDosAccessDenied;
  return OpenShared(real, OpenFlags(mode), mode, handle);
}

namespace {

uint16_t CreateImpl(const std::string& path, uint8_t mode, bool must_be_new, FileHandle* handle) {
  ForgetOpenFacts();
  *handle = kNoFile;
  if (uint16_t rc = HookOpen(path, mode); rc != 0) return rc;
  std::string real;
  bool exists = false;
  if (uint16_t rc = ResolveForCreate(path, &real, &exists); rc != kDosOk) return rc;
  if (exists && must_be_new) return kDosFileExists;
  if (exists && !WritableByOwner(real)) return kDosAccessDenied;
  uint8_t rw_mode = static_cast<uint8_t>((mode & 0x70) | kAccessReadWrite);
  int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : 0) |
              ((mode & kAppendWrites) != 0 ? O_APPEND : 0);
  // Truncate only after the sharing check, so a refused create leaves the
  // file another program holds untouched. A file just made by O_EXCL is never
  // truncated: between its creation and our sharing claim another program
  // may already have opened it and written (an append of a log or flow file).
  uint16_t rc = OpenShared(real, flags, rw_mode, handle);
  if (rc == kDosAccessDenied && must_be_new && EntryExists(real)) return kDosFileExists;
  if (rc != kDosOk) return rc;
  // A file that is already empty is not truncated: on ext4 a truncate makes
  // a later unlink of the same directory wait for the journal. The open's
  // fstat has told the size.
  const OpenFacts* facts = KnownOpenFacts(*handle);
  struct stat st;
  const bool empty = facts != nullptr ? facts->size == 0
                                      : fstat(*handle, &st) == 0 && st.st_size == 0;
  if (!must_be_new && !empty) {
    ForgetOpenFacts();
    if (ftruncate(*handle, 0) != 0) {
      rc = LastDosError();
      close(*handle);
      *handle = kNoFile;
      return rc;
    }
  }
  return kDosOk;
}

}  // namespace

uint16_t Create(const std::string& path, uint8_t mode, FileHandle* handle) {
  return CreateImpl(path, mode, false, handle);
}

uint16_t CreateNew(const std::string& path, uint8_t mode, FileHandle* handle) {
  return CreateImpl(path, mode, true, handle);
}

uint16_t CreateUnique(const std::string& dir, uint8_t mode, FileHandle* handle, std::string* path) {
  *handle = kNoFile;
  path->clear();
  std::string real_dir;
  std::string d = SlashPath(dir);
  if (d.empty()) d = ".";
  if (uint16_t rc = ResolvePath(d, &real_dir); rc != kDosOk) return kDosPathNotFound;
  if (!IsDirectoryPath(real_dir)) return kDosPathNotFound;
  static uint32_t counter = 0;
  uint32_t seed =
      static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", seed + (counter++) * 7919u);
    std::string candidate = real_dir + (real_dir.back() == '/' ? "" : "/") + name;
    uint16_t rc = CreateNew(candidate, mode, handle);
    if (rc == kDosOk) {
      *path = candidate;
      return kDosOk;
    }
    if (rc != kDosFileExists) return rc;
  }
  return kDosCannotMake;
}

uint16_t Close(FileHandle handle) {
  if (handle < 0) return kDosInvalidHandle;
  ForgetOpenFacts();
  if (close(handle) != 0 && errno != EINTR) return LastDosError();
  return kDosOk;
}

uint16_t Read(FileHandle handle, void* buffer, size_t count, size_t* got) {
  ForgetOpenFacts();
  *got = 0;
  if (g_hooks && g_hooks->read) {
    if (uint16_t rc = g_hooks->read(handle, count); rc != 0) return rc;
  }
  char* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = read(handle, p + *got, count - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastDosError();
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kDosOk;
}

uint16_t ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count, size_t* got) {
  ForgetOpenFacts();
  *got = 0;
  if (g_hooks && g_hooks->read) {
    if (uint16_t rc = g_hooks->read(handle, count); rc != 0) return rc;
  }
  char* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = pread(handle, p + *got, count - *got, static_cast<off_t>(offset) + *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastDosError();
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kDosOk;
}

uint16_t Write(FileHandle handle, const void* buffer, size_t count, size_t* put) {
  *put = 0;
  if (g_hooks && g_hooks->write) {
    if (uint16_t rc = g_hooks->write(handle, count); rc != 0) return rc;
  }
  ForgetOpenFacts();
  const char* p = static_cast<const char*>(buffer);
  while (*put < count) {
    ssize_t n = write(handle, p + *put, count - *put);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastDosError();
    }
    if (n == 0) return kDosDiskFull;
    *put += static_cast<size_t>(n);
  }
  return kDosOk;
}

uint16_t WriteAt(FileHandle handle, int64_t offset, const void* buffer, size_t count) {
  if (g_hooks && g_hooks->write) {
    if (uint16_t rc = g_hooks->write(handle, count); rc != 0) return rc;
  }
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastDosError();
    }
    if (n == 0) return kDosDiskFull;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

uint16_t Seek(FileHandle handle, int64_t offset, int origin, int64_t* position) {
  ForgetOpenFacts();
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t r = lseek(handle, static_cast<off_t>(offset), whence);
  if (r < 0) return LastDosError();
  if (position != nullptr) *position = r;
  return kDosOk;
}

uint16_t FileSize(FileHandle handle, int64_t* size) {
  if (const OpenFacts* facts = KnownOpenFacts(handle)) {
    *size = facts->size;
    return kDosOk;
  }
  struct stat st;
  *size = 0;
  if (fstat(handle, &st) != 0) return LastDosError();
  *size = st.st_size;
  return kDosOk;
}

uint16_t Truncate(FileHandle handle, int64_t size) {
  ForgetOpenFacts();
  if (ftruncate(handle, static_cast<off_t>(size)) != 0) return LastDosError();
  return kDosOk;
}

namespace {
bool g_durable_writes = true;
}  // namespace

void SetDurableWrites(bool on) { g_durable_writes = on; }
bool DurableWrites() { return g_durable_writes; }

uint16_t Commit(FileHandle handle) {
  ForgetOpenFacts();
  if (!g_durable_writes) return kDosOk;
  if (fsync(handle) != 0) return LastDosError();
  return kDosOk;
}

uint16_t CommitData(FileHandle handle) {
  if (!g_durable_writes) return kDosOk;
  if (fdatasync(handle) != 0) return LastDosError();
  return kDosOk;
}

namespace {
// Opens the directory or file at `path` read-only for a sync, by its real
// spelling.
uint16_t OpenForSync(const std::string& path, int flags, int* fd) {
  std::string real;
  if (uint16_t rc = ResolvePath(path, &real); rc != kDosOk) return rc;
  *fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (*fd < 0) return LastDosError();
  return kDosOk;
}

uint16_t SyncAndClose(int fd, int (*sync_call)(int)) {
  uint16_t rc = kDosOk;
  if (sync_call(fd) != 0) rc = LastDosError();
  close(fd);
  return rc;
}
}  // namespace

uint16_t CommitDirectory(const std::string& path) {
  if (!g_durable_writes) return kDosOk;
  int fd = -1;
  if (uint16_t rc = OpenForSync(path, O_DIRECTORY, &fd); rc != kDosOk) return rc;
  return SyncAndClose(fd, fsync);
}

uint16_t CommitFileSystem(const std::string& path) {
  if (!g_durable_writes) return kDosOk;
  int fd = -1;
  if (uint16_t rc = OpenForSync(path, 0, &fd); rc != kDosOk) return rc;
  return SyncAndClose(fd, syncfs);
}

uint16_t LockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
  ForgetOpenFacts();
  if (g_hooks && g_hooks->lock) {
    if (uint16_t rc = g_hooks->lock(handle, offset); rc != 0) return rc;
  }
  if (length == 0) return kDosOk;
  int fl = fcntl(handle, F_GETFL);
  if (fl < 0) return LastDosError();
  short type = (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  if (SetOfdLock(handle, type, offset, length)) return kDosOk;
  if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
  return LastDosError();
}

uint16_t UnlockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
  ForgetOpenFacts();
  if (length == 0) return kDosOk;
  if (!SetOfdLock(handle, F_UNLCK, offset, length)) return LastDosError();
  return kDosOk;
}

namespace {

uint32_t PackLocal(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) return (0u << 25) | (1u << 21) | (1u << 16);
  if (year > 2107) year = 2107;
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec / 2));
}

time_t UnpackLocal(uint32_t stamp) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>((stamp >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((stamp >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((stamp >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(stamp & 0x1F) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

uint16_t SetTimes(int fd, const char* path, uint32_t stamp) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = UnpackLocal(stamp);
  ts[1].tv_nsec = 0;
  int r = path != nullptr ? utimensat(AT_FDCWD, path, ts, 0) : futimens(fd, ts);
  return r == 0 ? kDosOk : LastDosError();
}

}  // namespace

bool SameFile(FileHandle handle, const std::string& path) {
  std::string real;
  if (ResolvePath(path, &real) != kDosOk) return false;
  struct stat a, b;
  return fstat(handle, &a) == 0 && stat(real.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

uint16_t GetFileStamp(FileHandle handle, uint32_t* stamp) {
  if (const OpenFacts* facts = KnownOpenFacts(handle)) {
    *stamp = PackLocal(facts->modified);
    return kDosOk;
  }
  struct stat st;
  *stamp = 0;
  if (fstat(handle, &st) != 0) return LastDosError();
  *stamp = PackLocal(st.st_mtime);
  return kDosOk;
}

uint16_t GetFileStampInZone(const std::string& path, const std::string& tz, uint32_t* stamp) {
  *stamp = 0;
  std::string real;
  if (uint16_t rc = ResolvePath(path, &real); rc != kDosOk) return rc;
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return LastDosError();
  const char* own = std::getenv("TZ");
  const bool had_own = own != nullptr;
  const std::string saved = had_own ? own : "";
  if (had_own ? saved == tz : tz.empty()) {
    *stamp = PackLocal(st.st_mtime);
    return kDosOk;
  }
  UseZone(tz);
  *stamp = PackLocal(st.st_mtime);
  if (had_own) {
    setenv("TZ", saved.c_str(), 1);
    tzset();
  } else {
    UseZone("");
  }
  return kDosOk;
}

uint16_t SetFileStamp(FileHandle handle, uint32_t stamp) {
  ForgetOpenFacts();
  return SetTimes(handle, nullptr, stamp);
}

// ===========================================================================
// 6. Names and directories
// ===========================================================================

uint16_t Delete(const std::string& path) {
  if (g_hooks && g_hooks->remove) {
    if (uint16_t rc = g_hooks->remove(path); rc != 0) return rc;
  }
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) return LastDosError();
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kDosAccessDenied;
  // DOS will not delete a file another program holds open with a sharing
  // mode that denies writing; test that with a probing open.
  if (S_ISREG(st.st_mode)) {
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // Both deny bytes are adjacent: one test covers them.
      static_assert(kDeniesRead == kDeniesWrite + 1);
      bool held = OtherHolds(fd, kShareBase + kDeniesWrite, 2);
      close(fd);
      if (held) return kDosSharingViolation;
    }
  }
  if (unlink(real.c_str()) != 0) return LastDosError();
  return kDosOk;
}

uint16_t DeleteClaimed(const std::string& path) {
  if (g_hooks && g_hooks->remove) {
    if (uint16_t rc = g_hooks->remove(path); rc != 0) return rc;
  }
  if (unlink(SlashPath(path).c_str()) == 0) return kDosOk;
  if (errno != ENOENT) return LastDosError();
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  if (unlink(real.c_str()) != 0) return LastDosError();
  return kDosOk;
}

uint16_t Rename(const std::string& from, const std::string& to) {
  if (g_hooks && g_hooks->rename) {
    if (uint16_t rc = g_hooks->rename(from, to); rc != 0) return rc;
  }
  std::string real_from, real_to;
  if (uint16_t rc = ResolveExisting(from, &real_from); rc != kDosOk) return rc;
  bool exists = false;
  if (uint16_t rc = ResolveForCreate(to, &real_to, &exists); rc != kDosOk) return rc;
  if (exists) {
    // The same entry under another spelling is a change of case.
    struct stat a, b;
    bool same = lstat(real_from.c_str(), &a) == 0 && lstat(real_to.c_str(), &b) == 0 &&
                a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    if (!same) return kDosAccessDenied;
    std::string target = SlashPath(to);
    size_t slash = target.rfind('/');
    size_t dslash = real_to.rfind('/');
    real_to = (dslash == std::string::npos ? "" : real_to.substr(0, dslash + 1)) +
              (slash == std::string::npos ? target : target.substr(slash + 1));
    if (rename(real_from.c_str(), real_to.c_str()) != 0) return LastDosError();
    return kDosOk;
  }
  // renameat2(RENAME_NOREPLACE) refuses a target created meanwhile; fall back
  // to link and unlink where the file system lacks it.
  if (renameat2(AT_FDCWD, real_from.c_str(), AT_FDCWD, real_to.c_str(), RENAME_NOREPLACE) == 0)
    return kDosOk;
  if (errno == EEXIST) return kDosAccessDenied;
  if (errno != EINVAL && errno != ENOSYS) return LastDosError();
  if (link(real_from.c_str(), real_to.c_str()) != 0) return LastDosError();
  if (unlink(real_from.c_str()) != 0) return LastDosError();
  return kDosOk;
}

uint16_t MakeDirectory(const std::string& path) {
  std::string real;
  bool exists = false;
  if (uint16_t rc = ResolveForCreate(path, &real, &exists); rc != kDosOk) return rc;
  if (exists) return kDosAccessDenied;
  if (mkdir(real.c_str(), 0777) != 0) return LastDosError();
  return kDosOk;
}

uint16_t RemoveDirectory(const std::string& path) {
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk)
    return rc == kDosFileNotFound ? kDosPathNotFound : rc;
  if (rmdir(real.c_str()) != 0) return errno == ENOTDIR ? kDosPathNotFound : LastDosError();
  return kDosOk;
}

uint16_t GetFileStampByPath(const std::string& path, uint32_t* stamp) {
  *stamp = 0;
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return LastDosError();
  *stamp = PackLocal(st.st_mtime);
  return kDosOk;
}

uint16_t SetFileStampByPath(const std::string& path, uint32_t stamp) {
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  return SetTimes(-1, real.c_str(), stamp);
}

uint16_t SetReadOnly(const std::string& path, bool read_only) {
  std::string real;
  if (uint16_t rc = ResolveExisting(path, &real); rc != kDosOk) return rc;
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return LastDosError();
  mode_t m = read_only ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                       : (st.st_mode | S_IWUSR);
  if (chmod(real.c_str(), m & 07777) != 0) return LastDosError();
  return kDosOk;
}

namespace {

// One part of an 8.3 name against one part of a pattern. "*" takes the
// rest of the part; "?" takes one character, or nothing at the part's end.
bool MatchPart(const char* pat, const char* s) {
  for (;; ++pat) {
    if (*pat == '\0') return *s == '\0';
    if (*pat == '*') return true;
    if (*pat == '?') {
      if (*s != '\0') ++s;
      continue;
    }
    if (*s == '\0' || AsciiUpper(*pat) != AsciiUpper(*s)) return false;
    ++s;
  }
}

void SplitName(const std::string& name, std::string* base, std::string* ext) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    *base = name;
    ext->clear();
  } else {
    *base = name.substr(0, dot);
    *ext = name.substr(dot + 1);
  }
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string pb, pe, nb, ne;
  SplitName(pattern, &pb, &pe);
  SplitName(name, &nb, &ne);
  return MatchPart(pb.c_str(), nb.c_str()) && MatchPart(pe.c_str(), ne.c_str());
}

namespace {

// The DOS attributes of a stat result; false for what DOS has no name for
// (devices, sockets, fifos).
bool AttributesOf(const std::string& name, const struct stat& st, uint8_t* attr) {
  *attr = 0;
  if (S_ISDIR(st.st_mode)) {
    *attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    *attr |= kAttrArchive;
  } else {
    return false;
  }
  if ((st.st_mode & S_IWUSR) == 0) *attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') *attr |= kAttrHidden;
  return true;
}

void FillEntry(const std::string& name, const struct stat& st, uint8_t attr, DirEntry* entry) {
  entry->name = name;
  entry->attributes = attr;
  entry->size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  entry->stamp = PackLocal(st.st_mtime);
}

}  // namespace

uint16_t GetEntry(const std::string& path, DirEntry* entry) {
  // Most lookups name an existing entry as it is spelled on disk: one stat
  // answers them without resolving the path first.
  std::string real = SlashPath(path);
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  if (std::string listed; IsPlainPath(real)) {
    uint16_t rc;
    if (ResolveFromListing(real, &listed, &rc)) {
      if (rc != kDosOk) return rc;
      real = listed;
    }
  }
  struct stat st;
  if (!IsPlainPath(real) || stat(real.c_str(), &st) != 0) {
    if (uint16_t rc = ResolvePath(path, &real); rc != kDosOk) return rc;
    if (stat(real.c_str(), &st) != 0) return LastDosError();
  }
  size_t slash = real.rfind('/');
  std::string name = slash == std::string::npos || real.size() == 1 ? real : real.substr(slash + 1);
  uint8_t attr;
  if (!AttributesOf(name, st, &attr)) return kDosFileNotFound;
  FillEntry(name, st, attr, entry);
  return kDosOk;
}

struct DirSearch::State {
  DIR* dir = nullptr;
  std::string directory;  // resolved, with trailing "/" or empty
  std::string pattern;
  uint8_t attributes = 0;
  std::function<bool(const std::string&)> keep;
};

DirSearch::DirSearch() : state_(std::make_unique<State>()) {}

DirSearch::~DirSearch() {
  if (state_->dir != nullptr) closedir(state_->dir);
}

uint16_t DirSearch::First(const std::string& pattern, uint8_t attributes, DirEntry* entry) {
  if (state_->dir != nullptr) closedir(state_->dir);
  state_->dir = nullptr;
  std::string p = SlashPath(pattern);
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  state_->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  state_->attributes = attributes;
  std::string real = "";
  if (!dir.empty()) {
    if (ResolvePath(dir, &real) != kDosOk) return kDosPathNotFound;
    if (real.back() != '/') real += "/";
  }
  state_->directory = real;
  state_->dir = opendir(real.empty() ? "." : real.c_str());
  if (state_->dir == nullptr) return kDosPathNotFound;
  return Next(entry);
}

void DirSearch::KeepNames(std::function<bool(const std::string& name)> keep) {
  state_->keep = std::move(keep);
}

uint16_t DirSearch::Next(DirEntry* entry) {
  if (state_->dir == nullptr) return kDosNoMoreFiles;
  while (struct dirent* e = readdir(state_->dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(state_->pattern, name)) continue;
    if (state_->keep && !state_->keep(name)) continue;
    struct stat st;
    // Relative to the open directory: no walk of its path for each entry.
    if (fstatat(dirfd(state_->dir), name.c_str(), &st, 0) != 0) continue;
    uint8_t attr;
    if (!AttributesOf(name, st, &attr)) continue;
    uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~state_->attributes) != 0) continue;
    FillEntry(name, st, attr, entry);
    return kDosOk;
  }
  closedir(state_->dir);
  state_->dir = nullptr;
  return kDosNoMoreFiles;
}

// ===========================================================================
// 7. Clock, environment, process
// ===========================================================================

LocalClock ReadLocalClock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  LocalClock c;
  c.year = static_cast<uint16_t>(tm.tm_year + 1900);
  c.month = static_cast<uint16_t>(tm.tm_mon + 1);
  c.day = static_cast<uint16_t>(tm.tm_mday);
  c.hour = static_cast<uint16_t>(tm.tm_hour);
  c.minute = static_cast<uint16_t>(tm.tm_min);
  c.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  c.hundredths = static_cast<uint16_t>(tv.tv_usec / 10000);
  c.weekday = static_cast<uint16_t>(tm.tm_wday);
  return c;
}

// The same clock as ReadLocalClock: time() reads a coarser clock that can
// still show the previous second.
int RaiseOpenFileLimit(int wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  const rlim_t target = std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_max);
  if (limit.rlim_cur < target) {
    const rlim_t old = limit.rlim_cur;
    limit.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = old;
  }
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

int64_t UnixNow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec);
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ZoneAt(int64_t unix_time, int32_t* offset_east, std::string* name, bool* daylight) {
  time_t t = static_cast<time_t>(unix_time);
  struct tm tm;
  localtime_r(&t, &tm);
  *offset_east = static_cast<int32_t>(tm.tm_gmtoff);
  *name = tm.tm_zone != nullptr ? tm.tm_zone : "";
  *daylight = tm.tm_isdst > 0;
}

bool SystemZoneKnown(const std::string& tz) {
  std::string name = tz.empty() || tz[0] != ':' ? tz : tz.substr(1);
  if (name.empty()) return false;
  if (name == "UTC" || name == "GMT") return true;
  if (name[0] != '/') {
    const char* dir = std::getenv("TZDIR");
    name = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  struct stat st;
  bool known = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               read(fd, magic, sizeof magic) == 4 && std::memcmp(magic, "TZif", 4) == 0;
  close(fd);
  return known;
}

void UseZone(const std::string& tz) {
  if (tz.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", tz.c_str(), 1);
  }
  tzset();
}

void SleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool GetEnv(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());
  *value = v != nullptr ? v : "";
  return v != nullptr;
}

std::string OsDescription() {
  struct utsname u;
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
  return std::string(buf.data());
}

int32_t ProcessId() { return static_cast<int32_t>(getpid()); }

bool ProcessExists(int32_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {
// The boot time in seconds since 1970, from the "btime" line of
// /proc/stat; 0 when it cannot be read.
int64_t BootTime() {
  static const int64_t boot = [] {
    FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) return int64_t{0};
    char line[256];
    long long seconds = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "btime %lld", &seconds) == 1) break;
    }
    std::fclose(f);
    return static_cast<int64_t>(seconds);
  }();
  return boot;
}
}  // namespace

bool ModifiedBeforeBoot(FileHandle handle) {
  struct stat st;
  const int64_t boot = BootTime();
  if (boot <= 0 || fstat(handle, &st) != 0) return false;
  return static_cast<int64_t>(st.st_mtime) < boot;
}

bool StdoutIsTerminal() { return isatty(1) != 0; }

void OnCrashSignal(void (*handler)(int signal_number)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESETHAND;  // a second fault inside the handler ends the process
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

void ReportFileSizeLimitAsError() { signal(SIGXFSZ, SIG_IGN); }

void ExitProcess(int code) {
  std::fflush(stdout);
  std::exit(code);
}

// ===========================================================================
// 8. console recoding
// ===========================================================================

// Standard output is replaced by a stream whose writes pass through the
// recoder before they reach descriptor 1. Every exit path flushes stdio, so
// nothing is lost; the stream is line-buffered on a terminal, as stdout is.
namespace {

std::string (*g_console_recoder)(const char* data, size_t size) = nullptr;

ssize_t WriteRecoded(void*, const char* data, size_t size) {
  std::string out = g_console_recoder(data, size);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

bool RecodeStandardOutput(std::string (*recode)(const char* data, size_t size)) {
  cookie_io_functions_t io{};
  io.write = WriteRecoded;
  std::fflush(stdout);
  FILE* stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) return false;
  g_console_recoder = recode;
  setvbuf(stream, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = stream;
  return true;
}

}  // namespace kv::platform
