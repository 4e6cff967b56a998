// Router log lines, level filtering, the line appender and the compiler log.
#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/text.h"

namespace kv {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvlogXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    platform::SetFaultHooks(nullptr);
    LogInit("KVN ", "NUL", "!");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string Read(const std::string& path) {
    int32_t size = FileSizeByName(path);
    if (size < 0) return "<missing>";
    std::string s(static_cast<size_t>(size), '\0');
    EXPECT_EQ(ReadBlockAt(path, s.data(), s.size(), 0), 0);
    return s;
  }
  std::string dir_;
};

const uint32_t kMarch5 = PackDateTime({1999, 3, 5, 14, 3, 22});

TEST_F(LogTest, LineLayout) {
  EXPECT_EQ(FormatLogLine('+', "KVN ", "end", kMarch5), "+ 05 Mar 14:03:22 KVN  end");
  std::string line = FormatLogLine('!', "KVN ", std::string(240, 'x'), kMarch5);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(FormatCompilerLogLine("Begin, Tamrel/DOS 0.36/beta", 1, kMarch5),
            " * 05 Mar 14:03:22 TMR  Begin, Tamrel/DOS 0.36/beta");
  EXPECT_EQ(FormatCompilerLogLine("x", 3, kMarch5).substr(0, 3), " ! ");
}

TEST_F(LogTest, LevelsAndDisabledLogs) {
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
    std::string levels = "unchanged";
    EXPECT_EQ(ParseLogLevel(c.value, &levels), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(levels, c.levels) << c.value;
    }
  }
  std::string file = dir_ + "/korvane.log";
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
    return refused++ < 2 ? platform::kDosSharingViolation : 0;
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(AppendLine(file, ""), 0);
  EXPECT_EQ(refused, 3);
  platform::SetFaultHooks(nullptr);
  EXPECT_EQ(AppendLine(file, "last"), 0);
  EXPECT_EQ(Read(file), "^c:\\a.pkt\r\n\r\nlast\r\n");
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
  EXPECT_EQ(Read(file), "/old/a.zip\nnew\r\n");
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
  EXPECT_EQ(console, "   override done\nCan't open log file " + dir_ + "/nodir/t.log\n");
  EXPECT_FALSE(CompilerLogIsOpen());
  std::string text = Read(file);
  ASSERT_EQ(text.substr(0, 2), "\r\n");
  EXPECT_NE(text.find("TMR  Begin, Tamrel/DOS 0.36/beta\r\n"), std::string::npos);
  EXPECT_NE(text.find("TMR  override \r\n"), std::string::npos);
  EXPECT_NE(text.find("TMR  End, Tamrel/DOS 0.36/beta\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
