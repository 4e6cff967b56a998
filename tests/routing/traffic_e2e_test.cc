// korvane keeping its records of packed mail: the traffic log block of a
// packed message, line by line in both separator styles, the statistics
// file of an area created and then added to under the [STAT] rules for
// mail and attached files, and a traffic log that cannot be written,
// reported once while the routing goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/routing/e2e_support.h"

namespace kv::e2e {
namespace {

// Runs the real tamreld and korvane programs on a scratch directory and compares the files they
// leave with exact expected bytes. Each test builds a TrafficNode, whose constructor lays out the
// nodelist and route file and compiles the nodelist, then calls Config and Message before Korvane,
// because the router reads everything from disk. Results come back through PackedSizes and
// ReadFile, so sums in the traffic log and the statistics file are checked against the packets
// themselves and not against fixed numbers. Mail for net 5030 is routed as crash through
// 2:5020/100, and mail inside net 5020 goes out directly as normal, which decides the packet names
// the tests open.
constexpr char kNodelist[] =
    ";A Test nodelist for korvane\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",5,Local_Node,Earth,Five,-Unpublished-,300,XA\r\n"
    ",100,Uplink,Earth,Up_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n"
    ",2,Other,Earth,Other_Sysop,-Unpublished-,300,CM\r\n";

constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kInTransit = 0x0020;
// With this bit set the subject is a list of file paths separated by spaces, not a title.
constexpr uint16_t kFileAttach = 0x0010;

// One node: the compiled nodelist, a *.MSG area and the outbound.
class TrafficNode {
 public:
  // The directory is named after the running test, so a node can only be built inside a test body:
  // current_test_info() is null elsewhere.
  TrafficNode() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    WriteFile(dir_ / "nl/NODELIST.123", kNodelist);
    WriteFile(dir_ / "nl/Tamrel.cfg", "BASEDIR " + (dir_ / "nl") + "\r\nNODELIST NODELIST.123\r\n");
    // A constructor cannot use ASSERT, so the result is kept and each test checks its exit code
    // before going on.
    tamreld_ = RunProgram("tamreld", "", dir_ / "nl");
    WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n");
    fs::create_directories(dir_ / "netmail");
    fs::create_directories(dir_ / "out");
  }

  const ProgramRun& tamreld() const { return tamreld_; }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }

  // netmail_tail follows the area path on the NETMAIL line.
  void Config(const std::string& extra, const std::string& netmail_tail = "") {
    // The extra text goes last, so it can add more [MAIN] keys, as TRAFFICLOG does, or open a
    // section of its own, as [STAT] does. It must bring its own line ends.
    WriteFile(dir_ / "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = 2:5020/1\r\nNETMAIL = FIDO," + (dir_ / "netmail") +
                  netmail_tail + "\r\nOUTBOUND = " + (dir_ / "out") +
                  "\r\nNODELIST = " + (dir_ / "nl") + "\r\nDYNAMICPATH = " + (dir_ / "dyn") +
                  "\r\nROUTE = " + (dir_ / "route.cfg") + "\r\nLOGFILE = " +
                  (dir_ / "korvane.log") + "\r\nPRETTYPRINT = No\r\nCHECKLISTED = 2:*\r\n" + extra);
  }

  void Message(int number, const std::string& orig, const std::string& dest, uint16_t attr,
               const std::string& body, const std::string& subject = "Hello") {
    StoredMessage m;
    m.attributes = attr;
    m.subject = subject;
    // Cuts net and node out of "zone:net/node": for "2:5030/1" the colon is at 1 and the slash at
    // 6, giving "5030" and "1". The zone is dropped here and reaches the message only through the
    // INTL line.
    auto parse = [](const std::string& a, uint16_t* net, uint16_t* node) {
      const size_t colon = a.find(':'), slash = a.find('/');
      *net = static_cast<uint16_t>(std::stoi(a.substr(colon + 1, slash - colon - 1)));
      *node = static_cast<uint16_t>(std::stoi(a.substr(slash + 1)));
    };
    parse(orig, &m.orig_net, &m.orig_node);
    parse(dest, &m.dest_net, &m.dest_node);
    // INTL takes the destination first and the origin second. The body follows directly, so it has
    // to end its own lines with \r.
    m.text = "\x01INTL " + dest + " " + orig + "\r" + body;
    WriteFile(dir_ / ("netmail/" + std::to_string(number) + ".msg"), MsgBytes(m));
  }

  ProgramRun Korvane() {
    return RunProgram("korvane", "", dir_.path().string(), "KORVANE='" + (dir_ / "") + "'");
  }

  // The packed text sizes of the messages in an outbound packet, final
  // zero included, as the router counts them.
  std::vector<uint32_t> PackedSizes(const std::string& name) {
    const Packet packet = ParsePacket(ReadFile(dir_ / ("out/" + name)));
    EXPECT_TRUE(packet.ok) << name << ": " << packet.error;
    std::vector<uint32_t> sizes;
    // The added 1 is the final zero, which the parsed text does not hold. A packet that fails to
    // parse still returns what was read, so callers assert the number of sizes before they index.
    for (const PackedMessage& m : packet.messages) sizes.push_back(m.text.size() + 1);
    return sizes;
  }

 private:
  ScratchDir dir_;
  ProgramRun tamreld_;
};

// Only complete lines are returned; anything behind the last \r\n fails the check instead of being
// lost. For "a\r\nb\r\n" the position moves from 0 to 3 to 6, the size of the text. Empty text
// gives no lines and passes.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "text after the last line end";
  return lines;
}

// Fills up to column 50, where the date starts on the From and To lines. A longer string would be
// cut to 50.
std::string Padded(std::string s) {
  s.resize(50, ' ');
  return s;
}

TEST(TrafficE2eTest, BlockOfAPackedMessageInBothSeparatorStyles) {
  for (const bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "PRETTYMAIL Yes" : "PRETTYMAIL No");
    TrafficNode node;
    ASSERT_EQ(node.tamreld().exit_code, 0) << node.tamreld().output;
    node.Config("TRAFFICLOG = " + (node / "traffic.log") +
                "\r\nPRETTYMAIL = " + (pretty ? "Yes" : "No") + "\r\n");
    node.Message(1, "2:5020/1", "2:5030/1", kLocal,
                 "\x01REPLYADDR alice@example.org\rFROM: Alice <alice@example.org>\r"
                 "TO: Bob <bob@example.net>\rText.\r");
    const ProgramRun run = node.Korvane();
    ASSERT_EQ(run.exit_code, 0) << run.output;

    // The packet is named by the uplink's net and node in hex: 5020 is 139c and 100 is 0064. The
    // extension .cut marks crash mail.
    const std::vector<uint32_t> sizes = node.PackedSizes("139c0064.cut");
    ASSERT_EQ(sizes.size(), 1u);
    const std::string number = std::to_string(sizes[0]);
    const char sep = pretty ? '\xC4' : '-';
    const std::string twenty(20, sep);
    const std::vector<std::string> lines = SplitCrLf(ReadFile(node / "traffic.log"));
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    // Headline: the packing time between fixed ends.
    EXPECT_EQ(lines[0].size(), 76u);
    // 20 separators and the 11 characters of " Packed on " make 31. The next 25 hold the time,
    // which differs on every run and is not compared, and the closing 20 start at 56.
    EXPECT_EQ(lines[0].substr(0, 31), twenty + " Packed on ");
    EXPECT_EQ(lines[0].substr(56), twenty);
    // The written date is the message's own; the received one its file stamp.
    EXPECT_EQ(lines[1], Padded("From : Sender Name, 2:5020/1") + "05 Jan 26  13:45:10");
    EXPECT_EQ(lines[2].substr(0, 50), Padded("To   : Remote User, 2:5030/1"));
    // 50 columns of name and address plus 19 of date and time, as on the From line; the stamp
    // itself varies, so only the length is checked.
    EXPECT_EQ(lines[2].size(), 69u);
    EXPECT_EQ(lines[3], "X-By : alice@example.org");
    EXPECT_EQ(lines[4], "X-Fr : Alice <alice@example.org>");
    EXPECT_EQ(lines[5], "X-To : Bob <bob@example.net>");
    EXPECT_EQ(lines[6], "Subj : Hello");
    EXPECT_EQ(lines[7], "Via  : 2:5020/100");
    // The size is set against the right edge with one separator after it. Whatever its number of
    // digits, the line stays 76 wide like the headline: a size of 120 gives 72 separators, 3
    // digits and 1 separator.
    EXPECT_EQ(lines[8], std::string(75 - number.size(), sep) + number + sep);
  }
}

// The field order matters, because both ReadCounters and the expected lists fill it by position.
struct Counter {
  uint16_t type, zone, net, node, point;
  uint32_t sum, count;
};

// Reads four bytes with the lowest first, starting from the highest: 10 01 00 00 in hex becomes
// 0x0110, or 272. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the
// rest.
uint32_t Long(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint16_t Short(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The records of a statistics file after its header, which is checked too.
std::vector<Counter> ReadCounters(const std::string& bytes) {
  std::vector<Counter> counters;
  EXPECT_EQ(bytes.size() % 26, 0u);
  // An empty file passes the size check above, so it shows up only as an empty list in the
  // caller's comparison.
  if (bytes.size() < 26) return counters;
  EXPECT_EQ(bytes.substr(0, 2), "AF");
  EXPECT_EQ(Short(bytes, 2), 2);
  EXPECT_EQ(Short(bytes, 4), 5020);
  EXPECT_EQ(Short(bytes, 6), 1);
  EXPECT_EQ(Short(bytes, 8), 0);
  EXPECT_EQ(bytes.substr(10, 12), std::string(12, '\0'));
  EXPECT_NE(Long(bytes, 22), 0u);  // creation time
  // Each record is 26 bytes: five shorts, eight zero bytes, then the sum at 18 and the count at
  // 22. The header has the same length, so records start at 26.
  for (size_t at = 26; at + 26 <= bytes.size(); at += 26) {
    EXPECT_EQ(bytes.substr(at + 10, 8), std::string(8, '\0'));
    counters.push_back({Short(bytes, at), Short(bytes, at + 2), Short(bytes, at + 4),
                        Short(bytes, at + 6), Short(bytes, at + 8), Long(bytes, at + 18),
                        Long(bytes, at + 22)});
  }
  return counters;
}

// Needed to compare whole vectors, which makes the order of the records part of the check.
bool operator==(const Counter& a, const Counter& b) {
  return a.type == b.type && a.zone == b.zone && a.net == b.net && a.node == b.node &&
         a.point == b.point && a.sum == b.sum && a.count == b.count;
}
// gtest finds this by argument lookup, so it has to stay in the namespace of Counter; without it a
// mismatch prints raw bytes.
void PrintTo(const Counter& c, std::ostream* os) {
  *os << c.type << "@" << c.zone << ":" << c.net << "/" << c.node << "." << c.point << " sum "
      << c.sum << " count " << c.count;
}

TEST(TrafficE2eTest, StatisticsFileIsCreatedAndCountsMailAndFilesByTheFirstMatchingRule) {
  TrafficNode node;
  ASSERT_EQ(node.tamreld().exit_code, 0) << node.tamreld().output;
  // The first entry of the kind whose mask matches decides; FILE entries
  // never count mail.
  node.Config(
      "[STAT]\r\n"
      "FILE = DEST,2:*,DEST,4\r\n"
      "MAIL = DEST,2:5030/2,ORIG,3\r\n"
      "MAIL = DEST,2:5030/*,PACK,1\r\n"
      "MAIL = ORIG,2:5030/*,DEST,2\r\n",
      ",stats.sta");
  node.Message(1, "2:5020/1", "2:5030/1", kLocal, "One.\r");
  // Matches both DEST rules for mail. The 2:5030/2 one stands first, so it is counted for its
  // origin under type 3 and not for the uplink under type 1.
  node.Message(2, "2:5020/1", "2:5030/2", kLocal, "Two, a bit longer.\r");
  // Neither DEST rule fits 2:5020/5, so the ORIG rule counts this one for its destination.
  node.Message(3, "2:5030/2", "2:5020/5", kInTransit, "Transit.\r");
  WriteFile(node / "files/A.ZIP", "zip");
  WriteFile(node / "files/B.ZIP", "zippy");
  node.Message(4, "2:5020/1", "2:5030/1", kLocal | kFileAttach, "",
               (node / "files/A.ZIP") + " " + (node / "files/B.ZIP"));
  ProgramRun run = node.Korvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::vector<uint32_t> crash = node.PackedSizes("139c0064.cut");
  const std::vector<uint32_t> normal = node.PackedSizes("139c0005.out");
  // Messages 1 and 2 only: the attach with its empty body adds no message to the packet.
  ASSERT_EQ(crash.size(), 2u);
  ASSERT_EQ(normal.size(), 1u);
  // A file named without a directory lives in the home directory.
  const std::string stats = node / "stats.sta";
  // Records stand in the order in which they were first counted, messages 1 to 4. The last one
  // holds the two files, 3 + 5 = 8 bytes, under type 4.
  std::vector<Counter> expected = {{1, 2, 5020, 100, 0, crash[0], 1},
                                   {3, 2, 5020, 1, 0, crash[1], 1},
                                   {2, 2, 5020, 5, 0, normal[0], 1},
                                   {4, 2, 5030, 1, 0, 8, 2}};
  EXPECT_EQ(ReadCounters(ReadFile(stats)), expected);

  // The next run adds to the record it finds in the file.
  node.Message(5, "2:5020/1", "2:5030/1", kLocal, "Five.\r");
  run = node.Korvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::vector<uint32_t> later = node.PackedSizes("139c0064.cut");
  ASSERT_EQ(later.size(), 3u);
  // The new message is the third in the same packet. Only the first record may change, so messages
  // 1 to 4, still in the area, must not be counted again.
  expected[0].sum += later[2];
  expected[0].count = 2;
  EXPECT_EQ(ReadCounters(ReadFile(stats)), expected);
}

TEST(TrafficE2eTest, UnwritableTrafficLogIsReportedOnceAndRoutingGoesOn) {
  TrafficNode node;
  ASSERT_EQ(node.tamreld().exit_code, 0) << node.tamreld().output;
  // The directory nodir is never created, so the log cannot be opened.
  const std::string log = node / "nodir/traffic.log";
  node.Config("TRAFFICLOG = " + log + "\r\n");
  node.Message(1, "2:5020/1", "2:5030/1", kLocal, "One.\r");
  // A second message gives the router another chance to report, without which "once" would prove
  // nothing.
  node.Message(2, "2:5020/1", "2:5030/2", kLocal, "Two.\r");
  const ProgramRun run = node.Korvane();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string text = "Can't write to traffic log " + log;
  const size_t first = run.output.find(text + "\a\n");
  ASSERT_NE(first, std::string::npos) << run.output;
  // Searches without the bell and line end, so a repeat in another form is caught too.
  EXPECT_EQ(run.output.find(text, first + 1), std::string::npos) << run.output;
  const std::string router_log = ReadFile(node / "korvane.log");
  const size_t logged = router_log.find(text);
  ASSERT_NE(logged, std::string::npos) << router_log;
  EXPECT_EQ(router_log.find(text, logged + 1), std::string::npos);
  // Steps back to the start of the log line to check its first character. On the very first line
  // rfind gives npos, and npos + 1 wraps to 0, which is still right.
  EXPECT_EQ(router_log[router_log.rfind('\n', logged) + 1], '!');
  EXPECT_EQ(node.PackedSizes("139c0064.cut").size(), 2u);
}

}  // namespace
}  // namespace kv::e2e
