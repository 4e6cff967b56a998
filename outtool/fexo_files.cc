// Appending and line reading for fexo. See fexo_files.h.
#include "outtool/fexo_files.h"

#include <system_error>

#include "common/platform/platform.h"

namespace kv {

namespace pf = platform;

FexoAppender::~FexoAppender() { CloseFile(&file_); }

uint16_t FexoAppender::Open(const std::string& path) {
  CloseFile(&file_);
  AssignName(&file_, path);
  created_ = written_ = false;
  // Open or create, again and again: another writer may create the file
  // between our two attempts, and a file it holds is waited for.
  for (int attempt = 0; attempt < RetryCount; ++attempt) {
    if (ResetRetry(&file_, pf::kModeReadWriteDenyWrite)) {
      const uint16_t rc = EndLastLine();
      opened_end_ = whole_end_;
      return rc;
    }
    uint16_t rc = LastIoError();
    if (rc != pf::kDosFileNotFound) return rc;
    rc = pf::CreateNew(path, pf::kModeReadWriteDenyWrite, &file_.handle);
    if (rc == pf::kDosOk) {
      whole_end_ = opened_end_ = 0;
      created_ = true;
      return rc;
    }
    if (rc != pf::kDosFileExists && !IsSharingError(rc)) return rc;
  }
  return pf::kDosSharingViolation;
}

namespace {

// Looks back from `end` for the last byte that `wanted` accepts; *at is its
// offset, or -1 when there is none, and *byte (when given) the byte.
template <typename Wanted>
uint16_t FindLastByte(pf::FileHandle handle, int64_t end, Wanted wanted, int64_t* at,
                      char* byte = nullptr) {
  char block[4096];
  *at = -1;
  while (end > 0) {
    const int64_t start = end > static_cast<int64_t>(sizeof block)
                              ? end - static_cast<int64_t>(sizeof block)
                              : 0;
    size_t got = 0;
    if (uint16_t rc = pf::ReadAt(handle, start, block, static_cast<size_t>(end - start), &got);
        rc != 0) {
      return rc;
    }
    for (size_t i = got; i > 0; --i) {
      if (wanted(block[i - 1])) {
        *at = start + static_cast<int64_t>(i) - 1;
        if (byte != nullptr) *byte = block[i - 1];
        return 0;
      }
    }
    end = start;
  }
  return 0;
}

}  // namespace

// A power cut can keep the size of an append whose data it lost: zeros
// where the lines were, perhaps from the middle of one. No writer said
// those lines were there (each syncs first), so they go, back to the last
// line end before the zeros. *last is the file's last byte afterwards
// ('\n' when it ends at a line end or is empty).
uint16_t FexoAppender::CutLostTail(char* last) {
  int64_t data = -1;
  uint16_t rc =
      FindLastByte(file_.handle, whole_end_, [](char c) { return c != '\0'; }, &data, last);
  if (rc != 0 || data + 1 == whole_end_) return rc;
  *last = '\n';
  int64_t line_end = -1;
  rc = FindLastByte(file_.handle, data + 1, [](char c) { return c == '\n'; }, &line_end);
  if (rc == 0) rc = pf::Truncate(file_.handle, line_end + 1);
  if (rc == 0) whole_end_ = line_end + 1;
  if (rc == 0) rc = pf::Seek(file_.handle, whole_end_, 0, nullptr);
  return rc;
}

uint16_t FexoAppender::EndLastLine() {
  uint16_t rc = pf::Seek(file_.handle, 0, 2, &whole_end_);
  char last = '\n';
  if (rc == 0 && whole_end_ != 0) rc = CutLostTail(&last);
  if (rc != 0) return rc;
  // Another tool or a hand edit left the last line open; a new line glued
  // onto it would name a file nobody has.
  if (last == '\n') return 0;
  return Write(last == '\r' ? "\n" : "\r\n");
}

uint16_t FexoAppender::WriteLine(const std::string& text) {
  // A line break inside would make the rest a line of its own.
  if (text.find_first_of("\r\n") != std::string::npos) return pf::kDosInvalidData;
  return Write(text + "\r\n");
}

uint16_t FexoAppender::Write(const std::string& text) {
  if (!file_.IsOpen()) return pf::kDosInvalidHandle;
  if (text.empty()) return 0;
  written_ = true;
  if (WriteRetry(&file_, text.data(), text.size())) {
    whole_end_ += static_cast<int64_t>(text.size());
    return 0;
  }
  const uint16_t rc = LastIoError();
  // A piece of a line would have the next writer's line glued onto it.
  if (pf::Truncate(file_.handle, whole_end_) == 0) {
    (void)pf::Seek(file_.handle, whole_end_, 0, nullptr);
  }
  return rc;
}

void FexoAppender::Rollback() {
  if (!file_.IsOpen()) return;
  if (pf::Truncate(file_.handle, opened_end_) == 0) {
    whole_end_ = opened_end_;
    (void)pf::Seek(file_.handle, whole_end_, 0, nullptr);
  }
}

uint16_t FexoAppender::Close() {
  if (!file_.IsOpen()) return 0;
  uint16_t rc = written_ ? pf::CommitData(file_.handle) : 0;
  const uint16_t closed = CloseFile(&file_);
  if (rc == 0) rc = closed;
  if (rc == 0 && created_) rc = pf::CommitDirectory(DirectoryOrCurrent(file_.name));
  return rc;
}

uint16_t TouchForAppend(const std::string& path) {
  FexoAppender file;
  uint16_t rc = file.Open(path);
  if (rc != 0) return rc;
  return file.Close();
}

FexoLineReader::~FexoLineReader() { CloseFile(&file_); }

uint16_t FexoLineReader::Open(const std::string& path, uint8_t mode) {
  CloseFile(&file_);
  AssignName(&file_, path);
  length_ = pos_ = 0;
  at_end_ = false;
  error_ = 0;
  return ResetRetry(&file_, mode) ? 0 : LastIoError();
}

bool FexoLineReader::Fill() {
  if (at_end_) return false;
  size_t got = 0;
  if (!ReadRetry(&file_, buffer_, sizeof buffer_, &got)) {
    error_ = LastIoError();
    at_end_ = true;
    return false;
  }
  length_ = got;
  pos_ = 0;
  if (got == 0) at_end_ = true;
  return got != 0;
}

bool FexoLineReader::ReadLine(std::string* line) {
  line->clear();
  bool any = false;
  while (true) {
    if (pos_ >= length_ && !Fill()) return any && error_ == 0;
    char c = buffer_[pos_++];
    if (c == 26) {
      at_end_ = true;
      length_ = pos_ = 0;
      return any;
    }
    if (c == '\n') return true;
    if (c == '\r') {
      if (pos_ >= length_) Fill();
      if (pos_ < length_ && buffer_[pos_] == '\n') ++pos_;
      return true;
    }
    line->push_back(c);
    any = true;
  }
}

uint16_t FexoLineReader::Close() { return CloseFile(&file_); }

std::string FailureReason(uint16_t code, const std::string& path) {
  // DOS says "access denied" for a directory in the way too.
  if (code == pf::kDosAccessDenied && DirectoryExists(path)) return "Is a directory";
  return pf::ErrorText(code);
}

std::string NameOnDisk(const std::string& path) {
  std::string real;
  return pf::ResolvePath(path, &real) == 0 ? real : path;
}

std::string DirectoryOrCurrent(const std::string& path) {
  const std::string dir = DirectoryPart(path);
  return dir.empty() ? "." : dir;
}

bool DirectoryExists(const std::string& path) {
  pf::DirSearch search;
  pf::DirEntry entry;
  uint16_t rc = search.First(path + "/*", pf::kAttrAll, &entry);
  return rc == 0 || rc == pf::kDosNoMoreFiles;
}

std::string CurrentDirectory() {
  return pf::CurrentDirectory();
}

std::string DirectoryPart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

std::string NamePart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace kv
