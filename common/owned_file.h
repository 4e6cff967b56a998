// Files that mark a program's hold on something shared: busy flags, task
// semaphores, run journals. Ours carry a line "pid <n> <program>" and stay
// open for as long as they are in use, with an exclusive lock on one byte far
// beyond their data, so that a file of ours whose process is gone can be
// told from one still in use (a kill leaves the file, but the lock dies with
// the process). The lock is the authority: a file of ours whose lock is free
// is dead even when its process id now belongs to another process. A file
// gets its size before its content, so one whose content a power cut lost
// (zero bytes only) is still known as ours. Files other programs made carry
// no such line and are honoured as they are.
#ifndef KV_COMMON_OWNED_FILE_H_
#define KV_COMMON_OWNED_FILE_H_

#include <cstdint>
#include <string>

#include "common/platform/platform.h"

namespace kv {

// The line that marks a file as ours: "pid <n> <program>" and CR LF.
std::string OwnerLine(const std::string& program);

// Parses an owner line out of a file's `content`; false when there is none.
bool ParseOwnerLine(const std::string& content, int32_t* pid);

// A file of ours held open with its owner lock.
class OwnedFile {
 public:
  OwnedFile() = default;
  ~OwnedFile();  // closes, which releases the lock; the file stays
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  // Creates `path` (a leftover nobody holds is emptied first), takes the
  // owner lock and writes `content`. Returns 0, 33 when another program
  // holds the file's lock (the file is left untouched), 32 when the name
  // keeps changing under us, or the DOS error; on error nothing is held and
  // a file we made is removed. Only the holder of a file's lock may rename
  // or remove it: programs that share a temporary name rely on that.
  uint16_t Create(const std::string& path, const std::string& content);
  // Opens an existing file of ours whose owner is gone and takes its lock
  // (for recovering what it left); 0, or 32 when its lock is held.
  uint16_t Adopt(const std::string& path);

  bool Held() const { return handle_ != platform::kNoFile; }
  platform::FileHandle Handle() const { return handle_; }
  const std::string& Path() const { return path_; }
  // The file keeps its name (a rename moves it, the lock goes along).
  void SetPath(const std::string& path) { path_ = path; }

  // Deletes the file, then releases the lock: nobody can find it unlocked
  // while it exists. 0 or the DOS error of the delete.
  uint16_t Remove();
  // Releases the lock and keeps the file.
  void Release();

 private:
  platform::FileHandle handle_ = platform::kNoFile;
  std::string path_;
};

// What a probe of an existing file found.
enum class OwnerState {
  kMissing,  // no such file
  kForeign,  // not ours (no owner line), or unreadable: honour it
  kLive,     // ours, and its owner lock is held (without locks: its process
             // exists, or its lost content may be from this boot)
  kDead,     // ours, and its lock free (without locks: its process gone, or
             // its lost content older than the boot)
};

// Looks at `path`; for a file of ours stores its process id (0 when its
// content was lost). `empty_is_ours` counts a file of no bytes as ours,
// for names only our programs make.
OwnerState ProbeOwner(const std::string& path, int32_t* pid, bool empty_is_ours = false);

// Removes `path` when it is a file of ours whose owner is gone, checking
// under the file's own lock so that two programs cannot both remove it (and
// one of them a newer file of the same name). True when it was removed;
// *pid is then the dead owner's (0 when the file's content was lost).
bool RemoveIfDead(const std::string& path, int32_t* pid, bool empty_is_ours = false);

}  // namespace kv

#endif  // KV_COMMON_OWNED_FILE_H_
