// File box names. The extension walk changes only the last character and,
// on a carry, the middle one, so it ends after at most a few hundred tries.
#include "router/outbound/file_box.h"

#include <random>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the extension begins in `path` (its last "."), or path.size().
size_t ExtensionStart(const std::string& path) {
  // A dot left of the last slash belongs to a directory, so "box.1/readme" has an empty extension.
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path.size();
  }
  return dot;
}

// BoxFile puts the source's stamp on its copy, which is what lets a file boxed again match here
// and reuse its name.
bool SameFile(const std::string& path, uint32_t stamp, int32_t size) {
  return FileStampByName(path) == stamp && FileSizeByName(path) == size;
}

}  // namespace

std::string NextBoxExtension(const std::string& extension) {
  // Short extensions are first filled up with zeros: "" gives ".0", then ".00", then ".000", from
  // where the counting starts.
  if (extension.size() <= 1) return ".0";
  if (extension.size() <= 3) return extension + "0";
  std::string next = extension;
  char& middle = next[2];
  char& last = next.back();
  // Tested before any counting, because a middle '9' has no digit after it to carry into.
  if (middle == '9' && (last == 'Z' || last == 'z')) return "";
  // '9' and 'Z' or 'z' need their own branches before the plain increment, which would leave the
  // digits or letters. A carry turns a middle that is no digit into '1': ".TXZ" becomes ".T10",
  // and ".T1z" becomes ".T20".
  if (last == '9') {
    last = 'a';
  } else if (last == 'Z' || last == 'z') {
    middle = IsDigit(middle) ? static_cast<char>(middle + 1) : '1';
    last = '0';
  } else if (IsDigit(last) || IsLetter(last)) {
    ++last;
  } else {
    return "";
  }
  return next;
}

std::string FreeFileBoxName(const std::string& path, uint32_t stamp, int32_t size) {
  const size_t start = ExtensionStart(path);
  const std::string stem = path.substr(0, start);
  std::string extension = path.substr(start);
  // The unchanged path is tried first; the stem stays fixed while the extension advances.
  while (true) {
    std::string candidate = stem + extension;
    if (!FileExists(candidate) || SameFile(candidate, stamp, size)) return candidate;
    extension = NextBoxExtension(extension);
    if (extension.empty()) return "";
  }
}

std::string FileBoxPacketName() {
  // Seeded once per process, so later calls continue one random sequence. The process id goes into
  // the upper half of the seed to set apart processes that start at the same time.
  static std::mt19937 generator(static_cast<uint32_t>(platform::UnixNow()) ^
                                static_cast<uint32_t>(platform::ProcessId() << 16));
  std::uniform_int_distribution<uint32_t> number(0, 65534);
  uint32_t high = number(generator);
  uint32_t low = number(generator);
  // The first number forms the upper four digits: 0x0012 and 0xABCD give "0012ABCD.PKT".
  return HexLong((high << 16) | low) + ".PKT";
}

}  // namespace kv
