#include "common/console_charset.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

std::string Recode(const std::string& s) { return Cp437ToUtf8(s.data(), s.size()); }

TEST(Cp437ToUtf8, RecodesWhatTheProgramsPrint) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"plain text 123\n", "plain text 123\n"},
      {"Tamrel/DOS 0.36/beta \xFE Korvane", "Tamrel/DOS 0.36/beta \u25A0 Korvane"},
      {" \xCD\xCD\x10 ", " \u2550\u2550\u25BA "},                  // PRETTYPRINT arrow
      {"\x11\xCD NO NODELIST\xCD\x10", "\u25C4\u2550 NO NODELIST\u2550\u25BA"},
      {"Error\a\r\n\t\b\x1B", "Error\a\r\n\t\b\x1B"},              // controls stay
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80\x9B\xE1\xFF\x7F", "\u00C7\u00A2\u00DF\u00A0\u2302"},
  };
  for (const Case& c : cases) EXPECT_EQ(Recode(c.cp437), c.utf8) << c.cp437;
}

TEST(Cp437ToUtf8, EveryByteGivesOneCharacter) {
  for (int b = 0; b < 256; ++b) {
    std::string out = Recode(std::string(1, static_cast<char>(b)));
    ASSERT_FALSE(out.empty()) << b;
    unsigned char lead = static_cast<unsigned char>(out[0]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(out.size(), length) << b;
  }
}

TEST(ConsoleWantsUtf8, ForcedFirstThenTheFirstLocaleSet) {
  struct Case {
    const char* forced;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"", "", "", "", false},
      {"", "", "", "en_US.UTF-8", true},
      {"", "", "", "de_DE.utf8", true},
      {"", "", "", "C", false},
      {"", "C", "", "en_US.UTF-8", false},           // LC_ALL wins
      {"", "", "ru_RU.UTF-8", "C", true},            // LC_CTYPE before LANG
      {"", "POSIX", "ru_RU.UTF-8", "", false},
      {"utf-8", "C", "", "", true},                  // forced either way
      {"UTF8", "", "", "", true},
      {"cp437", "", "", "en_US.UTF-8", false},
      {"437", "en_US.UTF-8", "", "", false},
      {"auto", "", "", "en_US.UTF-8", true},         // anything else: the locale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleWantsUtf8(c.forced, c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << c.forced << "|" << c.lc_all << "|" << c.lc_ctype << "|" << c.lang;
  }
}

}  // namespace
}  // namespace kv
