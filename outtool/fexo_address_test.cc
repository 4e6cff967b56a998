// fexo's address syntax, as a table of texts.
#include "outtool/fexo_address.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(FexoAddress, FormsAndDefaults) {
  const FidoAddress main{2, 5020, 1041, 0};
  struct Case {
    const char* text;
    bool ok;
    FidoAddress want;
  } cases[] = {
      {"1:2/3", true, {1, 2, 3, 0}},
      {"2:5020/1041.7@fidonet", true, {2, 5020, 1041, 7}},
      {"5030/1", true, {2, 5030, 1, 0}},
      {"123", true, {2, 5020, 123, 0}},
      {"/77", true, {2, 5020, 77, 0}},
      {".7", true, {2, 5020, 1041, 7}},
      {"99.4", true, {2, 5020, 99, 4}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}},
      {"2:1041", false, {}},    // a colon without a slash
      {"5020/1:2", false, {}},  // a slash before the colon
      {"1.2/3", false, {}},     // a dot before the slash
      {"2:/5", false, {}},      // the net left empty after a zone
      {"5020/", false, {}},
      {"5020/.7", false, {}},
      {"", false, {}},
      {"readme.txt", false, {}},
      {"$10", false, {}},    // decimal only
      {"65536", false, {}},  // beyond 16 bits
      {"2:5020/99999999999999999999", false, {}},
      {"1:2/3.4.5", false, {}},
  };
  for (const Case& c : cases) {
    FidoAddress a{9, 9, 9, 9};
    EXPECT_EQ(ParseFexoAddress(c.text, main, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FexoAddressText(a), FexoAddressText(c.want)) << c.text;
    }
  }
}

TEST(FexoAddress, TextAlwaysShowsThePoint) {
  EXPECT_EQ(FexoAddressText({2, 5020, 1041, 0}), "2:5020/1041.0");
}

}  // namespace
}  // namespace kv
