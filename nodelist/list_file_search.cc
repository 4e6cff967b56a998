// Candidate search for configured nodelist files.
#include "nodelist/list_file_search.h"

#include "common/text.h"
#include "common/timezone.h"

namespace kv {
namespace {

// Turns a configured name into a wildcard pattern and a rule for the extension, then walks the
// matching directory entries and keeps the best one. The pattern alone lets too much through, so
// the rule is applied to each file found before its stamp or number is compared.
enum class ExtensionRule { kAnyNumber, kDayNumber, kPattern };

std::string BaseName(const std::string& path) {
  std::string p = platform::SlashPath(path);
  // The colon counts as a separator too: "C:NODELIST.999" gives "NODELIST.999".
  size_t cut = p.find_last_of("/:");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool ThreeDigits(const std::string& ext) {
  if (ext.size() != 3) return false;
  for (char c : ext)
    if (c < '0' || c > '9') return false;
  return true;
}

bool Accepts(ExtensionRule rule, const std::string& ext) {
  switch (rule) {
    case ExtensionRule::kAnyNumber:
      return ThreeDigits(ext);
    case ExtensionRule::kDayNumber: {
      if (!ThreeDigits(ext)) return false;
      int day = TextToNum(ext);
      // 000 and 366 have three digits but are refused.
      return day >= 1 && day <= 365;
    }
    default:
      return true;
  }
}

}  // namespace

bool FindListFile(const std::string& directory, const std::string& name, bool by_number,
                  platform::DirEntry* chosen) {
  std::string base = BaseName(name);
  std::string ext = Extension(base);
  std::string pattern = base;
  ExtensionRule rule = ExtensionRule::kPattern;
  if (ext == "999" || ext == "###") {
    rule = ext == "999" ? ExtensionRule::kAnyNumber : ExtensionRule::kDayNumber;
    pattern = base.substr(0, base.size() - 3) + "???";
  }
  platform::DirSearch search;
  platform::DirEntry entry;
  bool found = false;
  int64_t best_seconds = 0;
  int32_t best_number = 0;
  uint8_t attributes = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrArchive;
  for (uint16_t rc = search.First(directory + pattern, attributes, &entry); rc == 0;
       rc = search.Next(&entry)) {
    if ((entry.attributes & platform::kAttrDirectory) != 0) continue;
    std::string entry_ext = Extension(entry.name);
    if (!Accepts(rule, entry_ext)) continue;
    int64_t seconds = LocalToSeconds(entry.stamp);
    int32_t number = TextToNum(entry_ext);
    // The first accepted file is taken whatever its values. After that only a strictly greater
    // value wins, so on a tie the file found earlier stays.
    bool better = !found || (by_number ? number > best_number : seconds > best_seconds);
    if (better) {
      *chosen = entry;
      best_seconds = seconds;
      best_number = number;
      found = true;
    }
  }
  return found;
}

}  // namespace kv
