// The line pipeline: substitution, tabs, comments, DEFINE and UNDEFINE, and
// the physical line count of ReadLogicalLine.
#include "router/config/line_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/platform/platform.h"
#include "router/config/settings.h"

namespace kv {
namespace {

// The process's settings and run, as the reader fills them.
ConfigContext Config() { return ConfigContext{MutableSettings(), kv::Run(), MutableRoutes()}; }

// The next logical line; a read error fails the test.
std::string NextLine(ConfigText& file, int32_t* counter) {
  std::string line;
  EXPECT_EQ(ReadLogicalLine(Config(), file, counter, &line), 0);
  return line;
}

// Settings belong to the process and outlive a test, so they are reset before each one; otherwise
// the DEFINEs of one test would change the substitutions of the next.
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(kv::MutableSettings()); }
};

// The order of the table matters: %OUT% gives a path after its DEFINE and nothing after UNDEFINE
// OUT. That last case also relies on the environment having no variable OUT.
TEST_F(LineReaderTest, PipelineSequences) {
  // Each case runs after the ones before it, so DEFINEs carry over.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SYSOP = Joe;comment", "SYSOP = Joe;comment"},
      {"SYSOP = Joe ;comment", "SYSOP = Joe"},
      {";comment", ""},
      {"   ", ""},
      {"\tADDRESS\t=\t2:5020/100\t", "ADDRESS = 2:5020/100"},
      {"SYSOP = \"a ;b\" ;c", "SYSOP = \"a ;b\""},
      {"DEFINE OUT C:\\BT\\OUT", ""},
      {"OUTBOUND = %OUT%", "OUTBOUND = C:\\BT\\OUT"},
      {"OUTBOUND = %out%", "OUTBOUND = C:\\BT\\OUT"},
      {"X = 100%% sure", "X = 100% sure"},
      {"X = a %OUT", "X = a C:\\BT\\OUT"},
      {"X = %KV_SURELY_UNSET_NAME%y", "X = y"},
      {"X = 1 ;%OUT% in a comment", "X = 1"},
      {"define   two   words here  ", ""},
      {"X = %TWO%.", "X = words here."},
      {"DEFINE EMPTY", ""},
      {"X = [%EMPTY%]", "X = []"},
      {"DEFINE P %%Q%%", ""},
      {"X = %P%", "X = %Q%"},  // the replacement is not scanned again
      {"UNDEFINE OUT", ""},
      {"X = %OUT%", "X ="},
      {"DEFINE", "DEFINE"},
      {"UNDEFINE A B", "UNDEFINE A B"},
      {"DEFINE,C,1", ""},
      {"X = %C%", "X = 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), c.in), c.out) << c.in;
  }
}

// Define overwrites the value in place, and "a" is upper-cased first, so the third line changes
// entry 0 instead of adding a third entry.
TEST_F(LineReaderTest, RedefinedNameKeepsItsPlace) {
  ProcessPhysicalLine(MutableSettings(), "DEFINE A 1");
  ProcessPhysicalLine(MutableSettings(), "DEFINE B 2");
  ProcessPhysicalLine(MutableSettings(), "DEFINE a 3");
  const auto& d = GetSettings().defines;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].name, "A");
  EXPECT_EQ(d[0].value, "3");
  EXPECT_EQ(d[1].name, "B");
}

// The 26 letters and the digits 0 to 4 make up the 31 characters kept. The lookup uses the cut
// name in lower case, which must reach the same entry.
TEST_F(LineReaderTest, LongNamesAreCutTo31) {
  ProcessPhysicalLine(MutableSettings(), "DEFINE ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 v");
  ASSERT_EQ(GetSettings().defines.size(), 1u);
  EXPECT_EQ(GetSettings().defines[0].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(LookupDefine(GetSettings(), "abcdefghijklmnopqrstuvwxyz01234"), "v");
}

TEST_F(LineReaderTest, EnvironmentWhenNotDefined) {
  std::string path;
  ASSERT_TRUE(platform::GetEnv("PATH", &path));
  // PATH may be longer than a line can hold, so the expected text gets the same 255 character cut.
  EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), "OUTBOUND = %PATH%"),
            Cut255("OUTBOUND = " + path));
  EXPECT_EQ(LookupDefine(GetSettings(), "path"), path);  // DOS names: looked up upper-cased
  ProcessPhysicalLine(MutableSettings(), "DEFINE PATH mine");
  EXPECT_EQ(LookupDefine(GetSettings(), "PATH"), "mine");
}

// The counter must follow physical lines, since error messages name them, while empty lines,
// comments and DEFINEs are passed over without being returned.
TEST_F(LineReaderTest, CountsPhysicalLines) {
  std::string name = ::testing::TempDir() + "kv_line_reader.cfg";
  {
    std::ofstream f(name, std::ios::binary);
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
    // the C of the next line would become part of it.
    f << "; head\r\n\r\n[MAIN]\r\n  \t \r\nDEFINE X 1\r\nA = %X%\r\n;\nB = 2\x1a"
         "C = 3\r\n";
  }
  ConfigText file;
  ASSERT_EQ(file.Open(name), 0);
  int32_t counter = 0;
  EXPECT_EQ(NextLine(file, &counter), "[MAIN]");
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(NextLine(file, &counter), "A = 1");
  EXPECT_EQ(counter, 6);
  EXPECT_EQ(NextLine(file, &counter), "B = 2");  // a Ctrl-Z ends the text
  EXPECT_EQ(counter, 8);
  EXPECT_EQ(NextLine(file, &counter), "");
  // Reaching the end counts nothing: the counter stays at the line that held the Ctrl-Z.
  EXPECT_EQ(counter, 8);
  EXPECT_EQ(file.Close(), 0);
}

// An editor's UTF-8 byte-order mark opens only the first line; one further
// on is the line's own text.
TEST_F(LineReaderTest, ByteOrderMarkOfTheFirstLineIsSkipped) {
  std::string name = ::testing::TempDir() + "kv_bom.cfg";
  // In the second text the mark stands alone on the first line. That line must come out empty and
  // be skipped, so both texts give [MAIN] first.
  for (const char* head : {"\xEF\xBB\xBF[MAIN]\r\n", "\xEF\xBB\xBF\r\n[MAIN]\r\n"}) {
    {
      std::ofstream f(name, std::ios::binary | std::ios::trunc);
      f << head << "\xEF\xBB\xBF" "A = 1\r\n";
    }
    ConfigText file;
    ASSERT_EQ(file.Open(name), 0);
    int32_t counter = 0;
    EXPECT_EQ(NextLine(file, &counter), "[MAIN]") << head;
    EXPECT_EQ(NextLine(file, &counter), "\xEF\xBB\xBF" "A = 1") << head;
    EXPECT_EQ(file.Close(), 0);
  }
}

TEST_F(LineReaderTest, NullDeviceIsEmpty) {
  ConfigText file;
  // The directory does not exist, so Open can succeed only by recognizing the device name at the
  // end of the path.
  ASSERT_EQ(file.Open(::testing::TempDir() + "nowhere/nul"), 0);
  int32_t counter = 0;
  EXPECT_EQ(NextLine(file, &counter), "");
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(IsNullDevice("NUL"));
  // Letter case, directory and extension do not count, but the base name must match in full, as
  // the nullx case shows.
  EXPECT_TRUE(IsNullDevice("c:\\kor\\nul.txt"));
  EXPECT_FALSE(IsNullDevice("/etc/nullx"));
}

TEST_F(LineReaderTest, LongLinesAreCut) {
  std::string name = ::testing::TempDir() + "kv_long_line.cfg";
  {
    std::ofstream f(name, std::ios::binary);
    // The first line has 304 characters. The second checks that the rest of a long line is not
    // handed out as a line of its own, and that the cut flag is cleared again.
    f << "X = " << std::string(300, 'a') << "\nY = 1\n";
  }
  ConfigText file;
  ASSERT_EQ(file.Open(name), 0);
  int32_t counter = 0;
  EXPECT_EQ(NextLine(file, &counter).size(), 255u);
  EXPECT_TRUE(LineWasCut());
  EXPECT_EQ(NextLine(file, &counter), "Y = 1");
  EXPECT_FALSE(LineWasCut());
  EXPECT_EQ(counter, 2);
}

// The cut comes after substitution and comments: a long comment cuts
// nothing, a long DEFINE value is kept whole and cut where it is used.
TEST_F(LineReaderTest, CutAfterSubstitutionAndComments) {
  const std::string value(300, 'v');
  EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), "X = 1 ; " + value), "X = 1");
  EXPECT_FALSE(LineWasCut());
  EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), "DEFINE LONG " + value), "");
  EXPECT_EQ(LookupDefine(GetSettings(), "LONG"), value);
  // The stored value has 300 characters. After "X = " there is room for 251 of them.
  EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), "X = %LONG%"), ("X = " + value).substr(0, 255));
  EXPECT_TRUE(LineWasCut());
  EXPECT_EQ(ProcessPhysicalLine(MutableSettings(), "X = %LONG% ; comment").size(), 255u);
  EXPECT_TRUE(LineWasCut());
}

}  // namespace
}  // namespace kv
