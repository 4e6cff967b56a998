// Router log lines, level filtering, the line appender and the compiler log.
#include "common/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "common/files.h"
#include "common/text.h"

namespace kv {
namespace {

// Runs the router log, the shared line appender and the compiler log on real files in a temporary
// directory made afresh for each test, then compares the bytes left on disk. The router log is one
// object for the whole process, so a test aims it with LogInit and TearDown aims it back at NUL
// before the directory goes. Sharing conflicts and a full disk are simulated through fault hooks,
// which stay installed until SetFaultHooks(nullptr). One test forks two writers to get real
// contention on one log.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvlogXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    platform::SetFaultHooks(nullptr);
    LogInit("KVN ", "NUL", "!");
    std::system(("rm -rf " + dir_).c_str());
  }
  // Gives back the raw bytes, line ends included. A missing file reads as "<missing>", so it can't
  // pass for an empty one.
  std::string Read(const std::string& path) {
    int32_t size = FileSizeByName(path);
    if (size < 0) return "<missing>";
    std::string s(static_cast<size_t>(size), '\0');
    EXPECT_EQ(ReadBlockAt(path, s.data(), s.size(), 0), 0);
    return s;
  }
  std::string dir_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap when `s` is shorter than
  // `tail`.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const uint32_t kMarch5 = PackDateTime({1999, 3, 5, 14, 3, 22});

TEST_F(LogTest, LineLayout) {
  EXPECT_EQ(FormatLogLine('+', "KVN ", "end", kMarch5), "+ 05 Mar 14:03:22 KVN  end");
  // Mark 1, stamp 17, tag 4 and blank 1 put 23 characters before the text; with 240 more that is
  // 263, so the cut drops the last 8.
  std::string line = FormatLogLine('!', "KVN ", std::string(240, 'x'), kMarch5);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(FormatCompilerLogLine("Begin, Tamrel/DOS 0.36/beta", 1, kMarch5),
            " * 05 Mar 14:03:22 TMR  Begin, Tamrel/DOS 0.36/beta");
  EXPECT_EQ(FormatCompilerLogLine("x", 3, kMarch5).substr(0, 3), " ! ");
}

TEST_F(LogTest, LevelsAndDisabledLogs) {
  // A digit n selects the first n + 1 marks, so "0" gives "!" and "6" all seven. Empty quotes are
  // a valid, empty set, while an unknown mark or unequal quotes fail.
  struct Case {
    const char* value;
    bool ok;
    const char* levels;
  } cases[] = {
      {"0", true, "!"},     {"6", true, "!*+:# >"}, {"5", true, "!*+:# "}, {"\"!!*\"", true, "!*"},
      {"''", true, ""},     {"\"\"", true, ""},     {"\"!x\"", false, ""}, {"7", false, ""},
      {"\"!*'", false, ""}, {"ab", false, ""},
  };
  for (const Case& c : cases) {
    // A value that is accepted without storing anything would show here, even where the expected
    // set is empty.
    std::string levels = "unchanged";
    EXPECT_EQ(ParseLogLevel(c.value, &levels), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(levels, c.levels) << c.value;
    }
  }
  std::string file = dir_ + "/korvane.log";
  // Nothing is written whether or not an earlier test ran in this process: the log is then either
  // not initialized or set to NUL by TearDown.
  LogLine('!', "before init is discarded");
  LogInit("KVN ", file, "!");
  LogLine('!', "an error");
  LogLine('#', "a step");
  LogInit("KVN ", file, "");
  LogLine('!', "not with empty levels");
  LogEmptyLine();
  std::string text = Read(file);
  EXPECT_NE(text.find("KVN  an error\r\n"), std::string::npos);
  EXPECT_EQ(text.find("step"), std::string::npos);
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("empty levels"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "error\r\n\r\n") << "the empty line ignores levels";
  // Lower case, because the name is compared with "NUL" only after UpperText.
  LogInit("KVN ", "nul", kAllMarks);
  LogLine('!', "to nowhere");
  LogEmptyLine();
  EXPECT_FALSE(FileExists("nul"));
  LogInit("KVN ", dir_ + "/nodir/k.log", kAllMarks);
  LogLine('!', "lost silently");
  EXPECT_FALSE(PathExists(dir_ + "/nodir"));
}

TEST_F(LogTest, AppendLineWaitsForAHeldFile) {
  std::string file = dir_ + "/flow.flo";
  EXPECT_EQ(AppendLine(file, "^c:\\a.pkt"), 0);
  int refused = 0;
  platform::FaultHooks hooks;
  hooks.open = [&](const std::string&, uint8_t) -> uint16_t {
    // The counter goes up on the accepted call too: opens 0 and 1 are refused, open 2 passes, so
    // it ends at 3.
    return refused++ < 2 ? platform::kDosSharingViolation : 0;
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(AppendLine(file, ""), 0);
  EXPECT_EQ(refused, 3);
  platform::SetFaultHooks(nullptr);
  EXPECT_EQ(AppendLine(file, "last"), 0);
  EXPECT_EQ(Read(file), "^c:\\a.pkt\r\n\r\nlast\r\n");
  // A missing directory is neither "file not found" nor a sharing error, so the append gives up at
  // once without creating or waiting.
  EXPECT_EQ(AppendLine(dir_ + "/nodir/x", "y"), platform::kDosPathNotFound);
}

TEST_F(LogTest, AppendLineEndsAnOpenLastLineAndLeavesNoPieceOfAFailedOne) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "new\r\n"},
      {"/old/a.zip\r\n", "/old/a.zip\r\nnew\r\n"},
      {"/old/a.zip", "/old/a.zip\r\nnew\r\n"},
      {"/old/a.zip\r", "/old/a.zip\r\nnew\r\n"},
      {"/old/a.zip\n", "/old/a.zip\nnew\r\n"},
  };
  const std::string file = dir_ + "/0000139c.flo";
  for (const auto& c : cases) {
    std::remove(file.c_str());
    // An empty `before` stands for no file at all, so that case goes through the creating branch.
    if (*c.before != '\0') {
      ASSERT_EQ(WriteBlock(file, c.before, std::strlen(c.before)), 0);
    }
    EXPECT_EQ(AppendLine(file, "new"), 0) << c.before;
    EXPECT_EQ(Read(file), c.after) << c.before;
  }
  // A write that fails leaves the file as it was and answers the error.
  platform::FaultHooks hooks;
  hooks.write = [](platform::FileHandle, size_t) -> uint16_t { return platform::kDosDiskFull; };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(AppendLine(file, "lost"), platform::kDosDiskFull);
  platform::SetFaultHooks(nullptr);
  // This is what the last case of the table left behind; a case added after it changes the
  // expected text.
  EXPECT_EQ(Read(file), "/old/a.zip\nnew\r\n");
}

// Two router tasks, each with the log open for its run, write single lines
// and batches at once: every line arrives whole, on its own line, and each
// task's lines in the order it wrote them.
TEST_F(LogTest, TwoTasksWithTheLogOpenLeaveEveryLineWholeAndInPlace) {
  const std::string file = dir_ + "/korvane.log";
  const int kLines = 5000;
  const std::string filler(200, 'x');
  int start_gate[2];
  ASSERT_EQ(pipe(start_gate), 0);
  pid_t children[2];
  for (int task = 0; task < 2; ++task) {
    children[task] = fork();
    ASSERT_GE(children[task], 0);
    if (children[task] != 0) continue;
    // The child must drop its own copy of the write end, or its read would never see end of file.
    close(start_gate[1]);
    char go;
    (void)!read(start_gate[0], &go, 1);  // both start when the parent closes the gate
    SetRetryWaitForTest(2);              // a task that never lets go fails fast
    LogInit("KVN ", file, kDefaultLogLevels);
    for (int n = 0; n < kLines;) {
      if (n % 3 == 0) {
        std::vector<std::string> batch;
        for (int k = 0; k < 4 && n < kLines; ++k, ++n) {
          // LogWriteLines adds no stamp and checks no marks, so the lines are formatted here.
          batch.push_back(FormatLogLine(
              ':', "KVN ", "task " + NumText(task) + " line " + NumText(n) + " " + filler,
              NowPacked()));
        }
        LogWriteLines(batch);
      } else {
        LogLine(':', "task " + NumText(task) + " line " + NumText(n) + " " + filler);
        ++n;
      }
    }
    // _exit keeps the child out of TearDown, which would delete the directory under the other
    // task. The status covers the last write only; an earlier loss shows up as a gap in the
    // numbers below.
    _exit(LogLastError() == 0 ? 0 : 1);
  }
  close(start_gate[0]);
  close(start_gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = Read(file);
  ASSERT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : "", "\r\n");
  std::map<int, int> next;  // task -> number of its next line
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    ++lines;
    ASSERT_GT(line.size(), 23u) << line;
    // Position 0 is the mark, 1 to 17 the stamp, 18 to 21 the tag and 22 the blank. The stamp is
    // left out because it varies.
    ASSERT_EQ(line.substr(0, 1) + line.substr(18, 5), ":KVN  ") << line;
    std::istringstream words(line.substr(23));
    std::string task_word, line_word, rest;
    int task = -1, n = -1;
    words >> task_word >> task >> line_word >> n >> rest;
    ASSERT_EQ(task_word + line_word, "taskline") << line;
    EXPECT_EQ(rest, filler) << line;
    // The map starts a task at 0, so a lost, doubled or reordered line breaks the count at once.
    EXPECT_EQ(n, next[task]) << line;
    next[task] = n + 1;
  }
  EXPECT_EQ(lines, 2 * kLines);
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// The log open for the run still lets others open it between its appends,
// waits while another holds it, begins its line after another program's
// unended one, and follows its name when the log is renamed away.
TEST_F(LogTest, LogOpenForTheRunSharesItsFileBetweenLines) {
  SetRetryWaitForTest(1);
  const std::string file = dir_ + "/korvane.log";
  LogInit("KVN ", file, kDefaultLogLevels);
  LogLine(':', "first");
  platform::FileHandle other = platform::kNoFile;
  ASSERT_EQ(platform::Open(file, platform::kModeReadWriteDenyWrite, &other), 0);
  // The other handle denies writing for all the attempts, so this line is dropped and not written
  // later.
  LogLine(':', "refused");
  EXPECT_EQ(LogLastError(), platform::kDosSharingViolation);
  int64_t end = 0;
  ASSERT_EQ(platform::Seek(other, 0, 2, &end), 0);
  size_t put = 0;
  ASSERT_EQ(platform::Write(other, "unended", 7, &put), 0);
  ASSERT_EQ(platform::Close(other), 0);
  LogLine(':', "second");
  EXPECT_EQ(LogLastError(), 0);
  const std::string rotated = dir_ + "/korvane.old";
  ASSERT_EQ(platform::Rename(file, rotated), 0);
  // The old name no longer exists, so the append creates a new file under it.
  LogLine(':', "third");
  SetRetryWaitForTest(RetryWait);
  const std::string old_text = Read(rotated);
  // The closing ":" is the mark of "second", which shows that a line end was put in after
  // "unended".
  EXPECT_NE(old_text.find(" first\r\nunended\r\n:"), std::string::npos) << old_text;
  EXPECT_EQ(old_text.find("refused"), std::string::npos) << old_text;
  EXPECT_TRUE(EndsWith(old_text, " second\r\n")) << old_text;
  const std::string new_text = Read(file);
  EXPECT_TRUE(EndsWith(new_text, " third\r\n")) << new_text;
  EXPECT_EQ(new_text.find("second"), std::string::npos) << new_text;
}

TEST_F(LogTest, CompilerLogEchoesAndBrackets) {
  std::string file = dir_ + "/tamreld.log";
  testing::internal::CaptureStdout();
  CompilerLogOpen(file);
  CompilerLogLine("override ", 1, 12);
  CompilerLogLine("done", 1, 0);
  CompilerLogClose();
  CompilerLogOpen(dir_ + "/nodir/t.log");
  std::string console = testing::internal::GetCapturedStdout();
  // "override " has 9 characters, so width 12 puts 3 blanks before it, and "done" follows on the
  // same line. The Begin and End lines go to the file only.
  EXPECT_EQ(console, "   override done\nCan't open log file " + dir_ + "/nodir/t.log\n");
  EXPECT_FALSE(CompilerLogIsOpen());
  std::string text = Read(file);
  // Opening writes an empty line ahead of Begin, which sets each run apart in a log that is kept.
  ASSERT_EQ(text.substr(0, 2), "\r\n");
  EXPECT_NE(text.find("TMR  Begin, Tamrel/DOS 0.36/beta\r\n"), std::string::npos);
  EXPECT_NE(text.find("TMR  override \r\n"), std::string::npos);
  EXPECT_NE(text.find("TMR  End, Tamrel/DOS 0.36/beta\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
