// Owner lines and owner locks. The lock is an open-file-description lock
// (through the platform's region locks), so it belongs to the open file and
// goes away with the process, and a probing open of the same file in this
// process cannot drop it.
#include "common/owned_file.h"

#include <cstdlib>

#include "common/text.h"

namespace kv {
namespace {

// The owner lock: one byte far beyond any data a flag or journal holds.
constexpr uint32_t kOwnerLockOffset = 0x7FFFFFF0u;

constexpr uint8_t kHoldMode = platform::kModeReadWriteDenyNone;

// What an attempt at the owner lock found.
enum class LockProbe {
  kTaken,        // the lock is ours now: nobody holds the file
  kHeld,         // another open holds it: its owner is alive
  kUnsupported,  // the file system has no such locks (some network ones)
};

LockProbe TryLock(platform::FileHandle handle) {
  const uint16_t rc = platform::LockRegion(handle, kOwnerLockOffset, 1);
  if (rc == 0) return LockProbe::kTaken;
  return rc == platform::kDosLockViolation ? LockProbe::kHeld : LockProbe::kUnsupported;
}

// Takes the owner lock: 0, or 33 when another open holds it. Where the file
// system has no such locks the lock counts as taken, and only the process
// id (or the boot time) tells a dead owner.
uint16_t TakeLock(platform::FileHandle handle) {
  return TryLock(handle) == LockProbe::kHeld ? platform::kDosLockViolation : 0;
}

// How a file's content says it is ours.
enum class Claim {
  kNone,         // not ours
  kOwnerLine,    // our owner line
  kLostContent,  // only zero bytes: our size reached the disk, our line did not
  kEmpty,        // no bytes, under a name only we make
};

// Our files get their size before their content (OwnedFile::Create): a
// power cut that loses the unsynced content leaves zero bytes of that
// size, which no program writing text leaves. `empty_is_ours` counts a
// file of no bytes as ours too (a semaphore name only we make).
Claim ClaimOf(const std::string& content, bool empty_is_ours, int32_t* pid) {
  if (ParseOwnerLine(content, pid)) return Claim::kOwnerLine;
  *pid = 0;
  if (content.empty()) return empty_is_ours ? Claim::kEmpty : Claim::kNone;
  return content.find_first_not_of('\0') == std::string::npos ? Claim::kLostContent : Claim::kNone;
}

// Whether the owner of a file of ours is gone. The owner lock is the
// authority: free means dead, whatever process now has the recorded id.
// Without locks the process id decides, and for a file whose line was lost
// only a boot since its last change proves its owner gone. A file of no
// bytes may be one being created right now, before its lock is taken: only
// a boot since proves it dead.
bool OwnerGone(platform::FileHandle handle, Claim claim, int32_t pid) {
  const LockProbe lock = TryLock(handle);
  if (lock == LockProbe::kHeld) return false;
  if (claim == Claim::kEmpty) return platform::ModifiedBeforeBoot(handle);
  if (lock == LockProbe::kTaken) return true;
  return claim == Claim::kOwnerLine ? !platform::ProcessExists(pid)
                                    : platform::ModifiedBeforeBoot(handle);
}

std::string ReadSmall(platform::FileHandle handle) {
  char buffer[512];
  size_t got = 0;
  if (platform::Seek(handle, 0, 0, nullptr) != 0) return "";
  if (platform::Read(handle, buffer, sizeof buffer, &got) != 0) return "";
  return std::string(buffer, got);
}

}  // namespace

std::string OwnerLine(const std::string& program) {
  return "pid " + std::to_string(platform::ProcessId()) + " " + program + "\r\n";
}

bool ParseOwnerLine(const std::string& content, int32_t* pid) {
  for (size_t at = content.find("pid "); at != std::string::npos;
       at = content.find("pid ", at + 1)) {
    if (at != 0 && content[at - 1] != '\n') continue;
    const char* start = content.c_str() + at + 4;
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (end == start || value <= 0 || value > 0x7FFFFFFF || *end != ' ') continue;
    *pid = static_cast<int32_t>(value);
    return true;
  }
  return false;
}

OwnedFile::~OwnedFile() { Release(); }

uint16_t OwnedFile::Create(const std::string& path, const std::string& content) {
  Release();
  platform::FileHandle h = platform::kNoFile;
  bool leftover = false;
  uint16_t rc = platform::kDosFileExists;
  for (int attempt = 0; attempt < 3 && rc == platform::kDosFileExists; ++attempt) {
    leftover = false;
    rc = platform::CreateNew(path, kHoldMode, &h);
    // A leftover another program renames or deletes between the two calls
    // leaves the name free again.
    if (rc == platform::kDosFileExists) {
      rc = platform::Open(path, kHoldMode, &h);
      leftover = rc == 0;
      if (rc == platform::kDosFileNotFound) rc = platform::kDosFileExists;
    }
    if (rc != 0) continue;
    // A leftover is emptied only once its lock is ours: one another program
    // holds stays as it is.
    if (TakeLock(h) != 0) {
      platform::Close(h);
      return platform::kDosLockViolation;
    }
    // Programs share a temporary name, so the file we locked may have been
    // renamed to its flag, released and removed meanwhile: only the file the
    // name still shows is ours to fill (and to rename).
    if (platform::SameFile(h, path)) break;
    platform::Close(h);
    rc = platform::kDosFileExists;
  }
  if (rc == platform::kDosFileExists) return platform::kDosSharingViolation;
  if (rc != 0) return rc;
  // The size goes first, as metadata, so that a power cut that loses the
  // content leaves zero bytes that still say the file is ours (ClaimOf),
  // at no cost of a sync.
  int64_t size = 0;
  if (leftover) rc = platform::FileSize(h, &size);
  if (rc == 0 && (leftover ? size != static_cast<int64_t>(content.size()) : !content.empty())) {
    rc = platform::Truncate(h, static_cast<int64_t>(content.size()));
  }
  size_t put = 0;
  if (rc == 0 && !content.empty()) rc = platform::Write(h, content.data(), content.size(), &put);
  if (rc != 0) {
    // Removed while the lock is ours: by name later it could be another's.
    (void)platform::Delete(path);
    platform::Close(h);
    return rc;
  }
  handle_ = h;
  path_ = path;
  return 0;
}

uint16_t OwnedFile::Adopt(const std::string& path) {
  Release();
  platform::FileHandle h = platform::kNoFile;
  uint16_t rc = platform::Open(path, kHoldMode, &h);
  if (rc != 0) return rc;
  if (TakeLock(h) != 0) {
    platform::Close(h);
    return platform::kDosSharingViolation;
  }
  handle_ = h;
  path_ = path;
  return 0;
}

uint16_t OwnedFile::Remove() {
  if (!Held()) return 0;
  const uint16_t rc = platform::Delete(path_);
  Release();
  return rc;
}

void OwnedFile::Release() {
  if (!Held()) return;
  platform::Close(handle_);
  handle_ = platform::kNoFile;
}

OwnerState ProbeOwner(const std::string& path, int32_t* pid, bool empty_is_ours) {
  platform::FileHandle h = platform::kNoFile;
  uint16_t rc = platform::Open(path, kHoldMode, &h);
  if (rc == platform::kDosFileNotFound || rc == platform::kDosPathNotFound) {
    return OwnerState::kMissing;
  }
  if (rc != 0) return OwnerState::kForeign;
  OwnerState state = OwnerState::kForeign;
  int32_t owner = 0;
  const Claim claim = ClaimOf(ReadSmall(h), empty_is_ours, &owner);
  if (claim != Claim::kNone) {
    state = OwnerGone(h, claim, owner) ? OwnerState::kDead : OwnerState::kLive;
    *pid = owner;
  }
  platform::Close(h);
  return state;
}

bool RemoveIfDead(const std::string& path, int32_t* pid, bool empty_is_ours) {
  platform::FileHandle h = platform::kNoFile;
  if (platform::Open(path, kHoldMode, &h) != 0) return false;
  int32_t owner = 0;
  bool removed = false;
  // Our lock on the dead file keeps a second remover out; the name is
  // checked to still be this file just before it goes.
  const Claim claim = ClaimOf(ReadSmall(h), empty_is_ours, &owner);
  if (claim != Claim::kNone && OwnerGone(h, claim, owner) && platform::SameFile(h, path)) {
    removed = platform::Delete(path) == 0;
    *pid = owner;
  }
  platform::Close(h);
  return removed;
}

}  // namespace kv
