// The console's character set. The programs write code page 437, as the
// DOS mail software they stand in for did; on a UTF-8 terminal those bytes
// are recoded on their way out, so that the banners' squares, PRETTYPRINT's
// arrows and box lines show as such. Files are never recoded.
//
// The environment variable KORVANE_CONSOLE decides: "utf-8" recodes,
// "cp437" keeps the bytes; unset (or anything else), the locale decides:
// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty
// recodes when it names UTF-8.
#ifndef KV_COMMON_CONSOLE_CHARSET_H_
#define KV_COMMON_CONSOLE_CHARSET_H_

#include <cstddef>
#include <string>

namespace kv {

// The code page 437 bytes as UTF-8. Line ends, tab, backspace, bell and
// escape stay control bytes; the other control bytes are the glyphs the
// DOS screen showed for them (0x10 is a right-pointing triangle).
std::string Cp437ToUtf8(const char* data, size_t size);

// True when the console wants UTF-8, by the rule above, from the values of
// KORVANE_CONSOLE, LC_ALL, LC_CTYPE and LANG ("" when unset).
bool ConsoleWantsUtf8(const std::string& forced, const std::string& lc_all,
                      const std::string& lc_ctype, const std::string& lang);

// Reads the environment and, when the console wants UTF-8, recodes all
// further standard output. Called first thing by each program.
void SetUpConsole();

}  // namespace kv

#endif  // KV_COMMON_CONSOLE_CHARSET_H_
