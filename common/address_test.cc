// Address parsing, mask parsing, strict forms and comparisons, as tables.
#include "common/address.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Zone, net and node all differ, so a part filled from the wrong place shows up in the result.
const FidoAddress kDef{1, 100, 10, 0};
constexpr uint16_t A = MaskAny, B = MaskBoss;

// The number rows check the reduction modulo 65536: 70000 - 65536 = 4464, "-1" becomes 65535 and
// "$10" is 16.
TEST(Address, ParseFillsFromTheDefault) {
  struct Case {
    const char* text;
    bool ok;
    FidoAddress want;
  } cases[] = {
      {"1:200/5.7", true, {1, 200, 5, 7}},
      {"200/5", true, {1, 200, 5, 0}},
      {"5", true, {1, 100, 5, 0}},
      {".7", true, {1, 100, 10, 7}},
      {"5.7", true, {1, 100, 5, 7}},
      {"1:200/5@fidonet", true, {1, 200, 5, 0}},
      {"", true, {1, 100, 10, 0}},
      {" 1 : 200 / 5 ", true, {1, 200, 5, 0}},
      {"1:200/70000", true, {1, 200, 4464, 0}},
      {"-1:$10/5", true, {65535, 16, 5, 0}},
      {"1:200/5.", false, {}},
      {"1:/5", false, {}},
      {"1:2x0/5", false, {}},
      {"1:200/99999999999", false, {}},
  };
  for (const Case& c : cases) {
    FidoAddress a;
    EXPECT_EQ(ParseAddress(c.text, kDef, &a), c.ok) << c.text;
    // Failing rows check only the return value, since ParseAddress stores a partly filled address
    // even then.
    if (c.ok) {
      EXPECT_TRUE(SameAddress(a, c.want)) << c.text << " gave " << FormatAddress(a);
    }
  }
  FidoAddress a;
  // Needs a default with a nonzero point; kDef has point 0 and could not tell an inherited point
  // from a cleared one.
  ParseAddress("", FidoAddress{2, 5020, 1, 9}, &a);
  EXPECT_EQ(a.point, 0) << "the default's point is never inherited";
}

// The second column is point_dialect. "1:#/5" is listed with both values, passing only when it is
// false, and "1:200/5.#" passes only when it is true. 65534 fails because it equals MaskBoss,
// while 70000 wraps to 4464 and passes.
TEST(Address, MaskDialects) {
  struct Case {
    const char* text;
    bool dialect;
    bool ok;
    FidoAddress want;
  } cases[] = {
      {"*", false, true, {A, A, A, A}},
      {"#", true, true, {A, A, B, 0}},
      {"1:*", false, true, {1, A, A, A}},
      {"1:#", true, true, {1, B, 0, 0}},
      {"1:200/*", false, true, {1, 200, A, 0}},
      {"*:*/*.*", true, true, {A, A, A, A}},
      {"1:200/#", false, true, {1, 200, B, 0}},
      {"1:#/5", false, true, {1, B, 5, 0}},
      {"1:200/5.#", true, true, {1, 200, 5, B}},
      {"1:200/#.3", true, true, {1, 200, B, 0}},
      {"200/*", true, true, {1, 200, A, 0}},
      {"1:200/4464@x", false, true, {1, 200, 4464, 0}},
      {"1:200/#.*", true, false, {}},
      {"*:200/5.#", true, false, {}},
      {"1:200/5.#", false, false, {}},
      {"1:#/5", true, false, {}},
      {"1:200/65534", false, false, {}},
      {"1:200/70000", false, true, {1, 200, 4464, 0}},
  };
  for (const Case& c : cases) {
    FidoAddress m;
    EXPECT_EQ(ParseAddressMask(c.text, kDef, c.dialect, &m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(SameAddress(m, c.want))
          << c.text << " gave " << m.zone << " " << m.net << " " << m.node << " " << m.point;
    }
  }
}

TEST(Address, FormatsAndDifferences) {
  EXPECT_EQ(FormatAddress({1, 200, 5, 0}), "1:200/5");
  EXPECT_EQ(FormatAddress({1, 200, 5, 3}), "1:200/5.3");
  // Formatting prints wildcard values as plain numbers, not as "*".
  EXPECT_EQ(FormatAddress({65535, 200, 5, 0}), "65535:200/5");
  EXPECT_EQ(FormatAddress3D({1, 200, 5, 3}), "1:200/5");
  // Each pair differs in one part only, so these rows check the code for each level but not which
  // level wins when several differ.
  EXPECT_EQ(AddressDifference({1, 200, 5, 0}, {1, 200, 5, 1}), 1);
  EXPECT_EQ(AddressDifference({1, 1, 1, 0}, {2, 1, 1, 0}), 4);
  EXPECT_EQ(AddressDifference({1, 1, 1, 0}, {1, 2, 1, 0}), 3);
  EXPECT_EQ(AddressDifference({1, 1, 1, 0}, {1, 1, 2, 0}), 2);
  EXPECT_EQ(AddressDifference({1, 1, 1, 0}, {1, 1, 1, 0}), 0);
}

// The 3D and 4D columns part only at "1:200/5.3"; a dot with nothing after it fails both.
TEST(Address, StrictForms) {
  struct Case {
    const char* text;
    bool is3d;
    bool is4d;
  } cases[] = {
      {"1:200/5", true, true},    {"1:200/", false, false},   {":200/5", false, false},
      {"1:200/5.3", false, true}, {"1:200/5.", false, false}, {"12345", false, false},
      {"1/200:5", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAddress3D(c.text), c.is3d) << c.text;
    EXPECT_EQ(IsAddress4D(c.text), c.is4d) << c.text;
  }
  struct Embedded {
    const char* text;
    bool ok;
    FidoAddress want;
  } embedded[] = {
      {"FidoNet#1:200/5.3", true, {1, 200, 5, 3}},
      {"1:200/5@fidonet", true, {1, 200, 5, 0}},
      {">2:5020/1", true, {2, 5020, 1, 0}},
      {"FidoNet#1:200/5@fidonet", false, {}},
      {"1:200/5 ", false, {}},
      {"1:200", false, {}},
      {"1:/5", false, {}},
  };
  for (const Embedded& c : embedded) {
    // Starts from a nonzero address so that failing rows, whose expected value is 0:0/0.0, prove
    // that the result was cleared. That is why the comparison below runs for failures too.
    FidoAddress a{9, 9, 9, 9};
    EXPECT_EQ(ParseEmbeddedAddress(c.text, &a), c.ok) << c.text;
    EXPECT_TRUE(SameAddress(a, c.want)) << c.text << " gave " << FormatAddress(a);
  }
}

}  // namespace
}  // namespace kv
