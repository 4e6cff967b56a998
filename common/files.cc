// File helpers over the platform layer: the retrying primitives that wait
// out other programs holding a file, whole-file routines, and BufferedFile.
#include "common/files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/multitask.h"
#include "common/text.h"

namespace kv {
namespace {

// Shared by the whole process. Each retrying primitive overwrites it, with 0 on success too, so
// LastIoError has to be read before the next one runs.
uint16_t g_last_io_error = 0;
uint8_t g_default_mode = platform::kModeReadDenyWrite;
uint32_t g_retry_wait = RetryWait;

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The retry loop of every retrying primitive: the operation runs while it
// fails with a sharing error, at most RetryCount times, RetryWait apart.
template <typename Op>
uint16_t WithRetry(Op op) {
  // Starting from a sharing error lets the loop make its first attempt. The wait follows each
  // attempt that fails this way, the last one included.
  uint16_t rc = platform::kDosAccessDenied;
  for (int attempts = 0; attempts < RetryCount && IsSharingError(rc);) {
    rc = op();
    ++attempts;
    if (IsSharingError(rc)) WaitIdle(g_retry_wait);
  }
  return rc;
}

// Turns a DOS code into the yes or no the primitives answer. Closes, deletes and locks do not pass
// through here; their codes come as return values and leave LastIoError alone.
bool SetLast(uint16_t rc) {
  g_last_io_error = rc;
  return rc == 0;
}

// Finds the entry `name` (or the first match of a wildcard) whose attribute
// bits pass `mask` as a DOS search would.
bool FindEntry(const std::string& name, uint8_t mask, platform::DirEntry* entry) {
  if (name.empty()) return false;
  if (HasWildcard(name)) {
    platform::DirSearch search;
    return search.First(name, mask, entry) == 0;
  }
  if (platform::GetEntry(name, entry) != 0) return false;
  // The read-only and archive bits do not hide an entry; hidden, system and directory do unless
  // `mask` names them. A hidden directory looked up with a mask that allows hidden but not
  // directory keeps one bit and counts as not found.
  uint8_t special = entry->attributes &
                    (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory);
  return (special & ~mask) == 0;
}

}  // namespace

bool IsSharingError(uint16_t code) {
  return code == platform::kDosAccessDenied || code == platform::kDosSharingViolation;
}

uint16_t LastIoError() { return g_last_io_error; }
void SetDefaultOpenMode(uint8_t mode) { g_default_mode = mode; }
uint8_t DefaultOpenMode() { return g_default_mode; }
void SetRetryWaitForTest(uint32_t ms) { g_retry_wait = ms; }

bool AssignName(DosFile* file, const std::string& name) {
  file->name = name;
  file->handle = platform::kNoFile;
  return SetLast(0);
}

bool ResetRetry(DosFile* file, uint8_t mode) {
  return SetLast(WithRetry([&] { return platform::Open(file->name, mode, &file->handle); }));
}

bool ResetRetry(DosFile* file) { return ResetRetry(file, g_default_mode); }

bool RewriteRetry(DosFile* file, uint8_t mode) {
  return SetLast(WithRetry([&] { return platform::Create(file->name, mode, &file->handle); }));
}

bool ReadRetry(DosFile* file, void* buffer, size_t count, size_t* got) {
  return SetLast(WithRetry([&] { return platform::Read(file->handle, buffer, count, got); }));
}

bool WriteRetry(DosFile* file, const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  // Lives outside the lambda so that it survives from one attempt to the next: if 3 of 10 bytes
  // went out before a sharing error, the next attempt sends the 7 bytes from p + 3.
  size_t done = 0;
  // A retried write continues where a partial one stopped.
  return SetLast(WithRetry([&] {
    size_t put = 0;
    uint16_t rc = platform::Write(file->handle, p + done, count - done, &put);
    done += put;
    return rc;
  }));
}

// One attempt without a wait. LastIoError keeps its old value, so a caller learns that the seek
// failed but not why.
bool SeekTo(DosFile* file, int64_t offset) {
  return platform::Seek(file->handle, offset, 0, nullptr) == 0;
}

uint16_t CloseFile(DosFile* file) {
  if (!file->IsOpen()) return 0;
  uint16_t rc = platform::Close(file->handle);
  // Forgotten even when the close fails, so that a second CloseFile does nothing instead of
  // closing the same handle number again.
  file->handle = platform::kNoFile;
  return rc;
}

uint16_t LockRetry(platform::FileHandle handle, uint32_t offset, uint32_t length) {
  // Has its own loop because WithRetry waits out codes 5 and 32, while a region held by another
  // program answers with a lock violation. Other codes end the loop at once.
  uint16_t rc = platform::kDosLockViolation;
  for (int attempts = 0; attempts < RetryCount && rc == platform::kDosLockViolation;) {
    rc = platform::LockRegion(handle, offset, length);
    ++attempts;
    if (rc == platform::kDosLockViolation) WaitIdle(g_retry_wait);
  }
  // A system without region locking answers "invalid function"; that counts as locked, so callers
  // can go on there.
  return rc == platform::kDosInvalidFunction ? 0 : rc;
}

void CommitFile(const DosFile& file) {
  if (file.IsOpen()) (void)platform::Commit(file.handle);
}

uint16_t DeleteFile(const std::string& name) { return platform::Delete(name); }

// Access denied is also the answer for a read-only file, so deleting one uses up the full number
// of attempts before the error comes back.
uint16_t DeleteFileRetry(const std::string& name) {
  return WithRetry([&] { return platform::Delete(name); });
}

// The mask leaves out the system bit, so a plain name with that attribute counts as missing. The
// directory test after the search also covers what a wildcard may find.
bool FileExists(const std::string& name) {
  platform::DirEntry e;
  return FindEntry(name, platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrArchive,
                   &e) &&
         (e.attributes & platform::kAttrDirectory) == 0;
}

bool PathExists(const std::string& path) {
  std::string p = path;
  // A lone "/" is kept: cutting it would leave an empty name, which FindEntry refuses.
  if (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  platform::DirEntry e;
  return FindEntry(p, 0x33, &e);
}

int32_t FileSizeByName(const std::string& name) {
  platform::DirEntry e;
  if (!FindEntry(name, platform::kAttrAll, &e)) return -1;
  // Sizes that do not fit are capped: a file of 3 GB reports 2147483647. Treat that value as "at
  // least", not as the exact size.
  return static_cast<int32_t>(std::min<int64_t>(e.size, 0x7FFFFFFF));
}

uint32_t FileStampByName(const std::string& name) {
  platform::DirEntry e;
  return FindEntry(name, platform::kAttrAll, &e) ? e.stamp : 0;
}

uint32_t FileStampInZone(const std::string& name, const std::string& tz) {
  uint32_t stamp = 0;
  return platform::GetFileStampInZone(name, tz, &stamp) == platform::kDosOk ? stamp : 0;
}

uint16_t ReadBlockAt(const std::string& name, void* buffer, size_t count, int64_t offset,
                     size_t* got) {
  size_t n = 0;
  if (got != nullptr) *got = 0;
  // Tested before the open so that a missing file gets its own code rather than a DOS error.
  if (!FileExists(name)) return kReadBlockMissing;
  DosFile f;
  AssignName(&f, name);
  if (!ResetRetry(&f, platform::kModeReadDenyNone)) return LastIoError();
  uint16_t rc = platform::Seek(f.handle, offset, 0, nullptr);
  // LastIoError is read only after ReadRetry itself failed; the seek does not set it.
  if (rc == 0 && !ReadRetry(&f, buffer, count, &n)) rc = LastIoError();
  uint16_t close_rc = CloseFile(&f);
  if (got != nullptr) *got = n;
  // The earliest failure wins; the close error is reported when the steps before it went well.
  return rc != 0 ? rc : close_rc;
}

namespace {

// Opens `name` read/write deny none, creating it empty when missing.
uint16_t OpenOrCreate(const std::string& name, DosFile* f) {
  AssignName(f, name);
  // RewriteRetry truncates, so it must run for a missing file only; an existing one is opened in
  // place and keeps its contents.
  bool ok = FileExists(name) ? ResetRetry(f, platform::kModeReadWriteDenyNone)
                             : RewriteRetry(f, platform::kModeReadWriteDenyNone);
  return ok ? 0 : LastIoError();
}

}  // namespace

uint16_t WriteBlockAt(const std::string& name, const void* buffer, size_t count, int64_t offset) {
  DosFile f;
  if (uint16_t rc = OpenOrCreate(name, &f); rc != 0) return rc;
  uint16_t rc = platform::Seek(f.handle, offset, 0, nullptr);
  // With a count of 0 the file is still created when missing, but nothing is written and `buffer`
  // may be null. A file of 100 bytes keeps its 100.
  if (rc == 0 && count != 0 && !WriteRetry(&f, buffer, count)) rc = LastIoError();
  uint16_t close_rc = CloseFile(&f);
  return rc != 0 ? rc : close_rc;
}

uint16_t WriteBlock(const std::string& name, const void* buffer, size_t count) {
  return WriteBlockAt(name, buffer, count, 0);
}

uint16_t ExtendFile(const std::string& name, int64_t size) {
  constexpr size_t kBlock = 8000;
  std::unique_ptr<char[]> zeros(new (std::nothrow) char[kBlock]);
  if (!zeros) return 10;
  std::memset(zeros.get(), 0, kBlock);
  DosFile f;
  if (uint16_t rc = OpenOrCreate(name, &f); rc != 0) return rc;
  int64_t length = 0;
  uint16_t rc = platform::Seek(f.handle, 0, 2, &length);
  // Whole blocks go out while more than one block is missing, the rest in one shorter write. From
  // 10 to 20010 bytes: 10 and 8010 are below 12010, giving two writes of 8000, then 4000 remain.
  // The subtraction is signed, so a size below 8000 gives a negative bound and skips the loop.
  while (rc == 0 && length < size - static_cast<int64_t>(kBlock)) {
    if (!WriteRetry(&f, zeros.get(), kBlock)) rc = LastIoError();
    length += kBlock;
  }
  if (rc == 0 && length < size) {
    if (!WriteRetry(&f, zeros.get(), static_cast<size_t>(size - length))) rc = LastIoError();
  }
  uint16_t close_rc = CloseFile(&f);
  return rc != 0 ? rc : close_rc;
}

bool CopyFile(const std::string& source, const std::string& destination) {
  constexpr size_t kBlock = 8192;
  std::vector<char> buffer(kBlock);
  DosFile in, out;
  AssignName(&in, source);
  // The source is opened before the destination is created, so a missing source leaves an existing
  // destination untouched.
  if (!ResetRetry(&in, platform::kModeReadDenyNone)) return false;
  AssignName(&out, destination);
  if (!RewriteRetry(&out, platform::kModeReadWriteDenyNone)) {
    CloseFile(&in);
    return false;
  }
  bool ok = true;
  for (;;) {
    size_t got = 0;
    if (!ReadRetry(&in, buffer.data(), kBlock, &got)) {
      ok = false;
      break;
    }
    // A successful read of no bytes marks the end of the source. A short read does not; the loop
    // just writes what came.
    if (got == 0) break;
    if (!WriteRetry(&out, buffer.data(), got)) {
      ok = false;
      break;
    }
  }
  uint16_t rc_in = CloseFile(&in);
  uint16_t rc_out = CloseFile(&out);
  // Errors may show up as late as the close of the destination, so both closes count toward the
  // result.
  return ok && rc_in == 0 && rc_out == 0;
}

std::string UniqueFileName(const std::string& directory) {
  std::string dir = AddBackslash(platform::SlashPath(directory));
  platform::FileHandle h;
  std::string path;
  // Creating the file proves that the name is free in that directory; it is then closed and
  // deleted again, and just the name is handed out.
  if (platform::CreateUnique(dir.empty() ? "." : dir, platform::kModeReadWriteDenyAll, &h, &path) !=
      0)
    return "";
  if (platform::Close(h) != 0) return "";
  if (platform::Delete(path) != 0) return "";
  // Takes the last component only, so an empty directory yields a bare name without the "." used
  // for the creation. Without a slash, npos + 1 is 0 and the whole path is taken.
  return dir + path.substr(path.rfind('/') + 1);
}

bool MakePath(const std::string& path) {
  std::string p = AddBackslash(platform::SlashPath(path));
  if (PathExists(p)) return true;
  for (size_t i = 1; i < p.size(); ++i) {  // position 2 or later, 1-based
    // Each slash that ends a component triggers a create of the path before it: "/tmp/a/" makes
    // "/tmp", then "/tmp/a". The root slash is skipped by starting at 1, a drive root by the colon
    // test, and doubled slashes by the last test. Results are ignored because levels already there
    // fail; the final PathExists decides.
    if (p[i] == '/' && p[i - 1] != ':' && p[i - 1] != '/') {
      (void)platform::MakeDirectory(p.substr(0, i));
    }
  }
  return PathExists(p);
}

// ---------------------------------------------------------------------------
// BufferedFile
// ---------------------------------------------------------------------------

std::unique_ptr<BufferedFile> BufferedFile::Make(size_t buffer_size) {
  std::unique_ptr<BufferedFile> f(new (std::nothrow) BufferedFile(buffer_size));
  // The object and its buffer are separate allocations and either can fail, so both are checked.
  // Code that uses the constructor directly does not get this check.
  if (!f || !f->buffer_) return nullptr;
  return f;
}

// A size of 0 becomes 1. Read divides by a value taken from the capacity, and Write needs room for
// at least one byte to make progress.
BufferedFile::BufferedFile(size_t buffer_size)
    : buffer_(new (std::nothrow) uint8_t[buffer_size == 0 ? 1 : buffer_size]),
      buffer_size_(buffer_size == 0 ? 1 : buffer_size) {}

// A virtual call from a destructor runs this class's own version, so an override of Close in a
// derived class is not reached from here. Call Close beforehand to learn of write errors.
BufferedFile::~BufferedFile() {
  if (IsOpen()) (void)Close();
}

bool BufferedFile::Fail(uint16_t code) {
  last_error_ = code;
  return false;
}

bool BufferedFile::Open(const std::string& name, uint8_t mode) {
  // AssignName in OpenFound drops the old handle without closing it, so the previous file has to
  // be flushed and closed first.
  if (IsOpen() && !Close()) return false;
  last_error_ = 0;
  if (!FileExists(name)) {
    platform::FileHandle h;
    uint16_t rc = platform::Create(name, platform::kModeReadWriteDenyNone, &h);
    if (rc != 0) return Fail(rc);
    // The create serves only to make the file exist. Its handle is deny none, so it is closed and
    // the file opened again with the sharing the caller asked for.
    platform::Close(h);
  }
  return OpenFound(name, mode);
}

bool BufferedFile::OpenExisting(const std::string& name, uint8_t mode) {
  if (IsOpen() && !Close()) return false;
  last_error_ = 0;
  return OpenFound(name, mode);
}

bool BufferedFile::OpenFound(const std::string& name, uint8_t mode) {
  AssignName(&file_, name);
  if (!ResetRetry(&file_, mode)) return Fail(LastIoError());
  // A fresh handle stands at offset 0, which lets the first window at 0 be read without a seek.
  handle_position_ = 0;
  position_ = window_start_ = 0;
  window_length_ = 0;
  dirty_ = false;
  // The window logic depends on this size, so an open without it is undone: the handle is closed
  // and IsOpen is false.
  if (uint16_t rc = platform::FileSize(file_.handle, &known_size_); rc != 0) {
    CloseFile(&file_);
    return Fail(rc);
  }
  return true;
}

bool BufferedFile::Close() {
  if (!IsOpen()) return true;
  // The handle is closed and the window dropped even when the flush fails, so the unwritten bytes
  // are lost then. LastError keeps the code of the flush, and a close error does not replace it.
  bool flushed = Flush();
  uint16_t rc = CloseFile(&file_);
  window_length_ = 0;
  dirty_ = false;
  if (!flushed) return false;
  return rc == 0 || Fail(rc);
}

platform::FileHandle BufferedFile::Detach() {
  if (!IsOpen()) return platform::kNoFile;
  if (!Flush()) {
    Close();
    return platform::kNoFile;
  }
  // Clearing the handle in file_ keeps the destructor from closing what the caller now owns. The
  // handle's file offset is wherever the last transfer left it, so the caller should seek before
  // using it.
  const platform::FileHandle handle = file_.handle;
  file_.handle = platform::kNoFile;
  window_length_ = 0;
  dirty_ = false;
  return handle;
}

bool BufferedFile::Flush() {
  if (!dirty_) return true;
  // Only the bytes changed go back: a flag set in a message header is a
  // write of one byte, not of the window.
  const int64_t from = window_start_ + static_cast<int64_t>(dirty_from_);
  if (!SeekHandle(from)) return false;
  // Unknown until the write succeeds: a failed one may have moved the handle partway, and a stale
  // offset would make SeekHandle skip a seek it needs. dirty_ stays set on failure, so a later
  // Flush tries the same range again.
  handle_position_ = -1;
  if (!WriteRetry(&file_, buffer_.get() + dirty_from_, dirty_to_ - dirty_from_))
    return Fail(LastIoError());
  handle_position_ = window_start_ + static_cast<int64_t>(dirty_to_);
  known_size_ = std::max(known_size_, window_start_ + static_cast<int64_t>(window_length_));
  dirty_ = false;
  return true;
}

bool BufferedFile::Fill() {
  // Unwritten bytes must reach the file before the buffer is overwritten. Fill flushes relative to
  // window_start_, so a caller that moves the window has to flush before changing it, as Read
  // does.
  if (!Flush()) return false;
  window_length_ = 0;
  // At or past the known end there is nothing to load; the empty window is a success, not an
  // error.
  if (known_size_ <= window_start_) return true;
  if (!SeekHandle(window_start_)) return false;
  handle_position_ = -1;
  // Asking for no more than the known size saves the read that would only
  // find the end of the file; bytes past it are not read anyway.
  const size_t wanted =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_size_),
                                            known_size_ - window_start_));
  size_t got = 0;
  if (!ReadRetry(&file_, buffer_.get(), wanted, &got)) return Fail(LastIoError());
  handle_position_ = window_start_ + static_cast<int64_t>(got);
  window_length_ = got;
  return true;
}

bool BufferedFile::SeekHandle(int64_t offset) {
  // Windows are mostly read and written in order: the handle is often
  // where the next one starts already.
  if (handle_position_ == offset) return true;
  if (uint16_t rc = platform::Seek(file_.handle, offset, 0, nullptr); rc != 0) {
    handle_position_ = -1;
    return Fail(rc);
  }
  handle_position_ = offset;
  return true;
}

int64_t BufferedFile::Size() {
  int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
  // Bytes written past the end count before they are flushed: with a known size of 300 and a dirty
  // window ending at 321 the answer is 321.
  return dirty_ ? std::max(known_size_, window_end) : known_size_;
}

bool BufferedFile::Seek(int64_t offset) {
  if (!IsOpen()) return Fail(platform::kDosInvalidHandle);
  int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
  // The end of the window is included, so appending goes on in the same window instead of starting
  // a new one.
  bool in_window = offset >= window_start_ && offset <= window_end;
  // When the window reaches the end of the file, an offset past it that still fits the buffer
  // keeps the window; Write later fills the gap. With 300 bytes loaded into a buffer of 4000,
  // offset 320 causes no flush.
  bool just_beyond = offset >= window_start_ &&
                     offset < window_start_ + static_cast<int64_t>(buffer_size_) &&
                     window_end >= known_size_;
  if (!in_window && !just_beyond) {
    if (!Flush()) return false;
    window_start_ = offset;
    window_length_ = 0;
  }
  position_ = offset;
  return true;
}

bool BufferedFile::Read(void* buffer, size_t count, size_t* got) {
  *got = 0;
  if (!IsOpen()) return Fail(platform::kDosInvalidHandle);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*got < count) {
    int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
    if (position_ >= window_start_ && position_ < window_end) {
      size_t n = std::min(count - *got, static_cast<size_t>(window_end - position_));
      std::memcpy(out + *got, buffer_.get() + (position_ - window_start_), n);
      *got += n;
      position_ += static_cast<int64_t>(n);
      continue;
    }
    // Reading at or past the end is no error: the result is true with a short or zero *got.
    if (position_ >= Size()) break;
    if (!Flush()) return false;
    // A window starts a little before the position (at a multiple of 512
    // bytes, the buffer size when smaller): the header fields of a message,
    // read at falling offsets, then share one fill, and a forward scan from
    // the position still gets nearly the whole buffer.
    const int64_t align = std::min<int64_t>(static_cast<int64_t>(buffer_size_), 512);
    // With a buffer of 4000, position 1000 gives a start of 1000 - 488 = 512. With a buffer of 7,
    // position 10 gives 7. The remainder is below the buffer size, so the position falls within
    // the window's capacity.
    window_start_ = position_ - position_ % align;
    if (!Fill()) return false;
    if (window_length_ == 0) break;
  }
  return true;
}

void BufferedFile::MarkDirty(size_t from, size_t to) {
  if (!dirty_) {
    dirty_from_ = from;
    dirty_to_ = to;
  } else {
    // One range covers all changes: [186,187) and [188,189) merge to [186,189), so the unchanged
    // byte 187 is written along with them.
    dirty_from_ = std::min(dirty_from_, from);
    dirty_to_ = std::max(dirty_to_, to);
  }
  dirty_ = true;
}

bool BufferedFile::Write(const void* buffer, size_t count) {
  if (!IsOpen()) return Fail(platform::kDosInvalidHandle);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    int64_t window_limit = window_start_ + static_cast<int64_t>(buffer_size_);
    if (position_ < window_start_ || position_ >= window_limit) {
      // The flush comes before the move because it computes file offsets from window_start_. The
      // new window starts empty at the position, and nothing is read for it.
      if (!Flush()) return false;
      window_start_ = position_;
      window_length_ = 0;
    }
    size_t at = static_cast<size_t>(position_ - window_start_);
    if (at > window_length_) {
      // A gap between the valid bytes and the position: take the file's
      // bytes where it has them, zeros beyond its end.
      if (window_start_ + static_cast<int64_t>(window_length_) < known_size_ && !Fill())
        return false;
      if (at > window_length_) {
        std::memset(buffer_.get() + window_length_, 0, at - window_length_);
        // The zeros count as changed, so the flush writes them out itself along with the data
        // after the gap.
        MarkDirty(window_length_, at);
        window_length_ = at;
      }
    }
    size_t n = std::min(count - done, buffer_size_ - at);
    std::memcpy(buffer_.get() + at, in + done, n);
    done += n;
    position_ += static_cast<int64_t>(n);
    window_length_ = std::max(window_length_, at + n);
    MarkDirty(at, at + n);
  }
  return true;
}

bool ReadZField(BufferedFile* file, size_t maximum, std::string* text, bool* terminated,
                bool* at_end) {
  text->clear();
  *terminated = false;
  *at_end = false;
  size_t max = std::min<size_t>(maximum, 254);
  int64_t start = file->Position();
  // One byte more than is read, leaving room for the supplied NUL after a short read.
  std::vector<char> bytes(max + 1);
  size_t got = 0;
  if (!file->Read(bytes.data(), max, &got)) return false;
  bool short_read = got < max;
  if (short_read) bytes[got] = '\0';  // supplied after the last byte
  size_t limit = short_read ? got + 1 : got;
  const char* nul = static_cast<const char*>(std::memchr(bytes.data(), '\0', limit));
  if (nul == nullptr) return true;
  size_t i = static_cast<size_t>(nul - bytes.data());
  text->assign(bytes.data(), i);
  *terminated = true;
  *at_end = short_read && i + 1 >= got;
  // A supplied NUL is not in the file and must not be stepped over. With "AB" and nothing after
  // it, got is 2 and i is 2, so min(3, 2) leaves the position at 2; with a real NUL after AB it
  // becomes 3.
  return file->Seek(start + static_cast<int64_t>(std::min(i + 1, got)));
}

}  // namespace kv
