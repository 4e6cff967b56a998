// Sorting the command line into command, switches, addresses and files.
#include "outtool/fexo_cmdline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

// Runs whole command lines through the parser and compares the settings, stop status and usage
// flag that come back. Each line is cut at white space into arguments and parsed into fresh
// settings. Targets and files are then joined again with blanks, so a table row can state its
// result as one string. Usage and stop are separate outcomes: a line that asks for the usage text
// is still expected to have a status that does not stop.
std::vector<std::string> Split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Parsed {
  FexoSettings s;
  FexoStatus status;
  bool usage = false;
};

// The main address and the switch character go in before the parse, because short addresses are
// completed from the former: "123" becomes 2:5020/123.0 and ".3" becomes 2:5020/1041.3.
Parsed Parse(const std::string& line, char switch_char = '-') {
  Parsed p;
  p.s.main_address = {2, 5020, 1041, 0};
  p.s.switch_char = switch_char;
  p.status = ParseFexoCommandLine(Split(line), &p.s, &p.usage);
  return p;
}

std::string Targets(const FexoSettings& s) {
  std::string out;
  for (const FexoTarget& t : s.targets) out += (out.empty() ? "" : " ") + t.text;
  return out;
}

std::string Files(const FexoSettings& s) {
  std::string out;
  for (const std::string& f : s.files) out += (out.empty() ? "" : " ") + f;
  return out;
}

// Words shorter than four letters, such as "sen", fall to usage just as unknown words do.
TEST(FexoCmdline, CommandByItsFirstFourLetters) {
  struct Case {
    const char* word;
    FexoCommand want;
  } cases[] = {
      {"send", FexoCommand::kSend},    {"Change", FexoCommand::kChan},
      {"restore", FexoCommand::kRest}, {"backup", FexoCommand::kBack},
      {"address", FexoCommand::kAddr}, {"FREQ", FexoCommand::kFreq},
      {"help", FexoCommand::kUsage},   {"sen", FexoCommand::kUsage},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandFromWord(c.word), c.want) << c.word;
}

// For SEND an address must not be followed by a file. In "a.zip 5 b.zip .3" the 5 could be a node
// number, but b.zip comes after it, so only ".3" is an address. FILE differs: "junk" after the
// address is dropped without asking for usage.
TEST(FexoCmdline, ArgumentsAreAddressesOrFiles) {
  struct Case {
    const char* line;
    bool usage;
    const char* targets;
    const char* files;
  } cases[] = {
      // The last argument parses, so it is an address.
      {"send readme.txt 123", false, "2:5020/123.0", "readme.txt"},
      // 123 first is a file, and no address is left.
      {"send 123 readme.txt", true, "", "123 readme.txt"},
      {"poll 5020/1041 1:2/3", false, "2:5020/1041.0 1:2/3.0", ""},
      {"kill 7 8", false, "2:5020/7.0 2:5020/8.0", ""},
      {"send a.zip 5 b.zip .3", false, "2:5020/1041.3", "a.zip 5 b.zip"},
      {"freq files !secret 2:5030/1", false, "2:5030/1.0", "files !secret"},
      {"poll readme.txt 5020/1", true, "2:5020/1.0", "readme.txt"},
      {"file 5020/1 junk", false, "2:5020/1.0", ""},
      {"rest", false, "", ""},
      {"rest 5020/1", true, "2:5020/1.0", ""},
      {"addr /tmp/out/139c0411.out", false, "", "/tmp/out/139c0411.out"},
      {"addr", true, "", ""},
      {"send 2:5020/1", true, "2:5020/1.0", ""},
      {"kill -x 5020/1", true, "", ""},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_FALSE(p.status.stop) << c.line;
    EXPECT_EQ(p.usage, c.usage) << c.line;
    EXPECT_EQ(Targets(p.s), c.targets) << c.line;
    EXPECT_EQ(Files(p.s), c.files) << c.line;
  }
}

// CHAN takes its flavours by position, the first as the old one and the second as the new one. The
// direct switch counts as flavour "f" and marks only the side it stands on, so "-d -c" gives "fc"
// with direct_from alone set.
TEST(FexoCmdline, Switches) {
  Parsed p = Parse("kill -n -D -r 5020/1");
  EXPECT_TRUE(p.s.netmail);
  EXPECT_TRUE(p.s.request);
  EXPECT_EQ(p.s.to_flavour, "f");
  EXPECT_TRUE(p.s.direct_to);
  EXPECT_FALSE(p.s.flavour_given) << "-d is no flavour switch for KILL -r";

  p = Parse("chan -c -h 5020/1");
  EXPECT_EQ(p.s.from_flavour + p.s.to_flavour, "ch");
  p = Parse("chan -d -c 5020/1");
  EXPECT_EQ(p.s.from_flavour + p.s.to_flavour, "fc");
  EXPECT_TRUE(p.s.direct_from);
  EXPECT_FALSE(p.s.direct_to);

  p = Parse("poll /h /b3 5020/1", '/');
  EXPECT_FALSE(p.usage);
  EXPECT_EQ(p.s.to_flavour, "h");
  EXPECT_EQ(p.s.busy_attempts, 3);
  // A bare -b and -b0 both leave the busy flag off, while a positive number such as 3 becomes the
  // count of attempts.
  p = Parse("poll -b 5020/1");
  EXPECT_FALSE(p.s.use_busy);
  p = Parse("poll -b0 5020/1");
  EXPECT_FALSE(p.s.use_busy);
}

// The flavour rows cover equal flavours, equal ones in different case, one alone and none. The
// number 99999999999 is all digits but too large for 32 bits, so it gets the same message as "x".
TEST(FexoCmdline, ErrorsWithTheirMessages) {
  struct Case {
    std::string line;
    const char* message;
  } cases[] = {
      {"chan -c -c 2:5020/1", "For change you must use 2 different flavours"},
      {"chan -C -c 2:5020/1", "For change you must use 2 different flavours"},
      {"chan -d 2:5020/1", "For change you must use 2 different flavours"},
      {"chan 2:5020/1", "For change you must use 2 different flavours"},
      {"poll -bx 5020/1", "Incorrect use -B parametr"},
      {"poll -b99999999999 5020/1", "Incorrect use -B parametr"},
      {"poll 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "Maximum number of addresses reached"},
      {"send a b c d e f g h i j k l m n o p q r s t u v w x y z 5020/1",
       "Maximum number of files reached"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_TRUE(p.status.stop) << c.line;
    EXPECT_EQ(p.status.code, 5) << c.line;
    EXPECT_EQ(p.status.message, c.message) << c.line;
  }
  // The boundary from below: fifteen addresses pass, where the sixteen in the table above stop.
  Parsed p = Parse("poll 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_FALSE(p.status.stop) << "fifteen addresses fit";
  EXPECT_EQ(p.s.targets.size(), 15u);
}

TEST(FexoCmdline, UsageTextHasSeventeenLines) {
  ASSERT_EQ(FexoUsageText().size(), 17u);
  EXPECT_EQ(FexoUsageText().back(),
            "       prefixed by \"+\", then kill/sent status will be added.");
}

}  // namespace
}  // namespace kv
