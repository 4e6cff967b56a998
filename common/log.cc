// The router log (open, append, close per line, filtered by marks), the
// line appender under it, and the compiler log that stays open and echoes
// on the console.
#include "common/log.h"

#include <functional>

#include <cstdio>

#include "common/files.h"
#include "common/multitask.h"
#include "common/text.h"

namespace kv {
namespace {

constexpr int kAppendAttempts = 50;
// Lines go to the end even when a program that takes no sharing locks has
// written meanwhile.
constexpr uint8_t kLogMode = platform::kModeReadWriteDenyWrite | platform::kAppendWrites;

struct RouterLog {
  bool initialized = false;  // lines before LogInit are discarded
  std::string tag;
  std::string file_name = "NUL";
  bool disabled = true;
  std::string levels = kAllMarks;
  uint16_t last_error = 0;  // of the last line written, so the start can warn once
  std::function<void(const std::string&)> diversion;  // takes lines instead of the file
};

RouterLog& Router() {
  static RouterLog log;
  return log;
}

struct CompilerLog {
  DosFile file;
  bool open = false;
};

CompilerLog& Compiler() {
  static CompilerLog log;
  return log;
}

const char kCompilerTag[] = " TMR  ";
const char kCompilerMarks[] = " *+!";

// Writes `text` and CR LF at the current position.
uint16_t WriteLine(platform::FileHandle h, const std::string& text) {
  std::string line = text + "\r\n";
  size_t put = 0;
  return platform::Write(h, line.data(), line.size(), &put);
}

// What ends the file's last line when it has no line end (another tool or
// a hand edit left it so): CR LF, or LF after a lone CR; else nothing. The
// handle stays at `end`.
std::string LineStart(platform::FileHandle h, int64_t end) {
  if (end == 0) return "";
  char last = '\n';
  size_t got = 0;
  if (platform::ReadAt(h, end - 1, &last, 1, &got) != 0 || got != 1) last = '\n';
  if (last == '\n') return "";
  return last == '\r' ? "\n" : "\r\n";
}

}  // namespace

uint16_t AppendLine(const std::string& file_name, const std::string& text) {
  return AppendLines(file_name, {text});
}

uint16_t AppendLines(const std::string& file_name, const std::vector<std::string>& lines) {
  if (lines.empty()) return 0;
  std::string text = lines.front();
  for (size_t i = 1; i < lines.size(); ++i) text += "\r\n" + lines[i];
  platform::FileHandle h = platform::kNoFile;
  uint16_t rc = platform::kDosAccessDenied;
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    rc = platform::Open(file_name, kLogMode, &h);
    if (rc == platform::kDosFileNotFound) {
      // CreateNew, so that two writers creating the log at once never
      // truncate each other's first line.
      rc = platform::CreateNew(file_name, kLogMode, &h);
      if (rc == platform::kDosFileExists) continue;
    }
    if (!IsSharingError(rc)) break;
    WaitIdle(RetryWait);
  }
  if (rc != 0) return rc;
  int64_t end = 0;
  rc = platform::Seek(h, 0, 2, &end);
  if (rc == 0) rc = WriteLine(h, LineStart(h, end) + text);
  // A line cut short by a full disk would have the next one glued on; of
  // several lines none stays then.
  if (rc != 0) (void)platform::Truncate(h, end);
  uint16_t close_rc = platform::Close(h);
  return rc != 0 ? rc : close_rc;
}

void LogInit(const std::string& tag, const std::string& file_name, const std::string& levels) {
  RouterLog& log = Router();
  log.initialized = true;
  log.tag = tag.substr(0, 4);
  log.file_name = file_name;
  log.levels = levels.substr(0, 7);
  log.disabled = UpperText(file_name) == "NUL";
}

uint16_t LogLastError() { return Router().last_error; }


void LogClose() {
  RouterLog& log = Router();
  log.disabled = true;
  log.file_name = "NUL";
}

std::string FormatLogLine(LogMark mark, const std::string& tag, const std::string& text,
                          uint32_t when) {
  std::string line =
      std::string(1, mark) + FormatDosDateTime(" DD NNN HH:II:SS ", when) + tag + " " + text;
  return Cut255(line);
}

void LogLine(LogMark mark, const std::string& text) {
  RouterLog& log = Router();
  if (!log.initialized || log.levels.find(mark) == std::string::npos || log.disabled) return;
  // One reading of the clock gives date and time of the same day.
  const std::string line = FormatLogLine(mark, log.tag, text, NowPacked());
  if (log.diversion) {
    log.diversion(line);
    return;
  }
  log.last_error = AppendLine(log.file_name, line);
}

void LogDivert(std::function<void(const std::string&)> sink) {
  Router().diversion = std::move(sink);
}

void LogWriteLines(const std::vector<std::string>& lines) {
  RouterLog& log = Router();
  if (!log.initialized || log.disabled || lines.empty()) return;
  log.last_error = AppendLines(log.file_name, lines);
}

void LogEmptyLine() {
  RouterLog& log = Router();
  if (!log.initialized || log.disabled) return;
  if (log.diversion) {
    log.diversion("");
    return;
  }
  log.last_error = AppendLine(log.file_name, "");
}

bool ParseLogLevel(const std::string& value, std::string* levels) {
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '6') {
    *levels = std::string(kAllMarks, static_cast<size_t>(value[0] - '0' + 1));
    return true;
  }
  if (value.size() < 2 || (value[0] != '"' && value[0] != '\'') || value.back() != value[0])
    return false;
  std::string marks;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (std::string(kAllMarks).find(c) == std::string::npos) return false;
    if (marks.find(c) == std::string::npos) marks += c;
  }
  *levels = marks;
  return true;
}

// ---------------------------------------------------------------------------
// Compiler log
// ---------------------------------------------------------------------------

std::string FormatCompilerLogLine(const std::string& text, int level, uint32_t when) {
  char mark = level >= 0 && level <= 3 ? kCompilerMarks[level] : ' ';
  return std::string(" ") + mark + " " + FormatDosDateTime("DD NNN HH:II:SS", when) + kCompilerTag +
         text;
}

namespace {

bool CompilerWrite(const std::string& line) {
  CompilerLog& log = Compiler();
  return WriteLine(log.file.handle, line) == 0;
}

}  // namespace

void CompilerLogOpen(const std::string& file_name) {
  CompilerLog& log = Compiler();
  if (log.open) CompilerLogClose();
  AssignName(&log.file, file_name);
  bool ok = FileExists(file_name) ? ResetRetry(&log.file, platform::kModeReadWriteDenyWrite)
                                  : RewriteRetry(&log.file, platform::kModeReadWriteDenyWrite);
  if (ok) ok = platform::Seek(log.file.handle, 0, 2, nullptr) == 0;
  if (!ok) {
    CloseFile(&log.file);
    std::printf("Can't open log file %s\n", file_name.c_str());
    return;
  }
  log.open = true;
  CompilerWrite("");
  CompilerWrite(FormatCompilerLogLine("Begin, Tamrel/DOS 0.36/beta", 1, NowPacked()));
}

void CompilerLogLine(const std::string& text, int level, int console_width) {
  if (console_width == 0) {
    std::printf("%s\n", text.c_str());
  } else {
    std::printf("%*s", console_width, text.c_str());
  }
  std::fflush(stdout);
  if (!Compiler().open) return;
  if (!CompilerWrite(FormatCompilerLogLine(text, level, NowPacked()))) {
    std::printf("Can't write to log\n");
  }
}

void CompilerLogClose() {
  CompilerLog& log = Compiler();
  if (!log.open) return;
  if (!CompilerWrite(FormatCompilerLogLine("End, Tamrel/DOS 0.36/beta", 1, NowPacked()))) {
    std::printf("Can't write to log\n");
  }
  if (CloseFile(&log.file) != 0) {
    std::printf("Can't close log file %s\n", log.file.name.c_str());
    return;
  }
  log.open = false;
}

bool CompilerLogIsOpen() { return Compiler().open; }

}  // namespace kv
