// Code page 437 on a UTF-8 console. See console_charset.h.
#include "common/console_charset.h"

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

// UTF-8 of each byte of code page 437, by byte value.
const char* const kCp437[256] = {
    "\x00", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\x07",
    "\x08", "\x09", "\x0A", "\xE2\x99\x82", "\xE2\x99\x80", "\x0D", "\xE2\x99\xAB", "\xE2\x98\xBC",
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6", "\xC2\xA7", "\xE2\x96\xAC", "\xE2\x86\xA8",
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\x1B", "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",
    "\x20", "\x21", "\x22", "\x23", "\x24", "\x25", "\x26", "\x27",
    "\x28", "\x29", "\x2A", "\x2B", "\x2C", "\x2D", "\x2E", "\x2F",
    "\x30", "\x31", "\x32", "\x33", "\x34", "\x35", "\x36", "\x37",
    "\x38", "\x39", "\x3A", "\x3B", "\x3C", "\x3D", "\x3E", "\x3F",
    "\x40", "\x41", "\x42", "\x43", "\x44", "\x45", "\x46", "\x47",
    "\x48", "\x49", "\x4A", "\x4B", "\x4C", "\x4D", "\x4E", "\x4F",
    "\x50", "\x51", "\x52", "\x53", "\x54", "\x55", "\x56", "\x57",
    "\x58", "\x59", "\x5A", "\x5B", "\x5C", "\x5D", "\x5E", "\x5F",
    "\x60", "\x61", "\x62", "\x63", "\x64", "\x65", "\x66", "\x67",
    "\x68", "\x69", "\x6A", "\x6B", "\x6C", "\x6D", "\x6E", "\x6F",
    "\x70", "\x71", "\x72", "\x73", "\x74", "\x75", "\x76", "\x77",
    "\x78", "\x79", "\x7A", "\x7B", "\x7C", "\x7D", "\x7E", "\xE2\x8C\x82",
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",
};

// The ASCII stand-in for one code page 437 byte.
char AsciiForm(unsigned char c) {
  // Each byte gives exactly one character, which lets Cp437ToAscii convert in place and keeps
  // columns aligned.
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  switch (c) {
    // These are the control bytes that kCp437 also passes through unchanged; keep the two in step,
    // or the console would behave differently in UTF-8 and ASCII.
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x1B:
      return static_cast<char>(c);  // controls that stay controls
    case 0x10: case 0x1A:
      return '>';
    case 0x11:
      return '<';
    case 0x18: case 0x1E:
      return '^';
    case 0x19: case 0x1F:
      return 'v';
    case 0xFE:
      return '*';
    default:
      break;
  }
  if (c >= 0xB0 && c <= 0xB2) return '#';  // shades
  if (c >= 0xDB && c <= 0xDF) return '#';  // blocks
  // Only the plain horizontal and vertical lines, single and double, have their own forms; the
  // rest of the range falls through to "+", so a double corner such as 0xC9 and a single one such
  // as 0xDA look the same.
  if (c >= 0xB3 && c <= 0xDA) {
    if (c == 0xC4) return '-';
    if (c == 0xCD) return '=';
    if (c == 0xB3 || c == 0xBA) return '|';
    return '+';  // corners and junctions
  }
  // Reached by 0x7F, by accented letters and other symbols above the box range, and by control
  // bytes not listed in the switch.
  return '?';
}

// Upper-casing first lets "en_US.utf8" and "en_US.UTF-8" both match; the name may stand anywhere
// in the value.
bool NamesUtf8(const std::string& locale) {
  std::string up = UpperText(locale);
  return up.find("UTF-8") != std::string::npos || up.find("UTF8") != std::string::npos;
}

// The result of GetEnv is not looked at, because ChooseConsoleCharset treats an unset variable and
// an empty one alike.
std::string Env(const char* name) {
  std::string value;
  platform::GetEnv(name, &value);
  return value;
}

}  // namespace

// Each byte is converted on its own with no state kept between calls, so text handed over in
// pieces gives the same output as text handed over whole.
std::string Cp437ToUtf8(const char* data, size_t size) {
  std::string out;
  // The extra quarter is only a first guess for mostly ASCII text: 100 bytes reserve 125, but 100
  // box characters need 300 and the string grows by itself.
  out.reserve(size + size / 4);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == 0) {
      // The table holds C strings, so its entry for byte 0 has length zero and appending it would
      // lose the byte.
      out.push_back('\0');
    } else {
      out += kCp437[c];
    }
  }
  return out;
}

std::string Cp437ToAscii(const char* data, size_t size) {
  std::string out(data, size);
  for (char& ch : out) ch = AsciiForm(static_cast<unsigned char>(ch));
  return out;
}

// The forced value must match in full, apart from case; anything else, such as "ascii", is ignored
// and the locale decides.
ConsoleCharset ChooseConsoleCharset(const std::string& forced, const std::string& lc_all,
                                    const std::string& lc_ctype, const std::string& lang) {
  std::string f = UpperText(forced);
  if (f == "UTF-8" || f == "UTF8") return ConsoleCharset::kUtf8;
  if (f == "CP437" || f == "437") return ConsoleCharset::kCp437;
  for (const std::string* locale : {&lc_all, &lc_ctype, &lang}) {
    // The first value that is not empty ends the search even when it does not name UTF-8: LC_ALL
    // "C" with LANG "en_US.UTF-8" gives ASCII.
    if (!locale->empty()) return NamesUtf8(*locale) ? ConsoleCharset::kUtf8 : ConsoleCharset::kAscii;
  }
  return ConsoleCharset::kAscii;
}

// Has to run before the program's first output, since text already written is not recoded.
void SetUpConsole() {
  switch (ChooseConsoleCharset(Env("KORVANE_CONSOLE"), Env("LC_ALL"), Env("LC_CTYPE"),
                               Env("LANG"))) {
    case ConsoleCharset::kUtf8:
      platform::RecodeStandardOutput(Cp437ToUtf8);
      break;
    case ConsoleCharset::kAscii:
      platform::RecodeStandardOutput(Cp437ToAscii);
      break;
    // No converter is installed, so the bytes go out as the program wrote them.
    case ConsoleCharset::kCp437:
      break;
  }
}

}  // namespace kv
