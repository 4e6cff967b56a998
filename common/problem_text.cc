// See problem_text.h.
#include "common/problem_text.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

// The directory part of `path` with its trailing "/"; "" when it has none.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // The slash stays in the result, and a bare file name gives "", which callers read as the
  // current directory.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// There is no direct test here: whatever exists without counting as a file is taken for a
// directory.
bool IsDirectory(const std::string& path) { return PathExists(path) && !FileExists(path); }

// The shortest leading part of `path` that names a missing directory.
std::string FirstMissingDirectory(const std::string& path) {
  std::string dir = DirectoryOf(path);
  std::string missing = dir;
  // Climbs while the level is missing, keeping the last one that failed. With only /a present,
  // "/a/b/c/f" tries "/a/b/c/", then "/a/b/", stops at "/a/" and returns "/a/b/". A root "/" or an
  // empty relative part also ends the climb.
  while (dir.size() > 1 && !IsDirectory(dir)) {
    missing = dir;
    // The trailing slash must go first, or DirectoryOf would return the same text and the loop
    // would not end.
    dir = DirectoryOf(dir.substr(0, dir.size() - 1));
  }
  return missing;
}

}  // namespace

std::string FileProblemText(uint16_t code, const std::string& path) {
  switch (code) {
    case platform::kDosFileNotFound:
      // This code can also arrive when a directory on the way is missing, so the directory is
      // checked before the file is blamed.
      if (DirectoryOf(path).empty() || IsDirectory(DirectoryOf(path)))
        return "No such file: " + path;
      return "No such directory: " + FirstMissingDirectory(path);
    case platform::kDosPathNotFound:
      return "No such directory: " + FirstMissingDirectory(path);
    case platform::kDosAccessDenied:
      if (IsDirectory(path)) return "A directory, not a file: " + path;
      return "Permission denied: " + path;
    case platform::kDosSharingViolation:
    case platform::kDosLockViolation:
      return "In use by another program: " + path;
    case platform::kDosDiskFull:
      return "The disk is full: " + path;
    default:
      return "System error " + NumText(code) + " on " + path;
  }
}

}  // namespace kv
