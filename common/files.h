// File and directory helpers for everything beyond reading a text file line
// by line: opening with a DOS sharing mode and waiting out other programs
// that hold the file, block reads and writes at offsets, region locks,
// deletion with retry, existence, size and stamp tests, unique names,
// copying, making directory paths, and BufferedFile, the one-window random
// access file under the *.MSG base, the nodelist index and the packets. A
// file in use is a passing state here: sharing errors (5, 32) are retried
// 50 times, 100 ms apart, in the idle wait.
#ifndef KV_COMMON_FILES_H_
#define KV_COMMON_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/platform/platform.h"

namespace kv {

inline constexpr int RetryCount = 50;
inline constexpr uint32_t RetryWait = 100;  // milliseconds

// True for the errors the retrying primitives wait out (5 and 32).
bool IsSharingError(uint16_t code);

// The DOS error of the last AssignName, ResetRetry, ReadRetry, WriteRetry
// (0 after success).
uint16_t LastIoError();

// The open mode ResetRetry uses when none is given. Start-up sets 0x20.
void SetDefaultOpenMode(uint8_t mode);
uint8_t DefaultOpenMode();

// For tests: the wait between retries, instead of RetryWait.
void SetRetryWaitForTest(uint32_t ms);

// A file variable: a name bound by AssignName and, once opened, a handle.
struct DosFile {
  std::string name;
  platform::FileHandle handle = platform::kNoFile;
  bool IsOpen() const { return handle != platform::kNoFile; }
};

// Binds `name` to *file (closing nothing). Sets LastIoError (0).
bool AssignName(DosFile* file, const std::string& name);
// Opens the assigned existing file with `mode`, waiting out sharing errors.
// Sets LastIoError; true on success. Waits up to about five seconds.
bool ResetRetry(DosFile* file, uint8_t mode);
bool ResetRetry(DosFile* file);  // with DefaultOpenMode()
// Creates (truncates) the assigned file, read/write with the sharing bits of
// `mode`, waiting out sharing errors. Sets LastIoError.
bool RewriteRetry(DosFile* file, uint8_t mode);
// Reads up to `count` bytes; *got tells how many came. Sets LastIoError.
bool ReadRetry(DosFile* file, void* buffer, size_t count, size_t* got);
// Writes `count` bytes; a short write is error 39. Sets LastIoError.
bool WriteRetry(DosFile* file, const void* buffer, size_t count);
// Positions at `offset` from the start.
bool SeekTo(DosFile* file, int64_t offset);
// Closes when open; answers the DOS error (0 when not open).
uint16_t CloseFile(DosFile* file);

// LockRegion, repeated while it answers 33 (50 times, 100 ms apart).
uint16_t LockRetry(platform::FileHandle handle, uint32_t offset, uint32_t length);
// Makes the file's data durable; errors ignored.
void CommitFile(const DosFile& file);

uint16_t DeleteFile(const std::string& name);
// DeleteFile, repeated while the error is a sharing error; the last error.
uint16_t DeleteFileRetry(const std::string& name);
// A regular file (not a directory) of that name exists.
bool FileExists(const std::string& name);
// A directory (or a file) exists; one trailing "/" or "\" ignored.
bool PathExists(const std::string& path);
// Size of the entry; -1 when nothing is found.
int32_t FileSizeByName(const std::string& name);
// Packed DOS stamp of the entry; 0 when nothing is found.
uint32_t FileStampByName(const std::string& name);
// The stamp packed in the zone `tz` (see platform::GetFileStampInZone); 0
// when the file is missing.
uint32_t FileStampInZone(const std::string& name, const std::string& tz);

inline constexpr uint16_t kReadBlockMissing = 8888;
// Reads `count` bytes at `offset` (mode 0x40). 8888 when the file is
// missing; the first failing step's DOS error otherwise; 0 also when fewer
// bytes came (the caller checks what it needs).
uint16_t ReadBlockAt(const std::string& name, void* buffer, size_t count, int64_t offset,
                     size_t* got = nullptr);
// Writes `count` bytes at `offset` (mode 0x42, creating a missing file);
// bytes beyond stay. The first failing step's error.
uint16_t WriteBlockAt(const std::string& name, const void* buffer, size_t count, int64_t offset);
uint16_t WriteBlock(const std::string& name, const void* buffer, size_t count);
// Appends zero bytes until the file is `size` long; longer files unchanged.
uint16_t ExtendFile(const std::string& name, int64_t size);
// Copies source (0x40) over destination (created or replaced).
bool CopyFile(const std::string& source, const std::string& destination);
// directory + "/" + a name no file has; "" on error. The caller creates it.
std::string UniqueFileName(const std::string& directory);
// Creates every missing directory along `path`; true when it exists after.
bool MakePath(const std::string& path);

// One open file with one window buffer and random access by byte offset.
// The window holds the file's bytes [window_start_, window_start_ +
// window_length_); when dirty_, those bytes are newer than the file's.
class BufferedFile {
 public:
  // Allocates the buffer; nullptr when memory is short.
  static std::unique_ptr<BufferedFile> Make(size_t buffer_size);
  explicit BufferedFile(size_t buffer_size);
  virtual ~BufferedFile();  // closes, errors ignored
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Closes an open file first (false if that fails); creates a missing file
  // empty; opens with `mode` through ResetRetry. Position 0, window empty.
  virtual bool Open(const std::string& name, uint8_t mode);
  // As Open, but a missing file stays missing: fails with 2 (or 3). For
  // files that are read, which a create would bring back empty.
  bool OpenExisting(const std::string& name, uint8_t mode);
  // Flushes, closes. True when nothing failed.
  virtual bool Close();
  // Writes what is buffered and gives the open handle (its sharing and
  // locks go along) to the caller, leaving this object closed; kNoFile
  // when nothing is open or the write failed (the file is then closed).
  platform::FileHandle Detach();
  // Copies up to `count` bytes from the position; *got may be short at end.
  virtual bool Read(void* buffer, size_t count, size_t* got);
  // Stores `count` bytes at the position; extends past the end.
  virtual bool Write(const void* buffer, size_t count);
  virtual bool Seek(int64_t offset);
  // Writes the window when dirty.
  virtual bool Flush();
  // Flushes, then loads the window from its start.
  virtual bool Fill();
  // The file's size, counting bytes not yet flushed.
  virtual int64_t Size();
  virtual int64_t Position() const { return position_; }

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Name() const { return file_.name; }
  platform::FileHandle Handle() const { return file_.handle; }
  // DOS error of the last failing step (0 when none).
  uint16_t LastError() const { return last_error_; }

 private:
  bool Fail(uint16_t code);
  // Notes window bytes [from, to) as changed.
  void MarkDirty(size_t from, size_t to);
  // Opens the file, which is there, and sets up the window.
  bool OpenFound(const std::string& name, uint8_t mode);
  // Moves the handle to `offset` unless it is there already.
  bool SeekHandle(int64_t offset);

  DosFile file_;
  std::unique_ptr<uint8_t[]> buffer_;  // the window
  size_t buffer_size_;                 // capacity of the window
  int64_t window_start_ = 0;           // file offset of buffer_[0]
  size_t window_length_ = 0;           // valid bytes in buffer_
  int64_t known_size_ = 0;             // file size as we know it
  int64_t handle_position_ = -1;       // the handle's file offset; -1 unknown
  bool dirty_ = false;                 // window holds unwritten bytes
  size_t dirty_from_ = 0;              // the unwritten bytes, within the window
  size_t dirty_to_ = 0;
  int64_t position_ = 0;               // offset of the next read or write
  uint16_t last_error_ = 0;
};

// Reads a NUL-terminated field at the position: `maximum` bytes (cut to
// 254), or the rest of the file followed by a supplied NUL when fewer
// remain. With a NUL among them: *text = the bytes before it, *terminated
// true, *at_end true only when the NUL was the last byte available, and the
// position just past the NUL. Without: *terminated false, the position after
// the bytes read. False when the read fails.
bool ReadZField(BufferedFile* file, size_t maximum, std::string* text, bool* terminated,
                bool* at_end);

}  // namespace kv

#endif  // KV_COMMON_FILES_H_
