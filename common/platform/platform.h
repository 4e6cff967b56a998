// The DOS services of the korvane programs, provided on POSIX. Every file,
// directory, clock and process call of the three programs goes through this
// header, and nothing above it includes an operating-system header. It
// speaks DOS to its callers: DOS error codes, DOS open modes with sharing,
// attribute masks, 8.3 wildcards and packed date-time stamps. Path names
// take "\" as "/", and every component of a path is looked up without
// regard to case, so files written by DOS-era tools in upper case and by Unix
// tools in lower case are found alike.
#ifndef KV_COMMON_PLATFORM_PLATFORM_H_
#define KV_COMMON_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv::platform {

// ---------------------------------------------------------------------------
// DOS error codes. Every call answers 0 on success or one of these.
// ---------------------------------------------------------------------------
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosInvalidFunction = 1;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosOutOfMemory = 8;
inline constexpr uint16_t kDosInvalidAccess = 12;
inline constexpr uint16_t kDosInvalidData = 13;
inline constexpr uint16_t kDosNotSameDevice = 17;
inline constexpr uint16_t kDosNoMoreFiles = 18;
inline constexpr uint16_t kDosWriteProtected = 19;
inline constexpr uint16_t kDosReadFault = 30;
inline constexpr uint16_t kDosGeneralFailure = 31;
inline constexpr uint16_t kDosSharingViolation = 32;
inline constexpr uint16_t kDosLockViolation = 33;
inline constexpr uint16_t kDosDiskFull = 39;
inline constexpr uint16_t kDosFileExists = 80;
inline constexpr uint16_t kDosCannotMake = 82;
inline constexpr uint16_t kDosInvalidParameter = 87;
inline constexpr uint16_t kDosNameTooLong = 206;

// Translates an errno value into the DOS code above. The one place where
// errno meets DOS codes.
uint16_t DosErrorFromErrno(int error_number);

// The system's text for a failure that answered `code` (strerror): of the
// errno behind the last failing call when that gave this code, else of the
// errno that usually stands for it ("No space left on device" for 39).
std::string ErrorText(uint16_t code);

// ---------------------------------------------------------------------------
// Open modes: access in the low bits, sharing in bits 4 to 6, as DOS
// function 3Dh takes them.
// ---------------------------------------------------------------------------
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompat = 0x00;  // treated as deny none
inline constexpr uint8_t kDenyAll = 0x10;
inline constexpr uint8_t kDenyWrite = 0x20;
inline constexpr uint8_t kDenyRead = 0x30;
inline constexpr uint8_t kDenyNone = 0x40;

inline constexpr uint8_t kModeReadDenyWrite = 0x20;       // default for reading
inline constexpr uint8_t kModeReadDenyNone = 0x40;        // ReadBlockAt, copy source
inline constexpr uint8_t kModeReadWriteDenyNone = 0x42;   // WriteBlockAt, JAM last-read
inline constexpr uint8_t kModeReadWriteDenyWrite = 0x22;  // JAM files, open *.MSG, logs
inline constexpr uint8_t kModeReadWriteDenyAll = 0x12;    // new *.MSG, packets
// Added to a mode (in the bit DOS reserves): every write goes to the end of
// the file, wherever another writer has moved it meanwhile (logs).
inline constexpr uint8_t kAppendWrites = 0x08;

// ---------------------------------------------------------------------------
// File attributes, as in a DOS directory entry and a search mask.
// ---------------------------------------------------------------------------
inline constexpr uint8_t kAttrReadOnly = 0x01;   // owner may not write
inline constexpr uint8_t kAttrHidden = 0x02;     // name begins with "."
inline constexpr uint8_t kAttrSystem = 0x04;     // never set on Linux
inline constexpr uint8_t kAttrVolume = 0x08;     // never set on Linux
inline constexpr uint8_t kAttrDirectory = 0x10;  // a directory
inline constexpr uint8_t kAttrArchive = 0x20;    // every regular file
inline constexpr uint8_t kAttrAll = 0x3F;

// An open file. Negative means "no file".
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// Returns `path` with every "\" replaced by "/".
std::string SlashPath(const std::string& path);

// Resolves `path` against the existing directory entries without regard to
// case: each component is tried as given, then all lower case, then all
// upper case, and only then by a scan of its directory. On success stores
// the name as it is on disk in *real and returns 0. When only the last
// component is missing, stores the resolved directory followed by the last
// component as given in *real and returns 2 (so a caller may create it);
// when a directory on the way is missing returns 3 and stores the path as
// given (with "/") in *real.
uint16_t ResolvePath(const std::string& path, std::string* real);

// ---------------------------------------------------------------------------
// Files. A handle belongs to the caller until Close. None of these calls
// waits for another process: a refused open answers 32 at once, and the
// retries are the caller's (files.h).
// ---------------------------------------------------------------------------

// Opens the existing file `path` with DOS open mode `mode` (access and
// sharing). On success stores the handle in *handle and returns 0. On
// failure stores kNoFile and returns 2 (no such file), 3 (no such
// directory), 5 (access denied, or a directory), 32 (another open's sharing
// mode refuses this one, or this one's refuses an existing open).
uint16_t Open(const std::string& path, uint8_t mode, FileHandle* handle);

// Creates `path` empty (truncating an existing file found in any case) and
// opens it for reading and writing with the sharing bits of `mode`
// (DOS function 3Ch plus sharing). A new file gets the name as spelled.
// Contract as Open; truncating a file another open denies writing answers 32.
uint16_t Create(const std::string& path, uint8_t mode, FileHandle* handle);

// Like Create, but fails with 80 when the file exists in any case (DOS
// function 5Bh).
uint16_t CreateNew(const std::string& path, uint8_t mode, FileHandle* handle);

// Creates a new empty file with a unique eight-hex-digit name in directory
// `dir` (DOS function 5Ah), opened read/write with the sharing of `mode`. On
// success stores the handle and the file's full path (dir + "/" + name) and
// returns 0; on failure stores kNoFile and returns the DOS error.
uint16_t CreateUnique(const std::string& dir, uint8_t mode, FileHandle* handle, std::string* path);

// Closes the handle; its sharing reservations and region locks go with it.
uint16_t Close(FileHandle handle);

// Reads up to `count` bytes at the current position. Stores the number of
// bytes read in *got (0 at end of file) and returns 0, or the DOS error.
// Loops on EINTR.
uint16_t Read(FileHandle handle, void* buffer, size_t count, size_t* got);

// As Read, at `offset`, leaving the position where it was.
uint16_t ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count, size_t* got);

// Writes `count` bytes at the current position. Stores the number written in
// *put. A short write (disk full) returns 39. Loops on EINTR.
uint16_t Write(FileHandle handle, const void* buffer, size_t count, size_t* put);

// Moves the position. `origin` is 0 start, 1 current, 2 end (DOS function
// 42h). Stores the new position in *position (may be nullptr).
uint16_t Seek(FileHandle handle, int64_t offset, int origin, int64_t* position);

// Stores the file's size in *size.
uint16_t FileSize(FileHandle handle, int64_t* size);

// Writes `count` bytes at `offset` without moving the position (one pwrite;
// a short write is 39). For small records rewritten in place.
uint16_t WriteAt(FileHandle handle, int64_t offset, const void* buffer, size_t count);

// Sets the file's size to `size` (DOS writes of 0 bytes), cutting or
// extending with zero bytes.
uint16_t Truncate(FileHandle handle, int64_t size);

// Makes the file's data durable (fsync). Our writes are never buffered in
// the process, so other processes see them without this.
uint16_t Commit(FileHandle handle);

// Durability for the commit protocol: a power cut keeps only what reached
// the disk, and ext4 writes file data back after the metadata and in any
// order. CommitData makes a file's data durable (fdatasync: the size too,
// but not the stamp); CommitDirectory makes the names created, renamed or
// deleted in a directory durable; CommitFileSystem makes everything written
// on the file system that holds `path` durable (syncfs), one call for a
// whole batch. While durable writes are off (a RAM disk, a test node) all
// three, and Commit, return at once with success.
uint16_t CommitData(FileHandle handle);
uint16_t CommitDirectory(const std::string& path);
uint16_t CommitFileSystem(const std::string& path);
void SetDurableWrites(bool on);
bool DurableWrites();

// Region locks (DOS function 5Ch) are Linux open-file-description locks on
// the bytes [offset, offset + length): exclusive where the handle may write,
// shared on a read-only handle. They do not wait: a region held by another
// open answers 33. Unlock of a region not locked answers 33 too.
uint16_t LockRegion(FileHandle handle, uint32_t offset, uint32_t length);
uint16_t UnlockRegion(FileHandle handle, uint32_t offset, uint32_t length);

// True when `path` names the very file open in `handle` (same device and
// inode), so that a file checked through a handle is the one deleted by name.
bool SameFile(FileHandle handle, const std::string& path);

// DOS packed date-time (local time, two-second steps) of an open file's
// modification time, and setting it.
uint16_t GetFileStamp(FileHandle handle, uint32_t* stamp);
uint16_t SetFileStamp(FileHandle handle, uint32_t stamp);

// ---------------------------------------------------------------------------
// Names and directories. All resolve their paths without regard to case.
// ---------------------------------------------------------------------------

// Deletes a file (not a directory). 2/3 when missing, 5 when read-only (DOS
// refuses to delete a read-only file) or a directory, 32 while another open
// denies writing to it.
uint16_t Delete(const std::string& path);

// Deletes the file `path` that the caller holds open for writing with a
// sharing mode that denies writing: its own claim keeps every other open
// away, so nothing is probed before the name goes, and the file is never
// found unclaimed while it exists. `path` is the name as it is on disk.
// 2 when it is gone.
uint16_t DeleteClaimed(const std::string& path);

// Renames `from` to `to`, failing with 5 when `to` exists in any case (DOS
// semantics, on which busy flags and message numbering rely). The new name
// is spelled as given; its directory is resolved.
uint16_t Rename(const std::string& from, const std::string& to);

// Makes one directory; 5 when it exists, 3 when its parent is missing.
uint16_t MakeDirectory(const std::string& path);

// Removes one empty directory; 5 when not empty or not a directory.
uint16_t RemoveDirectory(const std::string& path);

// DOS packed date-time by name; and setting it.
uint16_t GetFileStampByPath(const std::string& path, uint32_t* stamp);
// The stamp of `path` packed in the zone `tz` (a TZ value; empty: the
// system's default zone) instead of the process's own. Two programs that
// compare stored stamps must pack them in one zone, whatever zone each of
// them runs its clock in.
uint16_t GetFileStampInZone(const std::string& path, const std::string& tz, uint32_t* stamp);
uint16_t SetFileStampByPath(const std::string& path, uint32_t stamp);

// Sets or clears the read-only attribute (the owner's write permission).
uint16_t SetReadOnly(const std::string& path, bool read_only);

// One entry found by a directory search.
struct DirEntry {
  std::string name;    // the name as it is on disk, without directory
  uint8_t attributes;  // kAttr* bits
  int64_t size;        // bytes; 0 for a directory
  uint32_t stamp;      // DOS packed modification date-time
};

// Looks up the single entry `path` (no wildcards), resolved without regard
// to case. On success stores it in *entry (attributes as a search reports
// them) and returns 0; returns 2 or 3 when missing.
uint16_t GetEntry(const std::string& path, DirEntry* entry);

// True when `name` matches the DOS wildcard `pattern` under 8.3 rules,
// without regard to case: name and pattern split at their last "." into a
// base and an extension, matched separately; "*" matches the rest of its
// part, "?" one character or the end of the part; a pattern without "."
// matches only names without an extension, except "*" alone, which matches
// every name.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// A directory search (DOS functions 4Eh/4Fh) as an iterator: it reads the
// directory entry by entry and never holds it whole. "." and ".." are never
// returned. The attribute mask filters as DOS does: plain files always;
// hidden, system and directory entries only when their bit is in the mask.
class DirSearch final {
 public:
  DirSearch();
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Starts a search for `pattern`: a directory part (resolved without regard
  // to case; empty means the current directory) and a wildcard as its last
  // component. On success stores the first match in *entry and returns 0.
  // Returns 18 when nothing matches, 3 when the directory does not exist.
  uint16_t First(const std::string& pattern, uint8_t attributes, DirEntry* entry);

  // Stores the next match in *entry and returns 0, or returns 18 at the end.
  uint16_t Next(DirEntry* entry);

  // Names `keep` refuses are passed over before they are looked at, which
  // spares a lookup for each in a large directory. Set before First.
  void KeepNames(std::function<bool(const std::string& name)> keep);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Clock, environment, process
// ---------------------------------------------------------------------------

// The local clock of the operating system, broken down.
struct LocalClock {
  uint16_t year;        // e.g. 1999
  uint16_t month;       // 1 to 12
  uint16_t day;         // 1 to 31
  uint16_t hour;        // 0 to 23
  uint16_t minute;      // 0 to 59
  uint16_t second;      // 0 to 59
  uint16_t hundredths;  // 0 to 99
  uint16_t weekday;     // 0 = Sunday
};

// Reads the local clock (localtime_r of now).
LocalClock ReadLocalClock();

// Seconds since 1970-01-01 00:00:00 UTC, now.
int64_t UnixNow();

// Milliseconds of a clock that only goes forward (CLOCK_MONOTONIC), for
// measuring how long something took; its zero is arbitrary.
int64_t MonotonicMs();

// Lets the process hold up to `wanted` open files at once, as far as the
// system allows (DOS's FILES=). Returns how many it may hold now.
int RaiseOpenFileLimit(int wanted);

// The operating system's zone at UTC time `unix_time`: stores the offset in
// seconds EAST of Greenwich (UTC + offset = local), the zone's name and
// whether daylight-saving time is in force.
void ZoneAt(int64_t unix_time, int32_t* offset_east, std::string* name, bool* daylight);

// True when the system's zone database knows the TZ value `tz`, a zone
// name (optionally after ":") or the path of a zone file: "UTC", "GMT", or
// a file in $TZDIR (else /usr/share/zoneinfo) that begins with "TZif".
bool SystemZoneKnown(const std::string& tz);

// Makes `tz` the zone of this process's local clock and of ZoneAt; ""
// gives the system's own zone (TZ unset).
void UseZone(const std::string& tz);

// Sleeps `ms` milliseconds.
void SleepMs(uint32_t ms);

// Stores the value of environment variable `name` in *value and returns
// true; false (and "" stored) when it is unset.
bool GetEnv(const std::string& name, std::string* value);

// The operating system's name and release, as from uname ("Linux 6.1.0-18").
std::string OsDescription();

// The full path of the running executable (/proc/self/exe); "" if unknown.
std::string ExecutablePath();

// The current directory as an absolute path without a trailing "/" (except
// for "/" itself); "." when the system cannot tell.
std::string CurrentDirectory();

// The process id.
int32_t ProcessId();

// True when a process with id `pid` exists (it may belong to another user).
bool ProcessExists(int32_t pid);

// True when the open file was last modified before the system booted (the
// btime of /proc/stat): no process alive can have written it. False when
// either time is unknown.
bool ModifiedBeforeBoot(FileHandle handle);

// True when standard output is a terminal.
bool StdoutIsTerminal();

// From now on everything written to standard output passes through
// `recode` (for the console's character set) on its way to descriptor 1.
// Call before the first output. Returns false when the stream could not be
// replaced; output then goes on unchanged.
bool RecodeStandardOutput(std::string (*recode)(const char* data, size_t size));

// Calls `handler` with the signal number when the process crashes (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL). The handler must not return.
void OnCrashSignal(void (*handler)(int signal_number));

// Makes a write beyond the file size limit (RLIMIT_FSIZE) fail with 39
// instead of ending the process, so the failure is reported like a full disk.
void ReportFileSizeLimitAsError();

// Ends the process at once with `code`, flushing standard output first.
[[noreturn]] void ExitProcess(int code);

// ---------------------------------------------------------------------------
// Fault injection, for tests. A hook returns 0 to let the call go ahead, or
// a DOS code with which the call then fails without touching the file.
// ---------------------------------------------------------------------------
struct FaultHooks {
  std::function<uint16_t(const std::string& path, uint8_t mode)> open;  // Open/Create*
  std::function<uint16_t(FileHandle handle, size_t count)> write;       // Write
  std::function<uint16_t(FileHandle handle, size_t count)> read;        // Read
  std::function<uint16_t(const std::string& from, const std::string& to)> rename;
  std::function<uint16_t(const std::string& path)> remove;           // Delete
  std::function<uint16_t(FileHandle handle, uint32_t offset)> lock;  // LockRegion
};

// Installs `hooks` (copied); nullptr removes them. Not thread-safe: tests
// install hooks around the code under test.
void SetFaultHooks(const FaultHooks* hooks);

}  // namespace kv::platform

#endif  // KV_COMMON_PLATFORM_PLATFORM_H_
