// The two ways fexo touches a text file: appending lines to a flow, request
// or backup file that the router and the mailer may be appending to at the
// same moment, and reading a text file line by line. The appender holds the
// file with deny-write sharing for as long as it is open, so lines of
// different writers never interleave and none is lost; a file held by
// another writer is waited for as the foundation's retries do.
#ifndef KV_OUTTOOL_FEXO_FILES_H_
#define KV_OUTTOOL_FEXO_FILES_H_

#include <cstdint>
#include <string>

#include "common/files.h"

namespace kv {

// An open file to append to. Lines end with CR LF.
class FexoAppender {
 public:
  FexoAppender() = default;
  ~FexoAppender();  // closes, errors ignored
  FexoAppender(const FexoAppender&) = delete;
  FexoAppender& operator=(const FexoAppender&) = delete;

  // Opens `path` (found in any case) to append, or creates it with the name
  // as spelled when it does not exist; a last line without its line end is
  // ended with CR LF, and zeros at the end (an append a power cut lost) are
  // cut off with the piece of a line before them. Returns 0 or the DOS error.
  uint16_t Open(const std::string& path);
  // Writes `text` and CR LF; 13 (invalid data) when `text` holds a CR or
  // LF. Returns 0 or the DOS error.
  uint16_t WriteLine(const std::string& text);
  // Writes `text` as it is. A write that fails is cut back, so no part of
  // it stays in the file.
  uint16_t Write(const std::string& text);
  // Cuts the file back to its size at Open: what this appender wrote goes.
  void Rollback();
  // Makes what was written durable (the file's data, and its name when
  // Open created it), then closes: a caller may remove the source of the
  // lines once this returns 0. Returns 0 or the DOS error; 0 when not open.
  uint16_t Close();
  bool IsOpen() const { return file_.IsOpen(); }
  // The file's size when Open returned: where this appender's lines begin.
  int64_t OpenedSize() const { return opened_end_; }

 private:
  uint16_t EndLastLine();
  uint16_t CutLostTail(char* last);

  DosFile file_;
  int64_t opened_end_ = 0;  // the file's end at Open, after EndLastLine
  int64_t whole_end_ = 0;   // the file's end after the last whole write
  bool created_ = false;    // Open made the file
  bool written_ = false;    // something reached the file since Open
};

// Opens `path` to append and closes it again: an empty file when it did not
// exist (its name made durable), an unchanged one otherwise. Returns 0 or
// the DOS error.
uint16_t TouchForAppend(const std::string& path);

// Reads a text file line by line; CR LF, LF and a lone CR end a line, a
// Ctrl-Z ends the text. The file is held open with the given DOS mode.
class FexoLineReader {
 public:
  FexoLineReader() = default;
  ~FexoLineReader();
  FexoLineReader(const FexoLineReader&) = delete;
  FexoLineReader& operator=(const FexoLineReader&) = delete;

  // Opens an existing file, waiting out sharing conflicts. 0 or DOS error.
  uint16_t Open(const std::string& path, uint8_t mode = platform::kModeReadDenyNone);
  // Stores the next line in *line and returns true; false at the end of the
  // text or on a read error (then Error() is not 0).
  bool ReadLine(std::string* line);
  uint16_t Error() const { return error_; }
  uint16_t Close();

 private:
  bool Fill();

  DosFile file_;
  char buffer_[8192];
  size_t length_ = 0;  // valid bytes in buffer_
  size_t pos_ = 0;     // next byte of buffer_ to read
  bool at_end_ = false;
  uint16_t error_ = 0;
};

// The system's reason for DOS error `code` met on `path`, for a message
// "Can't write to FILE: reason".
std::string FailureReason(uint16_t code, const std::string& path);

// The name of `path` as it is on disk when it exists, `path` otherwise.
std::string NameOnDisk(const std::string& path);

// True when `path` is a directory (found without regard to case).
bool DirectoryExists(const std::string& path);

// The current directory, without a trailing "/".
std::string CurrentDirectory();

// The directory part of `path` (without the trailing "/"), "" when none.
std::string DirectoryPart(const std::string& path);
// The directory part of `path`, "." when it has none.
std::string DirectoryOrCurrent(const std::string& path);
// The part after the last "/" or "\".
std::string NamePart(const std::string& path);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_FILES_H_
