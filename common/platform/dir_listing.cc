// Directory listings kept exact with inotify. The watch is set before the
// scan, and the events queued meanwhile are applied after it: the last
// event about a name says whether it is there, and a name with no event
// since the watch is as the scan found it, so the listing ends exact.
#include "common/platform/dir_listing.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>

namespace kv::platform::listing {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kGoneMask = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr size_t kMaxScanCounts = 1024;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string UpperOf(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = Upper(c);
  return u;
}

// The names of one directory by upper-case spelling. Names that differ only
// in case are rare, so the first spelling sits in `first` and any further
// ones in `more`, in the order they became known.
struct Listing {
  int wd = -1;
  bool complete = false;
  std::unordered_map<std::string, std::string> first;
  std::unordered_multimap<std::string, std::string> more;

  void Insert(const std::string& name) {
    std::string key = UpperOf(name);
    auto [it, inserted] = first.try_emplace(key, name);
    if (inserted || it->second == name) return;
    auto range = more.equal_range(key);
    for (auto m = range.first; m != range.second; ++m) {
      if (m->second == name) return;
    }
    more.emplace(std::move(key), name);
  }

  void Remove(const std::string& name) {
    const std::string key = UpperOf(name);
    auto it = first.find(key);
    if (it == first.end()) return;
    auto range = more.equal_range(key);
    if (it->second == name) {
      if (range.first == range.second) {
        first.erase(it);
      } else {
        it->second = range.first->second;
        more.erase(range.first);
      }
      return;
    }
    for (auto m = range.first; m != range.second; ++m) {
      if (m->second == name) {
        more.erase(m);
        return;
      }
    }
  }

  // The spelling a lookup of `name` resolves to: as given, all lower, all
  // upper. Among other spellings a scan takes the first in directory order,
  // which only a scan knows: that rare case is left to it.
  Answer Lookup(const std::string& name, std::string* real) const {
    const std::string key = UpperOf(name);
    auto it = first.find(key);
    if (it == first.end()) return Answer::kMissing;
    auto range = more.equal_range(key);
    if (range.first == range.second) {
      *real = it->second;
      return Answer::kFound;
    }
    std::string lower = name;
    for (char& c : lower) c = Lower(c);
    const std::string* const wanted_in_order[] = {&name, &lower, &key};
    for (const std::string* wanted : wanted_in_order) {
      if (it->second == *wanted) {
        *real = it->second;
        return Answer::kFound;
      }
      for (auto m = range.first; m != range.second; ++m) {
        if (m->second == *wanted) {
          *real = m->second;
          return Answer::kFound;
        }
      }
    }
    return Answer::kNotListed;
  }
};

struct State {
  int fd = -1;
  std::unordered_map<std::string, Listing> by_dir;
  std::unordered_map<int, std::string> dir_of_watch;
  std::unordered_map<std::string, int> scans;  // scans of directories not listed
};

State& S() {
  static State state;
  return state;
}

void DropAll() {
  State& s = S();
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.by_dir.clear();
  s.dir_of_watch.clear();
}

void DropWatch(int wd, bool remove_watch) {
  State& s = S();
  auto it = s.dir_of_watch.find(wd);
  if (it == s.dir_of_watch.end()) return;
  if (remove_watch) inotify_rm_watch(s.fd, wd);
  s.by_dir.erase(it->second);
  s.dir_of_watch.erase(it);
}

void ApplyEvent(const struct inotify_event& e) {
  State& s = S();
  if ((e.mask & kGoneMask) != 0) {
    DropWatch(e.wd, (e.mask & IN_IGNORED) == 0);
    return;
  }
  auto it = s.dir_of_watch.find(e.wd);
  if (it == s.dir_of_watch.end() || e.len == 0) return;
  Listing& l = s.by_dir[it->second];
  const std::string name = e.name;
  if ((e.mask & (IN_CREATE | IN_MOVED_TO)) != 0) l.Insert(name);
  if ((e.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) l.Remove(name);
}

// Applies every queued event. Any doubt (a read error, a lost event) drops
// all listings, which only costs the scans they saved.
void Drain() {
  State& s = S();
  alignas(struct inotify_event) static char buffer[65536];
  while (s.fd >= 0) {
    ssize_t n = read(s.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      DropAll();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        DropAll();
        return;
      }
      ApplyEvent(*e);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

// A forked child shares the parent's event queue: were it to read events,
// the parent's listings would miss them. The child starts without any.
void ForgetInChild() { DropAll(); }

// File systems whose servers do not report changes made elsewhere.
bool IsNetworkFileSystem(const std::string& dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return true;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x73757245u:  // Coda
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x01021997u:  // 9p
    case 0x00C36400u:  // Ceph
    case 0x65735546u:  // FUSE (sshfs and the like)
    case 0x564Cu:      // NCP
      return true;
    default:
      return false;
  }
}

}  // namespace

Answer Find(const std::string& dir, const std::string& name, std::string* real) {
  State& s = S();
  // Only a listed directory needs its events; one not listed stays so.
  if (s.by_dir.count(dir) == 0) return Answer::kNotListed;
  Drain();
  auto it = s.by_dir.find(dir);
  if (it == s.by_dir.end() || !it->second.complete) return Answer::kNotListed;
  return it->second.Lookup(name, real);
}

bool BeginScan(const std::string& dir, bool large) {
  State& s = S();
  if (s.by_dir.count(dir) != 0) return false;
  if (s.scans.size() >= kMaxScanCounts) s.scans.clear();
  int& count = s.scans[dir];
  if (count < 0 || (++count < 2 && !large)) return false;
  if (IsNetworkFileSystem(dir)) {
    count = -1;  // never listed
    return false;
  }
  static const bool child_handler = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
  if (!child_handler) return false;
  if (s.fd < 0) s.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.fd < 0) return false;
  int wd = inotify_add_watch(s.fd, dir.c_str(), kWatchMask);
  if (wd < 0) return false;
  if (s.dir_of_watch.count(wd) != 0) return false;  // the same directory under another name
  s.by_dir[dir].wd = wd;
  s.dir_of_watch[wd] = dir;
  s.scans.erase(dir);
  return true;
}

void Add(const std::string& dir, const std::string& name) {
  auto it = S().by_dir.find(dir);
  if (it != S().by_dir.end()) it->second.Insert(name);
}

void Complete(const std::string& dir, bool scanned) {
  State& s = S();
  auto it = s.by_dir.find(dir);
  if (it != s.by_dir.end() && !scanned) {
    DropWatch(it->second.wd, true);
    return;
  }
  Drain();
  it = s.by_dir.find(dir);
  if (it != s.by_dir.end()) it->second.complete = true;
}

bool Listed(const std::string& dir) {
  Drain();
  auto it = S().by_dir.find(dir);
  return it != S().by_dir.end() && it->second.complete;
}

void Reset() {
  DropAll();
  S().scans.clear();
}

}  // namespace kv::platform::listing
