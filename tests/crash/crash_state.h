// The replayer of the crash-state checker: reads a trace written by the
// recorder (trace_shim.c), replays it over a snapshot of the node taken
// before the run, and builds the states a power cut could leave at any
// point of the trace under the persistence model of README.md.
#ifndef KV_TESTS_CRASH_CRASH_STATE_H_
#define KV_TESTS_CRASH_CRASH_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kv::crash {

// One recorded operation; which fields mean something depends on `kind`
// (the letters of trace_shim.c).
struct Op {
  char kind = 0;
  double time = 0;  // when it happened, seconds
  int fd = -1;
  int64_t number = 0;  // open flags, write offset, truncate size, rename flags, mtime, mode
  std::string path;
  std::string path2;  // rename and link target
  std::string data;   // the bytes of a write
};

// Reads the trace file into *ops; false when it is malformed.
bool ReadTrace(const std::string& file, std::vector<Op>* ops);

// One regular file as a crash would leave it.
struct FileImage {
  std::string bytes;
  int64_t mtime = 0;
  unsigned mode = 0644;
};

// A whole tree: files and directories by absolute path.
struct TreeImage {
  std::map<std::string, FileImage> files;
  std::set<std::string> dirs;
};

// Reads the tree under `root` (its files, directories, times and modes).
TreeImage TakeSnapshot(const std::string& root);

// Replaces the tree under `root` with `image`.
bool WriteTree(const std::string& root, const TreeImage& image);

// A fingerprint of a tree's contents, to try each distinct state once.
uint64_t Fingerprint(const TreeImage& image);

// What a crash does to the unsynced data of one file.
enum class Fate { kKept, kDropped, kCut };

// The states of one crash point: one choice per file with unsynced data.
struct Variant {
  std::string name;                    // for failure messages: "all kept", "dropped out/x.cut"
  std::map<std::string, Fate> fate;    // by path; files not named are kept
  std::map<std::string, int64_t> cut;  // the page boundary of a kCut
};

class Replay {
 public:
  Replay(const TreeImage& before, const std::vector<Op>* ops);
  ~Replay();

  // Applies the operations up to (not including) op `end`; `end` never
  // goes back.
  void AdvanceTo(size_t end);
  size_t Position() const { return position_; }

  // The files whose data is not durable at this point, by path.
  std::vector<std::string> UnsyncedFiles() const;

  // The bounded set of crash states at this point: all kept, all dropped,
  // each unsynced file alone dropped, alone kept, and alone cut at the
  // first and the last page boundary its unsynced data crosses.
  std::vector<Variant> Variants() const;

  // The tree a crash here leaves under `variant`.
  TreeImage Materialize(const Variant& variant) const;

 private:
  struct Inode;
  void Apply(const Op& op);
  std::shared_ptr<Inode> FileAt(const std::string& path) const;

  const std::vector<Op>* ops_;
  size_t position_ = 0;
  std::map<std::string, std::shared_ptr<Inode>> files_;
  std::set<std::string> dirs_;
  std::map<int, std::shared_ptr<Inode>> fds_;
};

// The page size of the model.
constexpr int64_t kPage = 4096;

}  // namespace kv::crash

#endif  // KV_TESTS_CRASH_CRASH_STATE_H_
