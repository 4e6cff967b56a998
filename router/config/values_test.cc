// Value syntaxes that the keyword tests do not reach through a keyword:
// the half-hour times with their local-to-UTC shift, and the small parsers.
#include "router/config/values.h"

#include <gtest/gtest.h>

#include "router/runtime/run_state.h"

namespace kv {
namespace {

TEST(ParseHalfHour, Forms) {
  struct Case {
    const char* text;
    int32_t utc_offset;  // seconds, UTC minus local
    int slot;            // -1: refused
  } cases[] = {
      {"*9:00", 0, 18},    {"*9:30", 0, 19},    {"*9", 0, 18},       {"*0", 0, 0},
      {"*23:30", 0, 47},   {"9:00", -3600, 16}, {"0:00", -3600, 46}, {"23:30", 3600, 1},
      {"9:00", -19800, 7}, {"*12:15", 0, -1},   {"*123", 0, -1},     {"*25", 0, -1},
      {"*24", 0, -1},      {"", 0, -1},         {"*", 0, -1},        {"9:0", 0, -1},
      {"-1", 0, -1},       {"a:00", 0, -1},
  };
  for (const Case& c : cases) {
    kv::Run().utc_offset = c.utc_offset;
    uint8_t slot = 99;
    bool ok = ParseHalfHour(c.text, kv::Run().utc_offset, &slot);
    EXPECT_EQ(ok ? slot : -1, c.slot) << c.text << " offset " << c.utc_offset;
  }
  kv::Run().utc_offset = 0;
}

TEST(Values, SmallParsers) {
  int16_t n = 0;
  EXPECT_TRUE(ParseSmallNumber("-32768", &n));
  EXPECT_EQ(n, -32768);
  EXPECT_FALSE(ParseSmallNumber("32768", &n));
  std::string s;
  EXPECT_TRUE(ParseDirectory("\"\"", &s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(ParseDirectory("\"C:\\Fido\\\"", &s));
  EXPECT_EQ(s, "C:/Fido/");
  EXPECT_TRUE(ParsePath("\"a b\"", &s));
  EXPECT_EQ(s, "a b");
  EXPECT_TRUE(ParsePath("\"a", &s));  // only a pair of quotes goes
  EXPECT_EQ(s, "\"a");
  PacketType t;
  EXPECT_TRUE(ParsePacketType("2+", &t));
  EXPECT_EQ(t, PacketType::k2Plus);
  EXPECT_FALSE(ParsePacketType("2", &t));
  EXPECT_FALSE(ParsePacketType("2.2x", &t));
  AreaKind k;
  EXPECT_TRUE(ParseAreaKind("jam", &k));
  EXPECT_EQ(k, AreaKind::kJam);
  EXPECT_TRUE(HasDirectoryPart("c:x.cfg"));
  EXPECT_TRUE(HasDirectoryPart("\\x.cfg"));
  EXPECT_FALSE(HasDirectoryPart("x.cfg"));
}

}  // namespace
}  // namespace kv
