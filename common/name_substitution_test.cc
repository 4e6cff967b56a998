// The %NAME% substitution under each program's rules.
#include "common/name_substitution.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Runs each line through three rule sets with one fixed lookup. The empty name gives visible text,
// so looking it up shows in the result, and P gives a %NAME%, so a second scan would show too.
std::string Lookup(const std::string& name) {
  if (name == "A") return "x";
  if (name == "B C") return "yz";
  if (name == "") return "<empty>";
  if (name == "P") return "%A%";
  return "";
}

TEST(NameSubstitution, EachRuleSet) {
  // The fields are, in order, the empty name, unclosed-takes-rest and copy-byte-after-close.
  const SubstitutionRules router{EmptyName::kOnePercent, true, false};
  // For "%%A%" this looks up "", copies "A" unchanged, then takes the last "%" as unclosed with an
  // empty name.
  const SubstitutionRules compiler{EmptyName::kLookUp, true, true};
  const SubstitutionRules utility{EmptyName::kLiteral, false, false};
  struct Case {
    const char* line;
    const char* router;
    const char* compiler;
    const char* utility;
  } cases[] = {
      {"no names", "no names", "no names", "no names"},
      {"%A%", "x", "x", "x"},
      {"1%A%2", "1x2", "1x2", "1x2"},
      {"%B C%.", "yz.", "yz.", "yz."},
      {"%UNSET%y", "y", "y", "y"},
      {"100%% sure", "100% sure", "100<empty> sure", "100%% sure"},
      {"%%A%", "%A<empty>", "<empty>A<empty>", "%x"},
      {"%A%%A%", "xx", "x%A<empty>", "xx"},
      {"a %A", "a x", "a x", "a %A"},
      {"%P%", "%A%", "%A%", "%A%"},  // not scanned again
      {"end%", "end<empty>", "end<empty>", "end%"},
  };
  for (const Case& c : cases) {
    // The input line is printed on failure, as the cases share these checks.
    EXPECT_EQ(SubstituteNames(c.line, Lookup, router), c.router) << c.line;
    EXPECT_EQ(SubstituteNames(c.line, Lookup, compiler), c.compiler) << c.line;
    EXPECT_EQ(SubstituteNames(c.line, Lookup, utility), c.utility) << c.line;
  }
}

}  // namespace
}  // namespace kv
