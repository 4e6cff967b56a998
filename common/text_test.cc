// Template formatting, number and text helpers, field splitting, calendar
// and CRC-32.
#include "common/text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The odd second is deliberate for the checks below: DOS packing stores 9 as 4 pairs and returns
// 8.
const DateTime k19990305{1999, 3, 5, 7, 4, 9};

TEST(Text, DateTemplates) {
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {" DD NNN YYYY HH:II:SS ", " 05 Mar 1999 07:04:09 "},
      {"yyyy-mm-dd", "1999-03-05"},
      {"YY-MM-DD", "99-03-05"},
      {"DD DD", "05 DD"},
      {"DD NNN YY  HH:II:SS", "05 Mar 99  07:04:09"},
      {" DD NNN HH:II:SS ", " 05 Mar 07:04:09 "},
      {"HH:II", "07:04"},
  };
  // The template is also the failure message, which tells the table rows apart.
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.tmpl, k19990305), c.want) << c.tmpl;
  uint32_t packed = PackDateTime({2001, 1, 9, 13, 5, 7});
  EXPECT_EQ(DosDateText(packed), "01-09-01");
  EXPECT_EQ(DosTimeText(packed), "13:05:06") << "packing drops the odd second";
  EXPECT_EQ(DayName(7), "?????");
  EXPECT_EQ(DayAbbrev(0), "Sun");
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(12), "Dec");
}

TEST(Text, NumbersAndPadding) {
  EXPECT_EQ(TextToNum("  42 "), 42);
  EXPECT_EQ(TextToNum("4x2"), 0);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(TextToNum("-2147483648"), -2147483647 - 1);
  // One above the maximum is refused, not clamped, so the result is 0.
  EXPECT_EQ(TextToNum("2147483648"), 0);
  EXPECT_EQ(NumText(-12), "-12");
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexWord(0x1A3), "01A3");
  EXPECT_EQ(HexLong(0x139C0064), "139C0064");
  EXPECT_EQ(PadLeft("12345", ' ', 2), "12");
  EXPECT_EQ(PadLeft("7", '0', 3), "007");
  EXPECT_EQ(PadRight("12345", '.', 3), "123");
  EXPECT_EQ(PadRight("ab", '.', 4), "ab..");
  EXPECT_EQ(StripBoth("  a b  ", ' '), "a b");
  // Byte 0x84 lies outside ASCII and must come through unchanged, while the letters around it
  // change case.
  EXPECT_EQ(UpperText("abc\x84z"), "ABC\x84Z");
  EXPECT_EQ(LastPos('.', "a.b.c"), 4u);
  EXPECT_EQ(LastPos('x', "abc"), 0u);
  EXPECT_EQ(AddBackslash("C:/MAIL"), "C:/MAIL/");
  // A path already ending in a backslash gets no second separator.
  EXPECT_EQ(AddBackslash("C:\\MAIL\\"), "C:\\MAIL\\");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(Cut255(std::string(300, 'x')).size(), 255u);
}

TEST(Text, Words) {
  std::string line = "ROUTE 2:5020/1 ;note";
  EXPECT_EQ(WordCount(line), 3);
  EXPECT_EQ(ExtractWord(line, 1), "ROUTE");
  EXPECT_EQ(ExtractWord(line, 2), "2:5020/1");
  EXPECT_EQ(ExtractWord(line, 3), ";note");
  EXPECT_EQ(ExtractWord(line, 4), "");
  EXPECT_EQ(ExtractWord(";comment here", 1), ";comment");
  // The tab, blanks and doubled semicolon only separate, leaving "a" and "b".
  EXPECT_EQ(WordCount("\t a;;b  "), 2);
}

TEST(Text, FieldLists) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a, b", {"a", "b"}}, {"a b", {"a", "b"}},
      {"a  b", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},    {"", {""}},
      {",b", {"", "b"}},    {"\"x y\",c", {"\"x y\"", "c"}},
  };
  for (const Case& c : cases) {
    std::string starts = FieldStarts(c.text);
    // ASSERT stops the test on a wrong count, so the loop below does not compare fields that do
    // not line up.
    ASSERT_EQ(FieldCount(starts), static_cast<int>(c.fields.size())) << c.text;
    for (size_t k = 0; k < c.fields.size(); ++k) {
      EXPECT_EQ(FieldAt(c.text, starts, static_cast<int>(k + 1)), c.fields[k]) << c.text;
    }
    // Field numbers start at 1; 0 must give an empty text instead of reading before the list.
    EXPECT_EQ(FieldAt(c.text, starts, 0), "");
  }
  EXPECT_EQ(BalanceQuotes("\"abc"), "\"abc\"");
  EXPECT_EQ(BalanceQuotes("abc\""), "\"abc\"");
  EXPECT_EQ(BalanceQuotes("\""), "\"\"");
  EXPECT_EQ(BalanceQuotes("abc"), "abc");
  EXPECT_EQ(Unquote("\"abc\""), "abc");
  std::string t = "\"a b ,c,,d";
  // The quote is never closed, so blanks and commas all belong to one field, and BalanceQuotes
  // adds the missing quote at the end.
  EXPECT_EQ(NormalizeFields(t, FieldStarts(t)), "\"a b ,c,,d\"");
  std::string u = "x,  \"y\" z";
  // The comma and the run of blanks make a single break, and the fields are joined again with one
  // blank each.
  EXPECT_EQ(NormalizeFields(u, FieldStarts(u)), "x \"y\" z");
}

TEST(Text, CalendarAndCrc) {
  EXPECT_EQ(DateToJulian({1970, 1, 1, 0, 0, 0}), 2440588);
  EXPECT_EQ(DateTimeToUnix({1970, 1, 2, 0, 0, 0}), 86400);
  // The round trip covers 1970-01-01, both sides of the leap day in 2000 (2451604 is February 29,
  // 2451605 March 1), a day in 2020 and the last day of 2099.
  for (int32_t j : {2440588, 2451604, 2451605, 2459000, 2488069}) {
    EXPECT_EQ(DateToJulian(JulianToDate(j)), j);
  }
  DateTime leap = JulianToDate(DateToJulian({2000, 2, 29, 0, 0, 0}));
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
  DateTime dt = UnixToDateTime(DateTimeToUnix(k19990305));
  EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:II:SS", dt), "1999-03-05 07:04:09");
  // Second 9 comes back from the packed form as 8, hence one second less.
  EXPECT_EQ(DosToUnix(PackDateTime(k19990305)), DateTimeToUnix(k19990305) - 1);
  // Past 2038, to the end of what JAM's unsigned Unix times and DOS packed
  // stamps hold; figures of `date -u -d ... +%s`.
  struct Later {
    DateTime dt;
    // The later rows exceed a signed 32-bit value, beginning with 2147483648 in the first.
    int64_t unix_time;
    const char* text;
  } later[] = {
      {{2038, 1, 19, 3, 14, 8}, 2147483648, "2038-01-19 03:14:08"},
      {{2039, 3, 1, 0, 0, 0}, 2182550400, "2039-03-01 00:00:00"},
      {{2099, 12, 31, 23, 59, 58}, 4102444798, "2099-12-31 23:59:58"},
      {{2100, 3, 1, 0, 0, 0}, 4107542400, "2100-03-01 00:00:00"},
      {{2106, 2, 7, 6, 28, 15}, 4294967295, "2106-02-07 06:28:15"},
      {{2107, 12, 31, 23, 59, 58}, 4354819198, "2107-12-31 23:59:58"},
  };
  for (const Later& c : later) {
    EXPECT_EQ(DateTimeToUnix(c.dt), c.unix_time) << c.text;
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:II:SS", UnixToDateTime(c.unix_time)), c.text);
    // Only rows with an odd second lose one: 06:28:15 packs to 06:28:14, while the even rows match
    // exactly.
    EXPECT_EQ(DosToUnix(PackDateTime(c.dt)), c.unix_time - c.dt.second % 2) << c.text;
  }
  // One second past the largest unsigned 32-bit time must still fall in 2106; a wrapped value
  // would show 1970.
  EXPECT_EQ(FormatDateTime("YYYY-MM-DD", UnixToDateTime(int64_t{0xFFFFFFFFu} + 1)),
            "2106-02-07");
  // Presetting and finally inverting all bits is the caller's part of CRC-32; 0xCBF43926 is the
  // well-known check value for the digits "123456789".
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("123456789")) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
}

}  // namespace
}  // namespace kv
