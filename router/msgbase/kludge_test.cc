// Tests of the kludge parser: a table of kludge lines and what each leaves
// in KludgeInfo, the order rules (first #ROUTE, last FLAGS), the CHECKLOOPS
// switch for Via lines, and the FLAGS token set.
#include "router/msgbase/kludge.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/address.h"

namespace kv {
namespace {

// Feeds kludge lines, singly or in short sequences, to the parser and compares what they leave
// behind. For the single-line table, Parsed starts from an empty record and renders the filled
// fields as one string, so a row also fails when a line sets a rendered field it should not. Rules
// that depend on earlier lines are tested by passing one record through several ParseKludge calls.
// Input lines carry no leading ^A, so the round trip of the "Unpacked from" line strips it first.
std::string Addr(const FidoAddress& a) { return FormatAddress(a); }

// What one line leaves in a fresh record, summed up as text.
std::string Parsed(const std::string& line, bool check_loops = false) {
  KludgeInfo info;
  // Only check_loops is set here, so own_addresses stays null and IsOwn matches nothing. A Via
  // line therefore also fills foreign_trace, which the summary leaves out; that is why the Via row
  // with check_loops false expects an empty string.
  ParseKludge(line, KludgeOptions{check_loops}, &info);
  std::string r;
  if (info.route_found) r += "route[" + info.route_line + "]";
  if (info.flags_found) r += "flags[" + info.flags_line + "]";
  if (info.intl_found) r += "intl[" + Addr(info.intl_dest) + "]";
  if (info.domain_found) {
    r += "domain[" + Addr(info.domain_dest) + " " + Addr(info.domain_orig) + "]";
  }
  for (const FidoAddress& a : info.via_list) r += "via[" + Addr(a) + "]";
  if (!info.msg_id_text.empty()) r += "msgid[" + info.msg_id_text + "]";
  if (!info.reply_addr_text.empty()) r += "replyaddr[" + info.reply_addr_text + "]";
  if (!info.reply_to_name.empty()) {
    r += "replyto[" + Addr(info.reply_to_addr) + " " + info.reply_to_name + "]";
  }
  if (info.unpacked_from.zone != 0) r += "unpacked[" + Addr(info.unpacked_from) + "]";
  return r;
}

TEST(ParseKludgeTest, TableOfLines) {
  struct Case {
    std::string line;
    bool check_loops;
    std::string expected;
  };
  // "#ROUTE " passes because it has no second field to reject, while "#ROUTEX" has neither a blank
  // nor ": " after the name. The Via row starting with a program name shows the scan moving on to
  // the next field until one reads as an address. The "\x01" literals stand apart because a hex
  // escape would otherwise swallow the following F or f as another digit.
  const std::vector<Case> cases = {
      {"#ROUTE 2:5020/100", false, "route[#ROUTE 2:5020/100]"},
      {"#route: 2:5020/100 2:5020/200", false, "route[#route: 2:5020/100 2:5020/200]"},
      {"#ROUTE 2:5020/100 hub", false, ""},
      {"#ROUTE ", false, "route[#ROUTE ]"},
      {"#ROUTEX 2:5020/1", false, ""},
      {"FLAGS DIR IMM", false,
       "flags[\x01"
       "FLAGS DIR IMM]"},
      {"flags: CRA", false,
       "flags[\x01"
       "flags: CRA]"},
      {"INTL 2:5020/1 1:229/2", false, "intl[2:5020/1]"},
      {"INTL: 2:5020/1 1:229/2", false, "intl[2:5020/1]"},
      {"INTL 2:5020/1.5 1:229/2", false, ""},
      {"INTL 2:5020/1 1:229/2 extra", false, ""},
      {"INTL 2:5020/ 1:229/2", false, ""},
      {"DOMAIN fidonet 2:5020/1 fidonet 1:229/2", false, "domain[2:5020/1 1:229/2]"},
      {"DOMAIN fidonet 2:5020/1.3 fidonet 1:229/2.4", false, "domain[2:5020/1.3 1:229/2.4]"},
      {"DOMAIN fidonet 2:5020/1 1:229/2", false, ""},
      {"Via 2:5020/1 @20260101.120000 CrashMail", true, "via[2:5020/1]"},
      {"Via CrashMail 2:5020/1.4@fidonet @20260101", true, "via[2:5020/1.4]"},
      {"Via fidonet#2:5020/1 x", true, "via[2:5020/1]"},
      {"Via 2:5020/1 @20260101.120000 CrashMail", false, ""},
      {"MSGID: 2:5020/1 1a2b3c4d", false, "msgid[2:5020/1 1a2b3c4d]"},
      {"MSGID: 2:5020/1 1a2b3c4d more", false, ""},
      {"REPLYADDR: John Doe <jd@example.org>", false, "replyaddr[John Doe <jd@example.org>]"},
      {"REPLYADDR someone", false, "replyaddr[someone]"},
      {"REPLYTO 2:5020/99 UUCP Gate", false, "replyto[2:5020/99 UUCP Gate]"},
      {"REPLYTO gateway UUCP", false, ""},
      {"KVN\xF9Unpacked from 2:5020/100.1", false, "unpacked[2:5020/100.1]"},
      {"kvn\xF9Unpacked from 2:5020/100", false, ""},
      {"PID: Editor 1.0", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.line, c.check_loops), c.expected) << c.line;
  }
}

TEST(ParseKludgeTest, FirstRouteCountsAndLastFlagsWins) {
  KludgeInfo info;
  const KludgeOptions options;
  // The bad line returns before route_found is set, so it does not use up the single route slot;
  // 2:5020/100 takes it and 2:5020/200 is then ignored. Each FLAGS line simply overwrites the one
  // before.
  for (const char* line :
       {"#ROUTE 2:5020/bad", "#ROUTE 2:5020/100", "#ROUTE 2:5020/200", "FLAGS DIR", "FLAGS: IMM"}) {
    ParseKludge(line, options, &info);
  }
  EXPECT_EQ(info.route_line, "#ROUTE 2:5020/100");
  EXPECT_EQ(info.flags_line,
            "\x01"
            "FLAGS: IMM");
}

TEST(ParseKludgeTest, ViaListKeepsOrderAndClears) {
  KludgeInfo info;
  const KludgeOptions options{true};
  // This line already sets foreign_trace, yet the next Via is still listed: ParseViaLine returns
  // early on a set trace only when check_loops is off.
  ParseKludge("Via 2:5020/1 @x", options, &info);
  ParseKludge("VIA: 2:5020/2 @y", options, &info);
  ASSERT_EQ(info.via_list.size(), 2u);
  EXPECT_EQ(info.via_list[0].node, 1);
  EXPECT_EQ(info.via_list[1].node, 2);
  ClearViaList(&info);
  EXPECT_TRUE(info.via_list.empty());
  info.msg_id_text = "x";
  info.Reset();
  EXPECT_TRUE(info.msg_id_text.empty());
}

TEST(ParseFlagsTokensTest, TokensOfLines) {
  struct Case {
    std::string line;
    uint32_t bits;
  };
  // Words are cut to four characters and must then be exactly three long, so "DIRX" is skipped
  // instead of matching DIR. DIR and IMM are bits 19 and 18, giving 0xC0000.
  const std::vector<Case> cases = {
      {"FLAGS DIR IMM", 1u << kTokenDir | 1u << kTokenImm},
      {"flags dir", 1u << kTokenDir},
      {"FLAGS DIRX", 0},
      {"FLAGS: K/S A/S ARQ PVT",
       1u << kTokenKs | 1u << kTokenAs | 1u << kTokenArq | 1u << kTokenPvt},
      {"FLAGS: DIR", 1u << kTokenDir},
      {"FLAGSDIR", 0},
      {"FLAGS:DIR", 0},
      {"FLAGS FLAGS", 0},
  };
  for (const Case& c : cases) {
    FlagsTokens set;
    ParseFlagsTokens(c.line, &set);
    EXPECT_EQ(set.bits, c.bits) << c.line;
  }
  // ParseFlagsTokens only adds bits, so tokens of several lines accumulate in one set.
  FlagsTokens both;
  ParseFlagsTokens("FLAGS CRA", &both);
  ParseFlagsTokens("FLAGS: HLD", &both);
  EXPECT_TRUE(both.Has(kTokenCra));
  EXPECT_TRUE(both.Has(kTokenHld));
}

// Which Via and PATH lines show that another system handled the message:
// any that names an address not ours (a PATH entry by net/node, a bare
// node keeping the net before it), and a Via line naming none at all.
TEST(ParseKludgeTest, ForeignTraces) {
  // The options keep a pointer to this vector, so it must outlive them. PATH entries are matched
  // only against the address with point 0, Via lines against the full address.
  const std::vector<FidoAddress> own = {{2, 5020, 1, 0}, {2, 5020, 1, 7}};
  const KludgeOptions options{false, &own};
  struct Case {
    std::vector<std::string> lines;
    std::string trace;
  };
  // In "PATH 5020/1 2" the first entry is ours and the bare 2 keeps net 5020, giving 5020/2. In
  // "5020/1.7 2:5020/1 x" point and zone are cut off, leaving 5020/1 twice, and x is skipped as no
  // number.
  const std::vector<Case> cases = {
      {{"Via Korvane/DOS 0.46b 2:5020/1, Mon Jan 05 2026 at 12:00"}, ""},
      {{"Via 2:5020/1.7 @20260105.120000"}, ""},
      {{"Via 2:5020/1 @x", "Via 2:5030/7 @20260105.120000 CrashMail II/Linux 1.7"}, "Via 2:5030/7"},
      {{"VIA: 1:5020/1"}, "Via 1:5020/1"},
      {{"Via somebody"}, "Via somebody"},
      {{"PATH: 5020/1"}, ""},
      {{"PATH: 5020/1 5030/7", "Via 2:5030/8"}, "PATH 5030/7"},
      {{"PATH 5020/1 2"}, "PATH 5020/2"},
      {{"PATH: 5020/1.7 2:5020/1 x"}, ""},
      {{"MSGID: 2:5030/7 1a2b3c4d", "INTL 2:5020/1 2:5030/7"}, ""},
  };
  for (const Case& c : cases) {
    KludgeInfo info;
    for (const std::string& line : c.lines) ParseKludge(line, options, &info);
    EXPECT_EQ(info.foreign_trace, c.trace) << c.lines[0];
    EXPECT_TRUE(info.via_list.empty()) << "Via list only with CHECKLOOPS";
  }
  KludgeInfo none;
  ParseKludge("Via 2:5020/1", KludgeOptions{}, &none);
  EXPECT_EQ(none.foreign_trace, "Via 2:5020/1") << "without own addresses every Via is foreign";
}

TEST(UnpackedFromTest, LineReadsBack) {
  const std::string line = UnpackedFromKludge(FidoAddress{2, 5020, 100, 3});
  ASSERT_EQ(line[0], '\x01');
  // The ^A must go, since the prefix is compared from the first character.
  EXPECT_EQ(Parsed(line.substr(1)), "unpacked[2:5020/100.3]");
}

}  // namespace
}  // namespace kv
