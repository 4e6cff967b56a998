// The console's character set. The programs write code page 437, as the
// DOS mail software they stand in for did; on its way out that text is
// recoded for the terminal, so that the banners' squares, PRETTYPRINT's
// arrows and box lines show as such on a UTF-8 terminal and as plain ASCII
// on any other. Files are never recoded.
//
// The environment variable KORVANE_CONSOLE decides: "utf-8" recodes to
// UTF-8, "cp437" keeps the bytes (for a real code page 437 screen); unset
// (or anything else), the locale decides: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty gives UTF-8 when it names UTF-8, else (and
// when none is set) ASCII.
#ifndef KV_COMMON_CONSOLE_CHARSET_H_
#define KV_COMMON_CONSOLE_CHARSET_H_

#include <cstddef>
#include <string>

namespace kv {

// The code page 437 bytes as UTF-8. Line ends, tab, backspace, bell and
// escape stay control bytes; the other control bytes are the glyphs the
// DOS screen showed for them (0x10 is a right-pointing triangle).
std::string Cp437ToUtf8(const char* data, size_t size);

// The code page 437 bytes as ASCII: the arrows and box lines in the ASCII
// forms PRETTYPRINT = No prints (">", "<", "=", "-", "|", "+"), the square
// as "*", other bytes above 0x7E and the control bytes the DOS screen showed
// as glyphs as "?". Line ends, tab, backspace, bell and escape stay.
std::string Cp437ToAscii(const char* data, size_t size);

enum class ConsoleCharset { kCp437, kUtf8, kAscii };

// The console's character set by the rule above, from the values of
// KORVANE_CONSOLE, LC_ALL, LC_CTYPE and LANG ("" when unset).
ConsoleCharset ChooseConsoleCharset(const std::string& forced, const std::string& lc_all,
                                    const std::string& lc_ctype, const std::string& lang);

// Reads the environment and, unless the console wants code page 437,
// recodes all further standard output. Called first thing by each program.
void SetUpConsole();

}  // namespace kv

#endif  // KV_COMMON_CONSOLE_CHARSET_H_
