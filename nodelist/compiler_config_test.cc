// Tests of Tamrel.cfg lines, the candidate file searches and the command
// line of tamreld.
#include "nodelist/compiler_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/testing/scratch_dir.h"
#include "nodelist/command_line.h"
#include "nodelist/list_file_search.h"

namespace kv {
namespace {

// Feeds single configuration lines, file names and command-line tokens to the parsing code and
// compares the outcome with tables of expected values. Tests that look for files work in a
// ScratchDir of their own, so what they find depends on the names and stamps they put there. Where
// one settings object is carried through several calls, the order of the calls matters: a BASEDIR
// line has to come before the list lines that search in it.
TEST(PrepareConfigLine, SubstitutesEnvironmentAndCleansTheLine) {
  ::setenv("KVNL_DIR", "C:\\NL", 1);
  ::unsetenv("KVNL_UNSET");
  // In the third case the % after the closing one is copied as text, so KVNL_DIR stays literal,
  // and the last % opens an empty name that adds nothing.
  struct Case {
    const char* line;
    const char* prepared;
  } cases[] = {
      {"BASEDIR %KVNL_DIR%\\", "BASEDIR C:\\NL\\"},
      {"   LOGFILE x%KVNL_UNSET%y", "LOGFILE xy"},
      {"A %KVNL_DIR%%KVNL_DIR%", "A C:\\NL%KVNL_DIR"},  // the byte after a closing % is copied
      {"B %KVNL_DIR", "B C:\\NL"},                      // unterminated: the rest is the name
      {"\b\bC\bD", "C D"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareConfigLine(c.line), c.prepared) << c.line;
}

TEST(UpperCp866, UpperCasesAsciiAndCyrillic) {
  // The lower-case letters of code page 866 lie in two blocks: A0 to AF are 20h above their
  // capitals, E0 to EF are 50h above, and F1 pairs with F0. The input has both ends of each block.
  EXPECT_EQ(UpperCp866("basedir \xA0\xAF\xE0\xEF\xF1"), "BASEDIR \x80\x8F\x90\x9F\xF0");
}

TEST(ApplyConfigLine, KeywordsBooleansAndTheirErrors) {
  testing::ScratchDir dir;
  // A zone has to fit the 16-bit zone field: 0 is refused, and so is 70000, which would wrap to
  // 4464.
  struct Case {
    const char* line;
    int code;  // 0: accepted
    const char* message;
  } cases[] = {
      {"FORCED", 0, ""},
      {"screen = on", 0, ""},
      {"NUMBER=NO", 0, ""},
      {"DEBUG==  TRUE", 0, ""},
      {"FORCED=MAYBE", 10, "Incorrect use boolean keyword: MAYBE"},
      {"Frobnicate yes", 10, "Unknown keyword FROBNICATE YES"},
      {"NODELISTS", 10, "Nodelist file S was not found"},  // a prefix match of NODELIST
      {"NETWORKLIST MYNET.LST", 10, "Zone number must be used with override list: \"MYNET.LST\""},
      {"REGIONLIST MYREG.LST 0", 10, "Incorrect zone number: \"MYREG.LST 0\""},
      {"REGIONLIST MYREG.LST 70000", 10, "Incorrect zone number: \"MYREG.LST 70000\""},
  };
  for (const Case& c : cases) {
    // Fresh settings keep the effect of one line out of the next case. The scratch directory is
    // empty, so the search for "S" has to fail.
    CompilerSettings settings;
    settings.base_dir = dir.Path();
    StopRequest stop = ApplyConfigLine(c.line, &settings);
    EXPECT_EQ(stop.set, c.code != 0) << c.line;
    EXPECT_EQ(stop.code, c.code) << c.line;
    EXPECT_EQ(stop.message, c.message) << c.line;
  }
}

TEST(ApplyConfigLine, SettingsFollowTheLines) {
  testing::ScratchDir dir;
  dir.Write("NODELIST.200", "");
  dir.Write("MYNET.LST", "");
  CompilerSettings settings;
  ASSERT_FALSE(ApplyConfigLine("FORCED No", &settings).set);
  ASSERT_FALSE(ApplyConfigLine("SCREEN", &settings).set);
  // The last character, the slash, is cut off here, and base_dir is still expected to end with it
  // below.
  ASSERT_FALSE(
      ApplyConfigLine("BASEDIR " + dir.Path().substr(0, dir.Path().size() - 1), &settings).set);
  // The directory in the line is ignored and base_dir is searched; 999 accepts the extension 200.
  ASSERT_FALSE(ApplyConfigLine("NODELIST c:\\fido\\nodelist.999", &settings).set);
  ASSERT_FALSE(ApplyConfigLine("NETWORKLIST mynet.lst   2", &settings).set);
  EXPECT_FALSE(settings.forced);
  EXPECT_TRUE(settings.screen);
  EXPECT_EQ(settings.base_dir, dir.Path());
  ASSERT_EQ(settings.files.size(), 2u);
  EXPECT_EQ(settings.files[0].name, "NODELIST.200");
  EXPECT_EQ(settings.files[0].kind, kListNodelist);
  EXPECT_EQ(settings.files[1].name, "MYNET.LST");
  EXPECT_EQ(settings.files[1].kind, kListNetwork);
  EXPECT_EQ(settings.files[1].zone, 2);
  EXPECT_EQ(settings.name_form, kShortNames);
  // This name has 19 characters, more than the 12 that the short name field holds.
  dir.Write("a-long-nodelist.txt", "");
  ASSERT_FALSE(ApplyConfigLine("ZONELIST a-long-nodelist.txt", &settings).set);
  ASSERT_FALSE(ApplyConfigLine("NODELIST NODELIST.200", &settings).set);
  EXPECT_EQ(settings.name_form, kLongNames);  // a later short name keeps the long form
  StopRequest stop = ApplyConfigLine("BASEDIR " + dir.Path() + "missing", &settings);
  EXPECT_EQ(stop.code, 10);
  EXPECT_EQ(stop.message, "Nodelist dir " + dir.Path() + "missing/ not exist");
}

TEST(FindListFile, NewestStampOrHighestNumberAmongTheCandidates) {
  testing::ScratchDir dir;
  for (const char* name :
       {"NODELIST.100", "NODELIST.093", "NODELIST.400", "NODELIST.ABC", "NODELIST.12"})
    dir.Write(name, "x");
  // Date order and number order differ: 093 is the newest file with a three-digit extension and
  // 400 the highest number. ABC is newer still but can match only a plain wildcard, and 12 has one
  // digit too few for 999 or ###.
  dir.Stamp("NODELIST.100", 2024, 1, 1);
  dir.Stamp("NODELIST.093", 2024, 4, 2);
  dir.Stamp("NODELIST.400", 2024, 3, 1);
  dir.Stamp("NODELIST.ABC", 2025, 1, 1);
  dir.Stamp("NODELIST.12", 2023, 1, 1);
  // With ### and by_number the choice is 100, because 400 is above the last day number, 365.
  struct Case {
    const char* name;
    bool by_number;
    const char* chosen;
  } cases[] = {
      {"NODELIST.999", false, "NODELIST.093"},
      {"nodelist.999", true, "NODELIST.400"},
      {"NODELIST.###", false, "NODELIST.093"},
      {"NODELIST.###", true, "NODELIST.100"},
      {"NODELIST.*", false, "NODELIST.ABC"},
      {"X:\\ELSEWHERE\\NODELIST.AB?", false, "NODELIST.ABC"},
  };
  for (const Case& c : cases) {
    platform::DirEntry entry;
    ASSERT_TRUE(FindListFile(dir.Path(), c.name, c.by_number, &entry)) << c.name;
    EXPECT_EQ(entry.name, c.chosen) << c.name << " " << c.by_number;
  }
  platform::DirEntry entry;
  EXPECT_FALSE(FindListFile(dir.Path(), "OTHER.999", false, &entry));
}

TEST(CommandLine, TokensAndOptions) {
  // Quotes keep the two blanks inside a token and are then removed, even when they open in the
  // middle of it.
  EXPECT_EQ(CommandTokens({"-f", "\"/s  x\"", "a\"b c\""}),
            (std::vector<std::string>{"-f", "/s  x", "ab c"}));
  CompilerSettings settings;
  // Both "-" and "/" start an option, case does not matter, and the letters after the D are
  // ignored.
  EXPECT_FALSE(ApplyCommandLine({"-f", "/Dxyz", "-S"}, &settings).set);
  EXPECT_TRUE(settings.forced);
  EXPECT_TRUE(settings.debug);
  EXPECT_TRUE(settings.screen);
  // Help also ends the run with the usage code, but with an empty message, for which Stop logs
  // nothing.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"/Q"}, "Unrecognized option: /Q. Use Tamrel/DOS /? for help"},
      {{"-"}, "Unrecognized option: -. Use Tamrel/DOS /? for help"},
      {{"-F", "force"}, "Unrecognized command: force. Use Tamrel/DOS /? for help"},
      {{"-?"}, ""},
      {{"/h"}, ""},
  };
  for (const Case& c : cases) {
    StopRequest stop = ApplyCommandLine(c.args, &settings);
    EXPECT_TRUE(stop.set);
    EXPECT_EQ(stop.code, kExitUsage);
    EXPECT_EQ(stop.message, c.message);
  }
}

}  // namespace
}  // namespace kv
