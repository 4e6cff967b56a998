// The %NAME% substitution of the configuration texts. The three programs
// read "%" the same way and differ only in the corner cases, which the
// rules name: what an empty name ("%%") means, what an unclosed "%" does,
// and whether the byte right after a closing "%" is taken as it is.
#ifndef KV_COMMON_NAME_SUBSTITUTION_H_
#define KV_COMMON_NAME_SUBSTITUTION_H_

#include <functional>
#include <string>

namespace kv {

enum class EmptyName {
  kOnePercent,  // "%%" gives one "%"
  kLookUp,      // "%%" is the name "", looked up like any other
  kLiteral,     // the first "%" stays as it is; the second may open a name
};

struct SubstitutionRules {
  EmptyName empty_name = EmptyName::kOnePercent;
  // An unclosed "%" takes the rest of the line as the name; otherwise it
  // stays as it is.
  bool unclosed_takes_rest = true;
  // The byte after a closing "%" is copied unchanged, never opening a name.
  bool copy_byte_after_close = false;
};

// The value of a name ("" when it has none).
using NameLookup = std::function<std::string(const std::string& name)>;

// The environment variable of that name, as given; "" when unset.
std::string EnvironmentValue(const std::string& name);

// Replaces every %NAME% in `line` by lookup(NAME), left to right; the
// replacement is not scanned again.
std::string SubstituteNames(const std::string& line, const NameLookup& lookup,
                            const SubstitutionRules& rules);

}  // namespace kv

#endif  // KV_COMMON_NAME_SUBSTITUTION_H_
