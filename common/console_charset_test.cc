/*
 * Checks the recoding of CP437 console bytes to UTF-8 and to plain ASCII, and the choice among
 * three console charsets. Both conversions are covered by tables of exact strings, which pin the
 * mapping, and by loops over single bytes, which bound the shape of the output. The last test
 * feeds a forced name and three locale settings to the chooser, an empty string standing for a
 * setting not given.
 */
#include "common/console_charset.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Passing the size along keeps an embedded NUL as data: the row holding a, NUL, b must come back
// as three bytes.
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
    // The lead byte tells how long a UTF-8 sequence is: 0x80 becomes U+00C7, bytes C3 87, and C3
    // gives 2; 0xFE becomes U+25A0, bytes E2 96 A0, and E2 gives 3. A second character would make
    // the result longer than that.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(out.size(), length) << b;
  }
}

TEST(Cp437ToAscii, GivesThePlainFormsAndNothingAbove127) {
  struct Case {
    std::string cp437;
    std::string ascii;
  } cases[] = {
      {"plain text 123\n", "plain text 123\n"},
      {"Tamrel/DOS 0.36/beta \xFE Korvane", "Tamrel/DOS 0.36/beta * Korvane"},
      {" \xCD\xCD\x10 ", " ==> "},                                    // PRETTYPRINT arrow
      {"\x11\xCD NO NODELIST\xCD\x10", "<= NO NODELIST=>"},
      {"\x10\x10\x10 2:5020/1", ">>> 2:5020/1"},                        // node query
      {"\xC4\xB3\xDA\xBA\xB1\xDB", "-|+|##"},
      {"Error\a\r\n\t\b\x1B", "Error\a\r\n\t\b\x1B"},              // controls stay
      {"\x80\x9B\xE1\xFF\x7F\x01\x14", "???????"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToAscii(c.cp437.data(), c.cp437.size()), c.ascii) << c.cp437;
  }
  // Starts at 0x20 because controls such as tab and ESC pass through unchanged and would fail the
  // range check. 0x7F is included and has to be replaced.
  for (int b = 0x20; b < 256; ++b) {
    const char in = static_cast<char>(b);
    const unsigned char out = static_cast<unsigned char>(Cp437ToAscii(&in, 1)[0]);
    EXPECT_TRUE(out >= 0x20 && out < 0x7F) << b;
  }
}

TEST(ChooseConsoleCharset, ForcedFirstThenTheFirstLocaleSet) {
  constexpr ConsoleCharset kUtf8 = ConsoleCharset::kUtf8;
  constexpr ConsoleCharset kAscii = ConsoleCharset::kAscii;
  constexpr ConsoleCharset kCp437 = ConsoleCharset::kCp437;
  struct Case {
    // The fields stand in order of precedence: an LC_ALL of "C" gives ASCII although LANG names
    // UTF-8.
    const char* forced;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    ConsoleCharset charset;
  } cases[] = {
      {"", "", "", "", kAscii},
      {"", "", "", "en_US.UTF-8", kUtf8},
      {"", "", "", "de_DE.utf8", kUtf8},
      {"", "", "", "C", kAscii},
      {"", "C", "", "en_US.UTF-8", kAscii},          // LC_ALL wins
      {"", "", "ru_RU.UTF-8", "C", kUtf8},           // LC_CTYPE before LANG
      {"", "POSIX", "ru_RU.UTF-8", "", kAscii},
      {"", "", "", "ru_RU.KOI8-R", kAscii},
      {"utf-8", "C", "", "", kUtf8},                 // forced either way
      {"UTF8", "", "", "", kUtf8},
      {"cp437", "", "", "en_US.UTF-8", kCp437},
      {"437", "C", "", "", kCp437},
      {"auto", "", "", "en_US.UTF-8", kUtf8},        // anything else: the locale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseConsoleCharset(c.forced, c.lc_all, c.lc_ctype, c.lang), c.charset)
        << c.forced << "|" << c.lc_all << "|" << c.lc_ctype << "|" << c.lang;
  }
}

}  // namespace
}  // namespace kv
