// Directory listings kept exact with inotify. The watch is set before the
// scan, and the events queued meanwhile are applied after it: the last
// event about a name says whether it is there, and a name with no event
// since the watch is as the scan found it, so the listing ends exact.
#include "common/platform/dir_listing.h"

#include <pthread.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/platform/number_set.h"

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

// Most names in the large directories are numbers with an extension:
// "1234.msg" in a netmail area, "139c0064.cut" in the outbound. Those are
// kept as a bit in the number set of their form and extension, a few
// bytes per name; any other name is kept as text.
enum class Form : uint8_t {
  kDecimal,   // digits, no leading zero
  kHexLower,  // 8 hexadecimal digits, letters in lower case (or none)
  kHexUpper,  // 8 hexadecimal digits, letters in upper case
};
constexpr size_t kMaxExtension = 4;  // ".msg", ".$$$"
constexpr size_t kMaxFamilies = 64;

struct NumberName {
  Form form;
  uint32_t value;
  std::string extension;  // from the last "." on, as spelled; "" without one
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number form of a name, when it has one.
bool AsNumberName(const std::string& name, NumberName* out) {
  const size_t dot = name.rfind('.');
  const size_t digits = dot == std::string::npos ? name.size() : dot;
  if (digits == 0 || name.size() - digits > kMaxExtension) return false;
  bool all_decimal = digits <= 10 && (name[0] != '0' || digits == 1);
  uint64_t decimal = 0;
  for (size_t i = 0; i < digits && all_decimal; ++i) {
    all_decimal = name[i] >= '0' && name[i] <= '9';
    decimal = decimal * 10 + static_cast<uint64_t>(name[i] - '0');  // used only when all are
  }
  if (all_decimal && decimal <= UINT32_MAX) {
    *out = {Form::kDecimal, static_cast<uint32_t>(decimal), name.substr(digits)};
    return true;
  }
  if (digits != 8) return false;
  uint32_t hex = 0;
  bool lower = false;
  bool upper = false;
  for (size_t i = 0; i < 8; ++i) {
    const int v = HexValue(name[i]);
    if (v < 0) return false;
    lower = lower || (name[i] >= 'a' && name[i] <= 'f');
    upper = upper || (name[i] >= 'A' && name[i] <= 'F');
    hex = hex << 4 | static_cast<uint32_t>(v);
  }
  if (lower && upper) return false;
  *out = {upper ? Form::kHexUpper : Form::kHexLower, hex, name.substr(digits)};
  return true;
}

std::string SpellNumberName(Form form, uint32_t value, const std::string& extension) {
  if (form == Form::kDecimal) return std::to_string(value) + extension;
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = form == Form::kHexUpper ? kUpper : kLower;
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = digits[value & 15];
  return s + extension;
}

// The names of one directory. Names that differ only in case are rare, so
// of the names kept as text the first spelling sits in `first` and any
// further ones in `more`, in the order they became known.
struct Listing {
  struct Family {
    Form form;
    std::string extension;
    NumberSet numbers;
  };

  int wd = -1;
  bool complete = false;
  std::vector<Family> families;
  std::unordered_map<std::string, std::string> first;
  std::unordered_multimap<std::string, std::string> more;

  Family* FamilyOf(const NumberName& n, bool make) {
    for (Family& f : families) {
      if (f.form == n.form && f.extension == n.extension) return &f;
    }
    if (!make || families.size() >= kMaxFamilies) return nullptr;
    families.push_back(Family{n.form, n.extension, NumberSet()});
    return &families.back();
  }

  void Insert(const std::string& name) {
    NumberName n;
    if (AsNumberName(name, &n)) {
      if (Family* f = FamilyOf(n, true)) {
        f->numbers.Insert(n.value);
        return;
      }
    }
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
    NumberName n;
    if (AsNumberName(name, &n)) {
      if (Family* f = FamilyOf(n, false)) f->numbers.Erase(n.value);
      // A name kept as text when the families were full is removed below.
    }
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

  // True when `name` is there spelled exactly so.
  bool HasExactly(const std::string& name) const {
    NumberName n;
    if (AsNumberName(name, &n)) {
      for (const Family& f : families) {
        if (f.form == n.form && f.extension == n.extension && f.numbers.Contains(n.value))
          return true;
      }
    }
    auto it = first.find(UpperOf(name));
    if (it == first.end()) return false;
    if (it->second == name) return true;
    auto range = more.equal_range(it->first);
    for (auto m = range.first; m != range.second; ++m) {
      if (m->second == name) return true;
    }
    return false;
  }

  // How many spellings of upper-case `key` are there, up to two; *one gets
  // one of them.
  int Spellings(const std::string& key, std::string* one) const {
    int count = 0;
    NumberName n;
    if (AsNumberName(key, &n)) {
      // The upper-case key of a number name in any case; its digits decide
      // the form, its extension matches without regard to case.
      for (const Family& f : families) {
        const bool form_matches = n.form == Form::kDecimal ? f.form == Form::kDecimal
                                                           : f.form != Form::kDecimal;
        if (!form_matches || UpperOf(f.extension) != n.extension) continue;
        if (!f.numbers.Contains(n.value)) continue;
        *one = SpellNumberName(f.form, n.value, f.extension);
        if (++count >= 2) return count;
      }
    }
    auto it = first.find(key);
    if (it == first.end()) return count;
    *one = it->second;
    return count + 1 + (more.count(key) != 0 ? 1 : 0);
  }

  // The spelling a lookup of `name` resolves to: as given, all lower, all
  // upper. Among other spellings a scan takes the first in directory order,
  // which only a scan knows: that rare case is left to it.
  Answer Lookup(const std::string& name, std::string* real) const {
    const std::string key = UpperOf(name);
    std::string one;
    const int count = Spellings(key, &one);
    if (count == 0) return Answer::kMissing;
    if (count == 1) {
      *real = one;
      return Answer::kFound;
    }
    std::string lower = name;
    for (char& c : lower) c = Lower(c);
    const std::string* const wanted_in_order[] = {&name, &lower, &key};
    for (const std::string* wanted : wanted_in_order) {
      if (HasExactly(*wanted)) {
        *real = *wanted;
        return Answer::kFound;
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

// Reading the queue before every lookup would mostly read nothing. The
// kernel signals the process (SIGIO) as it queues each event, before the
// call that made the change returns, so a lookup that follows any change
// it could know of (its own, or one another program made before telling it)
// finds the flag set; without the flag the queue is empty and is not read.
volatile sig_atomic_t g_events_queued = 1;
bool g_signalled = false;  // SIGIO is set up: the flag can be trusted

size_t g_queue_reads = 0;

void OnEventsQueued(int) { g_events_queued = 1; }

// Asks for SIGIO on the queue; without it every lookup reads the queue.
void SignalOnEvents(int fd) {
  struct sigaction sa = {};
  sa.sa_handler = OnEventsQueued;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  g_signalled = sigaction(SIGIO, &sa, nullptr) == 0 && fcntl(fd, F_SETOWN, getpid()) == 0 &&
                fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
  g_events_queued = 1;
}

// Applies every queued event. Any doubt (a read error, a lost event) drops
// all listings, which only costs the scans they saved.
void Drain() {
  State& s = S();
  alignas(struct inotify_event) static char buffer[65536];
  constexpr ssize_t kRoomForOneMore = sizeof(struct inotify_event) + NAME_MAX + 1;
  if (g_signalled && g_events_queued == 0) return;
  // Cleared before the read: an event queued after it sets it again.
  g_events_queued = 0;
  while (s.fd >= 0) {
    ++g_queue_reads;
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
    // A read that left room for another event took the whole queue.
    if (g_signalled && n <= static_cast<ssize_t>(sizeof buffer) - kRoomForOneMore) return;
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
  if (s.fd < 0) {
    s.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.fd < 0) return false;
    SignalOnEvents(s.fd);
  }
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

size_t QueueReads() { return g_queue_reads; }

void Reset() {
  DropAll();
  S().scans.clear();
}

}  // namespace kv::platform::listing
