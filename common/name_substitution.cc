// The %NAME% substitution. See name_substitution.h.
#include "common/name_substitution.h"

#include "common/platform/platform.h"

namespace kv {

// Walks the line once with a single index, copying plain bytes and passing each name to the
// caller's lookup, for which EnvironmentValue has the right shape.
std::string EnvironmentValue(const std::string& name) {
  std::string value;
  platform::GetEnv(name, &value);
  return value;
}

std::string SubstituteNames(const std::string& line, const NameLookup& lookup,
                            const SubstitutionRules& rules) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '%') {
      out.push_back(line[i++]);
      continue;
    }
    const size_t close = line.find('%', i + 1);
    if (close == std::string::npos) {
      if (rules.unclosed_takes_rest) {
        out += lookup(line.substr(i + 1));
      } else {
        out += line.substr(i);
      }
      break;
    }
    // kLiteral skips one byte, so in "%%A%" the second "%" opens the name A; kOnePercent skips
    // both.
    if (close == i + 1 && rules.empty_name != EmptyName::kLookUp) {
      out.push_back('%');
      i += rules.empty_name == EmptyName::kOnePercent ? 2 : 1;
      continue;
    }
    out += lookup(line.substr(i + 1, close - i - 1));
    i = close + 1;
    // In "%A%%A%" this copies the second name's opening "%", so "A" stays text and the last "%" is
    // unclosed.
    if (rules.copy_byte_after_close && i < line.size()) out.push_back(line[i++]);
  }
  return out;
}

}  // namespace kv
