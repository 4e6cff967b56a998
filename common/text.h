// Small text, number, date and checksum routines shared by all three
// programs: the date-time template formatter behind log stamps and message
// dates, fixed-layout date texts, number conversions, word and field
// splitting, padding, trimming and ASCII-only case, calendar conversions
// between DOS packed time, Julian days and Unix time, and CRC-32. Positions
// are 1-based as in the record formats; results are cut at 255 bytes.
#ifndef KV_COMMON_TEXT_H_
#define KV_COMMON_TEXT_H_

#include <cstdint>
#include <string>

namespace kv {

inline constexpr size_t kMaxText = 255;

// Cuts `s` to 255 bytes.
std::string Cut255(std::string s);

// Removes a UTF-8 byte-order mark from the start of a file's first line:
// editors write one, and it is no part of the first keyword.
void SkipByteOrderMark(std::string* first_line);

struct DateTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1 to 12
  uint16_t day = 0;    // 1 to 31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

// DOS packed date-time: bits 31-25 year-1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 second/2.
uint32_t PackDateTime(const DateTime& dt);
DateTime UnpackDateTime(uint32_t packed);

// Template tokens DD YY(YY) MM HH SS II NNN, found in any case, first
// occurrence each, written over in place (the length stays).
std::string FormatDateTime(const std::string& tmpl, const DateTime& dt);
std::string FormatDosDateTime(const std::string& tmpl, uint32_t packed);
// The local date and time now, packed (no midnight guard).
uint32_t NowPacked();
// The local clock now as a DateTime, and its day of week (0 = Sunday).
DateTime NowDateTime(uint16_t* weekday = nullptr);
std::string DosDateText(uint32_t packed);  // "MM-DD-YY"
std::string DosTimeText(uint32_t packed);  // "HH:MM:SS"
std::string DayName(int day_of_week);      // "Sunday" ... or "?????"
std::string DayAbbrev(int day_of_week);    // "Sun" ... or "???"
std::string MonthAbbrev(int month);        // "Jan" ... or "???"

// Numbers.
std::string NumText(int32_t n);
int32_t TextToNum(const std::string& s);  // 0 when not a valid number
// True and *value when `s` (blanks trimmed) is a valid signed 32-bit decimal.
bool ParseInt32(const std::string& s, int32_t* value);
std::string HexByte(uint8_t v);
std::string HexWord(uint16_t v);
std::string HexLong(uint32_t v);

// Text.
std::string PadLeft(const std::string& s, char fill, size_t width);
std::string PadRight(const std::string& s, char fill, size_t width);
std::string StripLeading(const std::string& s, char c);
std::string StripTrailing(const std::string& s, char c);
std::string StripBoth(const std::string& s, char c);
std::string UpperText(const std::string& s);
std::string LowerText(const std::string& s);
char UpperChar(char c);
char LowerChar(char c);
// Case-insensitive (ASCII) equality.
bool SameText(const std::string& a, const std::string& b);
size_t LastPos(char c, const std::string& s);  // 1-based; 0 if none
// Appends "/" (our directory separator) unless empty or ending in "/" or "\".
std::string AddBackslash(const std::string& path);
// Words separated by runs of blank, tab and ";"; a word right after ";"
// comes back with the ";" in front.
int WordCount(const std::string& s);
std::string ExtractWord(const std::string& s, int n);
// Comma/blank separated lists with double-quote grouping: the field start
// list holds, as byte values, the 1-based start of each field.
std::string FieldStarts(const std::string& s, size_t max_length = kMaxText);
int FieldCount(const std::string& starts);
std::string FieldAt(const std::string& s, const std::string& starts, int k);
std::string BalanceQuotes(const std::string& s);
std::string Unquote(const std::string& s);
std::string NormalizeFields(const std::string& s, const std::string& starts);

// Calendar (local time, no zone applied) and checksum. Seconds are 64-bit,
// so dates after 2038 come out right; stored 32-bit Unix times are passed
// in as unsigned values.
int32_t DateToJulian(const DateTime& dt);
DateTime JulianToDate(int32_t julian);
DateTime UnixToDateTime(int64_t t);
int64_t DateTimeToUnix(const DateTime& dt);
int64_t DosToUnix(uint32_t packed);
uint32_t Crc32Update(uint8_t byte, uint32_t crc);

}  // namespace kv

#endif  // KV_COMMON_TEXT_H_
