// The two log files of the suite. The router log appends each stamped line
// by opening, appending and closing the file under deny-write sharing, so
// several router tasks can share one log; a configured set of marks decides
// which lines are written, and nothing is echoed. The compiler log stays
// open for the compiler's run and echoes every message on the console.
// AppendLine, the shared line appender, also serves the traffic log, flow
// files and the *.MSG base.
#ifndef KV_COMMON_LOG_H_
#define KV_COMMON_LOG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

// Level marks, from least to most verbose.
using LogMark = char;
inline constexpr LogMark kMarkError = '!';
inline constexpr LogMark kMarkNotable = '*';
inline constexpr LogMark kMarkRun = '+';
inline constexpr LogMark kMarkMessage = ':';
inline constexpr LogMark kMarkStep = '#';
inline constexpr LogMark kMarkInfo = ' ';
inline constexpr LogMark kMarkDebug = '>';
inline constexpr char kAllMarks[] = "!*+:# >";
inline constexpr char kDefaultLogLevels[] = "!*+:# ";

// Appends `text` and CR LF to `file_name`, creating the file when missing.
// Opens with mode 0x22 and waits out sharing conflicts (5, 32) in steps of
// 100 ms, at most 50 attempts (our limit, so a read-only file cannot hang
// the run). A last line without its line end is ended with CR LF first; a
// write that fails is cut back, so no part of the line stays. Returns 0 or
// the DOS error of the first failing step.
uint16_t AppendLine(const std::string& file_name, const std::string& text);
// As AppendLine for several lines, in one write.
uint16_t AppendLines(const std::string& file_name, const std::vector<std::string>& lines);

// Sets the router log: tag cut to 4, file name to 79 (kept whole here, a
// path is never cut), levels to 7. A name equal to "NUL" in any case
// disables the log. Until the first call every line is discarded.
void LogInit(const std::string& tag, const std::string& file_name, const std::string& levels);

// Writes mark, " DD NNN HH:II:SS ", tag, blank, text (cut to 255) when the
// mark is in the level set and the log is enabled. Failures are ignored.
void LogLine(LogMark mark, const std::string& text);

// Writes an empty line (CR LF) unless disabled; levels do not apply.
void LogEmptyLine();

// While a sink is set, the lines LogLine and LogEmptyLine would write go
// to it, formatted (stamp included, no CR LF), instead of the file; an
// empty function ends the diversion. LogWriteLines writes such lines, in
// one append.
void LogDivert(std::function<void(const std::string&)> sink);
void LogWriteLines(const std::vector<std::string>& lines);

// The DOS error of the last line the router log tried to write, 0 when it
// was written. The log itself stays silent; the start of a run asks this
// once to warn the sysop.
uint16_t LogLastError();

// Closes the router log: later lines are discarded.
void LogClose();

// Parses a LOGLEVEL value: a digit 0-6, or a quoted list of marks. On
// success stores the level set (repeated marks once) and returns true.
bool ParseLogLevel(const std::string& value, std::string* levels);

// The router log line for `mark` and `text` at `when` (tag included),
// exposed for tests and for callers that must show what was logged.
std::string FormatLogLine(LogMark mark, const std::string& tag, const std::string& text,
                          uint32_t when);

// Compiler log (tamreld). Marks by level: 0 " ", 1 "*", 2 "+", 3 "!".
void CompilerLogOpen(const std::string& file_name);
// Prints `text` on the console (whole line when console_width is 0, else
// right-aligned in that width without line end), then logs it.
void CompilerLogLine(const std::string& text, int level, int console_width);
void CompilerLogClose();
bool CompilerLogIsOpen();
// The compiler log line (without CR LF) for tests.
std::string FormatCompilerLogLine(const std::string& text, int level, uint32_t when);

}  // namespace kv

#endif  // KV_COMMON_LOG_H_
