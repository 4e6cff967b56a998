// The replay keeps, for every file, what the program has written (`cur`) and
// what a power cut is sure to keep (`dur`). Namespace changes apply to both
// at once, since the model persists them in program order; a sync makes
// `dur` catch up with `cur`.
#include "tests/crash/crash_state.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kv::crash {

namespace fs = std::filesystem;

// Turns a recorded trace into the file trees a crash could leave. ReadTrace parses the operations,
// a Replay starts from a snapshot, and AdvanceTo applies operations in trace order up to the crash
// point. Variants then picks fates for the files with unsynced data, and Materialize builds the
// tree for one such choice, which WriteTree puts on disk and Fingerprint hashes. Names and
// descriptors share pointers to one Inode, so a write through one shows through the others, and an
// unlinked file lives on while a descriptor holds it.
struct Replay::Inode {
  std::string cur;  // the bytes the program sees
  std::string dur;  // the bytes that survive any crash
  // Held once rather than per image: Materialize gives a file its latest time and mode even when
  // its data is dropped.
  int64_t mtime = 0;
  unsigned mode = 0644;
};

namespace {

// Works on the text alone, so paths that no longer exist are fine. Snapshot and trace paths must
// both pass through here to match as map keys: "/n/./out/" and "/n/out" both become "/n/out".
std::string Normal(const std::string& path) {
  std::string p = fs::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Empty fields are kept, so "a", tab, tab, "b" gives three fields and an empty line gives one. The
// exact count check in ParseHeader relies on this.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

// How many fields after the header each kind has; 0 for an unknown kind.
size_t FieldCount(char kind) {
  static const std::map<char, size_t> kFields = {
      {'O', 3}, {'W', 3}, {'R', 3}, {'E', 3}, {'T', 2}, {'P', 2}, {'L', 2}, {'A', 2},
      {'U', 1}, {'M', 1}, {'D', 1}, {'S', 1}, {'F', 1}, {'Q', 1}, {'X', 1}, {'Y', 1}};
  auto it = kFields.find(kind);
  return it == kFields.end() ? 0 : it->second;
}

bool ParseHeader(const std::string& line, Op* op) {
  std::vector<std::string> f = Fields(line);
  // The first field is the kind letter, a space and the time, as in "W 1.5", so three characters
  // are the least it can have.
  if (f.empty() || f[0].size() < 3 || f[0][1] != ' ') return false;
  op->kind = f[0][0];
  const size_t want = FieldCount(op->kind);
  // An unknown kind or a wrong number of fields rejects the header, and with it the whole trace.
  if (want == 0 || f.size() != want + 1) return false;
  op->time = std::strtod(f[0].c_str() + 2, nullptr);
  auto num = [](const std::string& s, int base = 10) {
    return std::strtoll(s.c_str(), nullptr, base);
  };
  switch (op->kind) {
    case 'O':
      op->fd = static_cast<int>(num(f[1]));
      op->number = num(f[2]);
      op->path = Normal(f[3]);
      break;
    case 'W':
      op->fd = static_cast<int>(num(f[1]));
      // The third field, the length of the data, is left to ReadTrace, which needs it to read the
      // bytes after the header.
      op->number = num(f[2]);
      break;
    case 'T':
      op->fd = static_cast<int>(num(f[1]));
      op->number = num(f[2]);
      break;
    case 'P':
      op->number = num(f[1]);
      op->path = Normal(f[2]);
      break;
    case 'R':
      op->number = num(f[1]);
      op->path = Normal(f[2]);
      op->path2 = Normal(f[3]);
      break;
    case 'L':
      op->path = Normal(f[1]);
      op->path2 = Normal(f[2]);
      break;
    case 'A':
      // The mode is written in octal: "644" is read as 420, which is 0644.
      op->number = num(f[1], 8);
      op->path = Normal(f[2]);
      break;
    case 'E':
      op->fd = static_cast<int>(num(f[1]));
      op->number = num(f[2]);
      // The path may be empty here, since Apply finds the file by descriptor when fd is not
      // negative.
      if (!f[3].empty()) op->path = Normal(f[3]);
      break;
    case 'U':
    case 'M':
    case 'D':
      op->path = Normal(f[1]);
      break;
    case 'S':
    case 'F':
    case 'Q':
    case 'X':
      op->fd = static_cast<int>(num(f[1]));
      break;
    default:
      break;
  }
  return true;
}

// Gives whole seconds, the unit of every mtime in the model; WriteTree does the reverse
// conversion.
int64_t ToTimeT(fs::file_time_type t) {
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// The bytes of a file whose unsynced pages from `boundary` on were lost.
std::string CutImage(const std::string& cur, const std::string& dur, int64_t boundary) {
  // The boundary must not exceed the size of cur, or substr throws. Where dur reaches past the
  // boundary its old tail stays; otherwise the file ends at the boundary. With 9096 new bytes, an
  // empty dur and a boundary of 4096, the first 4096 bytes remain.
  std::string out = cur.substr(0, static_cast<size_t>(boundary));
  if (static_cast<int64_t>(dur.size()) > boundary) out += dur.substr(static_cast<size_t>(boundary));
  return out;
}

// The page boundaries worth cutting at: the first after the first changed
// byte, and the last before the end.
std::vector<int64_t> CutPoints(const std::string& cur, const std::string& dur) {
  size_t diff = 0;
  while (diff < cur.size() && diff < dur.size() && cur[diff] == dur[diff]) ++diff;
  const int64_t size = static_cast<int64_t>(cur.size());
  std::vector<int64_t> points;
  // With 9096 bytes in cur and dur empty, diff is 0 and the candidates are 4096 and 9095 / 4096 *
  // 4096 = 8192. Using size - 1 keeps the last candidate below the end when the size is an exact
  // multiple: 8192 bytes give 4096, not 8192.
  for (int64_t b :
       {(static_cast<int64_t>(diff) / kPage + 1) * kPage, ((size - 1) / kPage) * kPage}) {
    // Short files and empty ones yield nothing here, and a boundary that is both first and last is
    // taken once.
    if (b > static_cast<int64_t>(diff) && b < size &&
        std::find(points.begin(), points.end(), b) == points.end()) {
      const std::string image = CutImage(cur, dur, b);
      // An image equal to cur or dur would repeat the state in which this file is kept or dropped.
      if (image != cur && image != dur) points.push_back(b);
    }
  }
  return points;
}

}  // namespace

// When this returns false, *ops may already hold the operations read before the bad one.
bool ReadTrace(const std::string& file, std::vector<Op>* ops) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    Op op;
    if (!ParseHeader(line, &op)) return false;
    if (op.kind == 'W') {
      const int64_t length = std::strtoll(Fields(line)[3].c_str(), nullptr, 10);
      op.data.resize(static_cast<size_t>(length));
      // The data is raw and may itself contain newlines, so it is read by count. The newline after
      // it must be consumed too, or the next getline would return an empty header.
      if (!in.read(op.data.data(), length) || in.get() != '\n') return false;
    }
    ops->push_back(std::move(op));
  }
  return true;
}

TreeImage TakeSnapshot(const std::string& root) {
  TreeImage image;
  const std::string top = Normal(root);
  // The iterator does not yield the root itself, so it is added by hand.
  image.dirs.insert(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string path = Normal(e.path().string());
    if (e.is_directory()) {
      image.dirs.insert(path);
      continue;
    }
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    FileImage f;
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    f.mtime = ToTimeT(e.last_write_time());
    f.mode = static_cast<unsigned>(e.status().permissions()) & 07777;
    image.files[path] = std::move(f);
  }
  return image;
}

// Only the removal uses `root`; directories and files go to the absolute paths in the image, so
// the image has to come from the same root.
bool WriteTree(const std::string& root, const TreeImage& image) {
  std::error_code ec;
  fs::remove_all(Normal(root), ec);
  for (const std::string& d : image.dirs) {
    fs::create_directories(d, ec);
    if (ec) return false;
  }
  for (const auto& [path, f] : image.files) {
    fs::create_directories(fs::path(path).parent_path(), ec);
    {
      // The inner block closes the stream before the time is set; a later flush would change the
      // modification time again.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
      if (!out) return false;
    }
    fs::permissions(path, static_cast<fs::perms>(f.mode), ec);
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(f.mtime)),
        ec);
  }
  return true;
}

// The map and the set iterate in sorted order, so equal trees give equal values however they were
// built.
uint64_t Fingerprint(const TreeImage& image) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    // Marks the end of each string, so that "ab" then "c" feeds different bytes from "a" then
    // "bc".
    h = (h ^ 0xFF) * 1099511628211ULL;
  };
  for (const std::string& d : image.dirs) mix("d" + d);
  for (const auto& [path, f] : image.files) {
    mix("f" + path);
    mix(f.bytes);
    mix(std::to_string(f.mtime) + " " + std::to_string(f.mode));
  }
  return h;
}

// Only the pointer to the operations is kept, so the vector must outlive the Replay.
Replay::Replay(const TreeImage& before, const std::vector<Op>* ops)
    : ops_(ops), dirs_(before.dirs) {
  for (const auto& [path, f] : before.files) {
    auto inode = std::make_shared<Inode>();
    // Whatever the snapshot holds counts as durable from the start.
    inode->cur = inode->dur = f.bytes;
    inode->mtime = f.mtime;
    inode->mode = f.mode;
    files_[path] = inode;
  }
}

Replay::~Replay() = default;

std::shared_ptr<Replay::Inode> Replay::FileAt(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

// Each operation is applied once, since position_ only grows. An `end` behind it does nothing, and
// one past the trace stops at the last operation.
void Replay::AdvanceTo(size_t end) {
  for (; position_ < end && position_ < ops_->size(); ++position_) Apply((*ops_)[position_]);
}

void Replay::Apply(const Op& op) {
  const int64_t when = static_cast<int64_t>(op.time);
  // Null for a descriptor not tied to a tracked file; the cases below then skip the operation.
  auto by_fd = [this](int fd) {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second;
  };
  switch (op.kind) {
    case 'O': {
      if (dirs_.count(op.path) != 0) {
        // The number may have belonged to a file before; forgetting it keeps later operations on
        // the directory from reaching that file.
        fds_.erase(op.fd);
        break;
      }
      auto inode = FileAt(op.path);
      if (!inode && (op.number & O_CREAT) != 0) {
        inode = std::make_shared<Inode>();
        inode->mtime = when;
        files_[op.path] = inode;
      } else if (inode && (op.number & O_TRUNC) != 0 && !inode->cur.empty()) {
        inode->cur.clear();
        // Clearing both images means the old bytes cannot return: "old" opened with O_TRUNC and
        // then given "x" can end as "x" or empty.
        inode->dur.clear();
        inode->mtime = when;
      }
      if (inode) {
        fds_[op.fd] = inode;
      } else {
        fds_.erase(op.fd);
      }
      break;
    }
    case 'X':
      fds_.erase(op.fd);
      break;
    case 'W':
      if (auto inode = by_fd(op.fd)) {
        const size_t at = static_cast<size_t>(op.number);
        // A write past the end fills the gap with zeros: two bytes at offset 5 of a 3-byte file
        // make it 7 long, with bytes 3 and 4 zero.
        if (inode->cur.size() < at + op.data.size()) inode->cur.resize(at + op.data.size(), '\0');
        inode->cur.replace(at, op.data.size(), op.data);
        inode->mtime = when;
      }
      break;
    case 'T':
    case 'P':
      if (auto inode = op.kind == 'T' ? by_fd(op.fd) : FileAt(op.path)) {
        // A change of size is metadata: it persists in order, for the
        // durable image too.
        const size_t size = static_cast<size_t>(op.number);
        // With cur "abcdef" and dur "abc", a truncate to 5 leaves "abcde" in cur and "abc" plus
        // two zero bytes in dur.
        inode->cur.resize(size, '\0');
        inode->dur.resize(size, '\0');
        inode->mtime = when;
      }
      break;
    case 'S':
      if (auto inode = by_fd(op.fd)) inode->dur = inode->cur;
      break;
    case 'F':
    case 'Y':
      for (auto& [path, inode] : files_) inode->dur = inode->cur;
      // Files that were unlinked while open are no longer in files_, so they are reached through
      // their descriptors.
      for (auto& [fd, inode] : fds_) inode->dur = inode->cur;
      break;
    case 'R': {
      if (dirs_.count(op.path) != 0) {
        std::map<std::string, std::shared_ptr<Inode>> moved;
        const std::string prefix = op.path + "/";
        for (auto it = files_.begin(); it != files_.end();) {
          // The slash in the prefix makes "/n/a/" match "/n/a/x" but not "/n/ab".
          if (it->first.compare(0, prefix.size(), prefix) == 0) {
            // Renaming "/n/a" to "/n/b" turns "/n/a/x" into "/n/b/x". The entries wait in a
            // separate map so that the loop cannot meet them again.
            moved[op.path2 + it->first.substr(op.path.size())] = it->second;
            it = files_.erase(it);
          } else {
            ++it;
          }
        }
        files_.insert(moved.begin(), moved.end());
        std::set<std::string> dirs;
        for (const std::string& d : dirs_) {
          dirs.insert(d == op.path || d.compare(0, prefix.size(), prefix) == 0
                          ? op.path2 + d.substr(op.path.size())
                          : d);
        }
        dirs_ = dirs;
        break;
      }
      auto inode = FileAt(op.path);
      if (!inode) break;
      // Renaming over a file makes the renamed file's data durable first.
      if (FileAt(op.path2) && op.path2 != op.path) inode->dur = inode->cur;
      // Erasing before inserting matters when both paths are equal: the other order would delete
      // the file.
      files_.erase(op.path);
      files_[op.path2] = inode;
      break;
    }
    case 'L':
      if (auto inode = FileAt(op.path)) files_[op.path2] = inode;
      break;
    case 'U':
      // Only this name goes; other links and open descriptors still hold the inode.
      files_.erase(op.path);
      break;
    case 'M':
      dirs_.insert(op.path);
      break;
    case 'D':
      dirs_.erase(op.path);
      break;
    case 'E':
      if (auto inode = op.fd >= 0 ? by_fd(op.fd) : FileAt(op.path)) inode->mtime = op.number;
      break;
    case 'A':
      if (auto inode = FileAt(op.path)) inode->mode = static_cast<unsigned>(op.number);
      break;
    default:
      break;
  }
}

std::vector<std::string> Replay::UnsyncedFiles() const {
  std::vector<std::string> out;
  std::set<const Inode*> seen;
  for (const auto& [path, inode] : files_) {
    // A file with several names is listed once, under the first in path order.
    if (inode->cur != inode->dur && seen.insert(inode.get()).second) out.push_back(path);
  }
  return out;
}

std::vector<Variant> Replay::Variants() const {
  const std::vector<std::string> unsynced = UnsyncedFiles();
  std::vector<Variant> out;
  out.push_back({"all kept", {}, {}});
  if (unsynced.empty()) return out;
  Variant all_lost{"all unsynced data lost", {}, {}};
  for (const std::string& p : unsynced) all_lost.fate[p] = Fate::kDropped;
  out.push_back(all_lost);
  for (const std::string& p : unsynced) {
    // With one unsynced file this would repeat "all unsynced data lost". Likewise, with two files,
    // keeping only one equals losing the other, hence the limit of 2 below. Three files give 2 + 3
    // + 3 = 8 variants before cuts.
    if (unsynced.size() > 1) out.push_back({"lost " + p, {{p, Fate::kDropped}}, {}});
    if (unsynced.size() > 2) {
      Variant only = all_lost;
      only.name = "only " + p + " kept";
      only.fate.erase(p);
      out.push_back(only);
    }
    const auto& inode = files_.at(p);
    for (int64_t b : CutPoints(inode->cur, inode->dur)) {
      out.push_back({"cut " + p + " at " + std::to_string(b), {{p, Fate::kCut}}, {{p, b}}});
    }
  }
  return out;
}

TreeImage Replay::Materialize(const Variant& variant) const {
  // Keyed by inode rather than path, so that all names of a linked file get the same bytes
  // although the variant names just one.
  std::map<const Inode*, std::pair<Fate, int64_t>> fates;
  for (const auto& [path, fate] : variant.fate) {
    auto inode = FileAt(path);
    if (!inode) continue;
    auto cut = variant.cut.find(path);
    fates[inode.get()] = {fate, cut == variant.cut.end() ? 0 : cut->second};
  }
  TreeImage image;
  image.dirs = dirs_;
  for (const auto& [path, inode] : files_) {
    FileImage f;
    f.mtime = inode->mtime;
    f.mode = inode->mode;
    auto it = fates.find(inode.get());
    const Fate fate = it == fates.end() ? Fate::kKept : it->second.first;
    f.bytes = fate == Fate::kKept      ? inode->cur
              : fate == Fate::kDropped ? inode->dur
                                       : CutImage(inode->cur, inode->dur, it->second.second);
    image.files[path] = std::move(f);
  }
  return image;
}

}  // namespace kv::crash
