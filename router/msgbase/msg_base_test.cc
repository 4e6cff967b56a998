// Tests of the *.MSG base on real directories: numbering over gaps and
// foreign names, renumbering, the three header date forms, addresses
// completed from INTL/TOPT/FMPT, kludge and body line handling, the word
// wrapping reader, a written message compared byte for byte, and the number
// race of SaveMessage.
#include "router/msgbase/msg_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "common/text.h"
#include "router/msgbase/msg_format.h"

namespace kv {
namespace {

using testing::Exists;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// Overwrites in place, so the header keeps its length while `at + s.size()` stays inside it. No
// NUL is written: the zero fill behind a short string ends it, and a string longer than its field
// runs into the next one.
void PutString(std::string* h, size_t at, const std::string& s) { h->replace(at, s.size(), s); }
// Stores the low byte first, as the header's 16-bit fields are kept: 5020 is 0x139C and becomes
// the bytes 9C 13.
void PutWord(std::string* h, size_t at, uint16_t v) {
  (*h)[at] = static_cast<char>(v & 0xFF);
  (*h)[at + 1] = static_cast<char>(v >> 8);
}

// A stored message as other FidoNet software writes it.
struct RawMessage {
  std::string from = "Sysop";
  std::string to = "Someone";
  std::string subject = "Hello";
  // The FTS-0001 form has two blanks between date and time and is 19 characters long, which leaves
  // one byte of the 20-byte field for the NUL.
  std::string date = "05 Jan 99  13:45:10";
  // Only net and node are given here. Zone and point are not, so a test that needs them puts INTL,
  // TOPT or FMPT lines into the text or sets a default zone.
  uint16_t orig_net = 5020, orig_node = 1, dest_net = 5030, dest_node = 7;
  uint16_t attributes = 0;
  std::string text = "Body\r";
  // False leaves the NUL off, so that the text ends where the file ends.
  bool nul = true;

  // Starts from an all-zero header, so every field not set below, such as the cost and the reply
  // numbers, reads as 0.
  std::string Bytes() const {
    std::string h(msg_format::kHeaderSize, '\0');
    PutString(&h, msg_format::kFromOffset, from);
    PutString(&h, msg_format::kToOffset, to);
    PutString(&h, msg_format::kSubjectOffset, subject);
    PutString(&h, msg_format::kDateOffset, date);
    PutWord(&h, msg_format::kDestNodeOffset, dest_node);
    PutWord(&h, msg_format::kOrigNodeOffset, orig_node);
    PutWord(&h, msg_format::kOrigNetOffset, orig_net);
    PutWord(&h, msg_format::kDestNetOffset, dest_net);
    PutWord(&h, msg_format::kAttributeOffset, attributes);
    return h + text + (nul ? std::string(1, '\0') : std::string());
  }
};

// Kludge hook, options and fault hooks are process-wide, so whatever one test sets would reach the
// next. Hook and options are reset before and after each test; the scratch directory is new for
// each, as gtest builds a fresh fixture object per test.
class MsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgBase::SetOptions(MsgBaseOptions());
    MsgBase::SetKludgeHook(nullptr);
    SetRetryWaitForTest(1);
  }
  void TearDown() override {
    MsgBase::SetKludgeHook(nullptr);
    MsgBase::SetOptions(MsgBaseOptions());
    // Tests install a pointer to a local FaultHooks object, which must not stay installed once
    // that test has returned.
    platform::SetFaultHooks(nullptr);
  }

  void Put(const std::string& name, const RawMessage& m = RawMessage()) {
    WriteWholeFile(dir_.File(name), m.Bytes());
  }

  // Opens the area and message `number`.
  void OpenOne(MsgBase* base, int32_t number) {
    base->SetPath(dir_.Path());
    // A failed ASSERT leaves only this helper; the calling test runs on, so the first failure
    // reported is the one to look at.
    ASSERT_EQ(base->OpenArea(), 0);
    base->SeekFrom(number);
    // SeekFrom stops at the next present number when the asked one is missing, so this check
    // catches a message that was never stored.
    ASSERT_EQ(base->GetMsgNumber(), number);
    base->OpenMessage();
    ASSERT_EQ(base->LastMessageError(), 0);
  }

  ScratchDir dir_{"msgbase"};
};

TEST_F(MsgBaseTest, NumberingOverGapsIgnoresForeignNames) {
  // Three of these count: 1, 2 and 5. The others fail for one reason each: no number, 0 below the
  // range, another extension, and a leading dot.
  for (const char* name : {"1.MSG", "2.msg", "5.MSG", "NOTE.MSG", "0.MSG", "7.TXT", ".9.MSG"}) {
    Put(name);
  }
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_EQ(base.HighestNumber(), 5);
  EXPECT_EQ(base.CountMessages(), 3);
  // 3 lies in the gap between 2 and 5, and the seek goes upward.
  base.SeekFrom(3);
  EXPECT_EQ(base.GetMsgNumber(), 5);
  base.PrevMessage();
  EXPECT_EQ(base.GetMsgNumber(), 2);
  // The first step goes from 2 to 5, the second runs off the end and leaves no current message.
  base.NextMessage();
  base.NextMessage();
  EXPECT_FALSE(base.MessageFound());
  EXPECT_EQ(base.GoLast(), 5);
  base.DeleteMessage();
  EXPECT_FALSE(Exists(dir_.File("5.MSG")));
  EXPECT_TRUE(base.IsDeleted());
  // No OpenArea comes between, so the deletion itself has to take 5 out of the set of present
  // numbers.
  EXPECT_EQ(base.GoLast(), 2);
  base.SeekFrom(6);
  EXPECT_FALSE(base.MessageFound());

  ScratchDir empty("msgbase_empty");
  MsgBase none;
  none.SetPath(empty.Path());
  ASSERT_EQ(none.OpenArea(), 0);
  EXPECT_EQ(none.GoLast(), 0);
  none.SetPath(empty.Path() + "missing");
  EXPECT_EQ(none.OpenArea(), kMsgAreaMissing);
  EXPECT_FALSE(none.AreaExists());
}

TEST_F(MsgBaseTest, OpenAreaSinceLeavesOlderFilesOut) {
  Put("1.MSG");
  Put("2.MSG");
  const uint32_t old_stamp = PackDateTime(DateTime{2000, 1, 1, 0, 0, 0});
  const uint32_t new_stamp = PackDateTime(DateTime{2020, 1, 1, 0, 0, 0});
  ASSERT_EQ(platform::SetFileStampByPath(dir_.File("1.MSG"), new_stamp), 0);
  ASSERT_EQ(platform::SetFileStampByPath(dir_.File("2.MSG"), old_stamp), 0);
  MsgBase base;
  base.SetPath(dir_.Path());
  // The limit of 2010 lies between the two stamps: 1.MSG from 2020 is scanned, 2.MSG from 2000 is
  // left out.
  ASSERT_EQ(base.OpenAreaSince(PackDateTime(DateTime{2010, 1, 1, 0, 0, 0})), 0);
  EXPECT_EQ(base.CountMessages(), 1);
  base.SeekFrom(1);
  EXPECT_EQ(base.GetMsgNumber(), 1);
  base.NextMessage();
  EXPECT_FALSE(base.MessageFound());
  // A new message must not take the number of a file left out of the scan.
  base.CreateMessage();
  base.WriteLine("new");
  ASSERT_EQ(base.SaveMessage(), 0);
  // The scan knows only number 1, so 2 looks free by the bitmap. The file on disk still holds it,
  // and the save has to move on to 3.
  EXPECT_EQ(base.GetMsgNumber(), 3);
  EXPECT_EQ(ReadWholeFile(dir_.File("2.MSG")), RawMessage().Bytes());
}

TEST_F(MsgBaseTest, RenumberMovesHighNumbersToFreeOnes) {
  // 2147483648 is 2^31, one more than kMaxNumber, so it does not fit the signed 32-bit number and
  // the message cannot be reached until it is renumbered.
  Put("2147483648.MSG");
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_TRUE(base.RenumberNeeded());
  EXPECT_EQ(base.CountMessages(), 0);
  base.Renumber();
  EXPECT_TRUE(base.RenumberDone());
  EXPECT_FALSE(base.TooManyMessages());
  // 1.MSG is the tossers' high-water mark: the first free number is 2.
  EXPECT_TRUE(Exists(dir_.File("2.MSG")));
  EXPECT_FALSE(Exists(dir_.File("1.MSG")));
  EXPECT_FALSE(Exists(dir_.File("2147483648.MSG")));
  EXPECT_EQ(base.HighestNumber(), 2);
  EXPECT_FALSE(base.RenumberNeeded());

  // A taken candidate is skipped: the rename to it fails and the next is tried.
  Put("2147483650.MSG");
  Put("3.MSG");
  ASSERT_EQ(base.OpenArea(), 0);
  base.Renumber();
  EXPECT_TRUE(base.RenumberDone());
  // The three are 2.MSG left from the first half, 3.MSG, and the message just moved to 4.MSG.
  EXPECT_EQ(base.CountMessages(), 3);
  EXPECT_TRUE(Exists(dir_.File("4.MSG")));
}

// Numbers run to 2^31 - 1 with nothing to renumber; stepping over the wide
// gaps between them finds each in order.
TEST_F(MsgBaseTest, NumbersRunToTheTopOfTheSignedRange) {
  // The values sit on both sides of the 16-bit limit (65535 and 65536) and at the top of the
  // signed range, with wide gaps before 1000001 and 2147483646.
  const int32_t numbers[] = {1, 31999, 32000, 65535, 65536, 1000001, 2147483646, 2147483647};
  for (int32_t n : numbers) Put(std::to_string(n) + ".msg");
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_FALSE(base.RenumberNeeded());
  EXPECT_EQ(base.CountMessages(), 8);
  EXPECT_EQ(base.HighestNumber(), 2147483647);
  std::vector<int32_t> walked;
  // The step after 2147483647 has to end the loop with no message found; adding 1 to that number
  // would overflow int32_t.
  for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
    walked.push_back(base.GetMsgNumber());
    base.OpenMessage();
    EXPECT_EQ(base.LastMessageError(), 0) << base.GetMsgNumber();
  }
  EXPECT_EQ(walked, std::vector<int32_t>(std::begin(numbers), std::end(numbers)));
  base.SeekFrom(70000);
  EXPECT_EQ(base.GetMsgNumber(), 1000001);
  base.SeekFrom(2147483647);
  base.PrevMessage();
  EXPECT_EQ(base.GetMsgNumber(), 2147483646);
  // Past the range: renumbered, whatever the number of digits.
  Put("2147483648.msg");
  // Twenty nines exceed even an unsigned 64-bit integer, so the name cannot simply be converted
  // and then compared with the limit.
  Put("99999999999999999999.msg");
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_TRUE(base.RenumberNeeded());
  EXPECT_EQ(base.CountMessages(), 8);
}

// The reply fields hold 16 bits: a larger number is stored as none (0),
// never cut to the number of another message.
TEST_F(MsgBaseTest, ReplyNumbersAbove65535AreStoredAsZero) {
  struct Case {
    int32_t asked;
    uint16_t stored;
  };
  // Cutting to 16 bits would turn 65537 into 1 and -1 into 65535, both numbers that another
  // message can have; 0 means no reply.
  const Case cases[] = {{1, 1}, {65535, 65535}, {65536, 0}, {65537, 0}, {1000001, 0}, {-1, 0}};
  for (const Case& c : cases) {
    ScratchDir dir("msgbase_reply");
    MsgBase base;
    base.SetPath(dir.Path());
    ASSERT_EQ(base.OpenArea(), 0);
    base.CreateMessage();
    base.SetReplyTo(c.asked);
    base.SetFirstReply(c.asked);
    ASSERT_EQ(base.SaveMessage(), 0);
    // The area was empty, so the message got number 2 and a lower-case name, "2.msg".
    const std::string bytes =
        ReadWholeFile(dir.File(std::to_string(base.GetMsgNumber()) + ".msg"));
    ASSERT_GE(bytes.size(), size_t{msg_format::kHeaderSize});
    // Each byte goes through uint8_t first, because a signed char of 0xFF would extend its sign
    // and spoil the word.
    auto word = [&](size_t at) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                   static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    EXPECT_EQ(word(msg_format::kReplyToOffset), c.stored) << c.asked;
    EXPECT_EQ(word(msg_format::kFirstReplyOffset), c.stored) << c.asked;
  }
}

// The names in a directory, exactly as on disk, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified. Byte order puts digits before letters and upper case before
  // lower, so the expected lists have to be written that way: "007.MSG" comes before "1.msg".
  std::sort(names.begin(), names.end());
  return names;
}

// Which name a saved or renumbered message gets: the spelling of most of
// the area's messages, lower case in an empty area, never a number that
// exists in another spelling, and never 1 (the tossers' high-water mark).
TEST_F(MsgBaseTest, NewAndRenumberedNamesFollowTheArea) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::string written_meanwhile;  // by another program, after the scan
    bool renumber;
    std::vector<std::string> after;
  };
  // A tie between the spellings goes to lower case. 007.MSG counts as an upper-case message, so
  // its successor is 8.MSG, without the zeros. In the last case the numbers 1 to 7 are all taken,
  // 7 only under the name 007.MSG, so a look for "7.msg" alone would wrongly find it free.
  const Case cases[] = {
      {"lower", {"1.msg", "2.msg"}, "", false, {"1.msg", "2.msg", "3.msg"}},
      {"upper", {"1.MSG", "2.MSG"}, "", false, {"1.MSG", "2.MSG", "3.MSG"}},
      {"mostly lower",
       {"1.msg", "2.MSG", "3.msg"},
       "",
       false,
       {"1.msg", "2.MSG", "3.msg", "4.msg"}},
      {"mostly upper",
       {"1.MSG", "2.MSG", "3.msg"},
       "",
       false,
       {"1.MSG", "2.MSG", "3.msg", "4.MSG"}},
      {"half and half", {"1.MSG", "2.msg"}, "", false, {"1.MSG", "2.msg", "3.msg"}},
      {"empty area", {}, "", false, {"2.msg"}},
      {"high-water mark only", {"1.msg"}, "", false, {"1.msg", "2.msg"}},
      {"leading zeros", {"007.MSG"}, "", false, {"007.MSG", "8.MSG"}},
      {"taken in the other case", {"1.msg"}, "2.MSG", false, {"1.msg", "2.MSG", "3.msg"}},
      {"renumbered, empty", {"2147483648.msg"}, "", true, {"2.msg"}},
      {"renumbered, upper", {"2147483648.MSG", "2.MSG"}, "", true, {"2.MSG", "3.MSG"}},
      {"renumbered beside a high-water mark",
       {"1.msg", "2147483648.msg", "2147483649.msg"},
       "",
       true,
       {"1.msg", "2.msg", "3.msg"}},
      {"renumbered past 007.MSG",
       {"1.msg", "2.msg", "3.msg", "4.msg", "5.msg", "6.msg", "007.MSG", "2147483648.msg"},
       "",
       true,
       {"007.MSG", "1.msg", "2.msg", "3.msg", "4.msg", "5.msg", "6.msg", "8.msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("msgbase_names");
    for (const std::string& name : c.existing) WriteWholeFile(dir.File(name), RawMessage().Bytes());
    MsgBase base;
    base.SetPath(dir.Path());
    ASSERT_EQ(base.OpenArea(), 0);
    if (c.renumber) {
      ASSERT_TRUE(base.RenumberNeeded());
      base.Renumber();
      EXPECT_TRUE(base.RenumberDone());
    } else {
      base.CreateMessage();
      base.WriteLine("new");
      // Written after the scan and after CreateMessage, so the presence bitmap does not have this
      // number; only a look at the directory can reveal it, in either case.
      if (!c.written_meanwhile.empty()) {
        WriteWholeFile(dir.File(c.written_meanwhile), RawMessage().Bytes());
      }
      ASSERT_EQ(base.SaveMessage(), 0);
    }
    // Comparing the whole directory also shows that no temporary file stays behind and that no
    // existing message was renamed or lost.
    EXPECT_EQ(NamesIn(dir.Path()), c.after);
  }
}

TEST_F(MsgBaseTest, LeadingZerosAreOpenedByTheirNameOnDisk) {
  RawMessage m;
  m.text = "Seven\r";
  Put("007.MSG", m);
  Put("2.MSG");
  MsgBase base;
  OpenOne(&base, 2);
  base.NextMessage();
  ASSERT_EQ(base.GetMsgNumber(), 7);
  base.OpenMessage();
  ASSERT_EQ(base.LastMessageError(), 0);
  // The check has to use the name on disk. A look for 7.MSG would find nothing and report the
  // message as deleted.
  EXPECT_FALSE(base.IsDeleted());
  EXPECT_EQ(base.ReadTextLine(80), "Seven");
  base.SetSent(true);
  // Reopening takes the attribute from the file again, which proves that the change was written to
  // 007.MSG and not only kept in memory.
  base.OpenMessage();
  EXPECT_TRUE(base.IsSent());
  base.DeleteMessage();
  EXPECT_FALSE(Exists(dir_.File("007.MSG")));
  EXPECT_TRUE(Exists(dir_.File("2.MSG")));
}

// Two programs wrote one number in two spellings: both messages stay, the
// one not spelled as the area's messages gets a free number, and the log
// names both files.
TEST_F(MsgBaseTest, OneNumberInTwoCasesGivesBothMessages) {
  const std::string log = dir_.File("korvane.log");
  // The log lies in the area directory itself. Its name is no message number, so the scan passes
  // over it, but it does appear in the list of names below.
  LogInit("KVN", log, kAllMarks);
  RawMessage ours;
  ours.text = "Local, unsent\r";
  RawMessage theirs;
  theirs.text = "Written by the tosser\r";
  // Both names must exist side by side, so this test needs a file system that tells upper from
  // lower case. With 2.msg the lower-case spelling has two of three files, so 1.msg keeps the
  // number and 1.MSG moves to 3.msg.
  Put("1.MSG", ours);
  Put("1.msg", theirs);
  Put("2.msg");
  MsgBase base;
  base.SetPath(dir_.Path());
  // Opening the area already separates the two files; no call of Renumber is needed.
  ASSERT_EQ(base.OpenArea(), 0);
  LogClose();
  EXPECT_EQ(NamesIn(dir_.Path()),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "korvane.log"}));
  EXPECT_EQ(base.CountMessages(), 3);
  EXPECT_EQ(ReadWholeFile(dir_.File("1.msg")), theirs.Bytes());
  EXPECT_EQ(ReadWholeFile(dir_.File("3.msg")), ours.Bytes());
  const std::string logged = ReadWholeFile(log);
  EXPECT_NE(logged.find("Renamed " + dir_.File("1.MSG") + " to " + dir_.File("3.msg") + ": " +
                        dir_.File("1.msg") + " has the same number"),
            std::string::npos)
      << logged;

  // Leading zeros share a number as well; the plain spelling keeps it.
  Put("005.MSG", ours);
  Put("5.msg", theirs);
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_EQ(ReadWholeFile(dir_.File("5.msg")), theirs.Bytes());
  // Number 4 is free as well, but the moved message goes above the highest present one, 5, and so
  // becomes 6.
  EXPECT_EQ(ReadWholeFile(dir_.File("6.msg")), ours.Bytes());
  EXPECT_FALSE(Exists(dir_.File("005.MSG")));
  EXPECT_EQ(base.HighestNumber(), 6);
}

// Writes `date` into the header of 1.MSG and answers "date time".
std::string DateOf(const ScratchDir& dir, const std::string& date) {
  RawMessage m;
  m.date = date;
  WriteWholeFile(dir.File("1.MSG"), m.Bytes());
  MsgBase base;
  base.SetPath(dir.Path());
  base.OpenArea();
  // Sets the number directly, without a seek. Results of the calls are not checked here: if one
  // fails, the returned string differs from the expected one.
  base.SetMsgNumber(1);
  base.OpenMessage();
  return base.GetDate() + " " + base.GetTime() + " " + base.TimeWithSeconds();
}

TEST_F(MsgBaseTest, ParseDateTextForms) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The answer is month-day-year whatever the order in the header: "05-01-1999" is day first and
  // gives 01-05-99. A form without seconds gets ":00", and a month name that is not known gives
  // month 00.
  const std::vector<Case> cases = {
      {"05 Jan 99  13:45:10", "01-05-99 13:45 13:45:10"},
      {" 5 Jan 99  13:45:10", "01-05-99 13:45 13:45:10"},
      {"05 Jan 99 13:45:10", "01-05-99 13:45 13:45:10"},
      {"Tue 05 Jan 99 13:45", "01-05-99 13:45 13:45:00"},
      {"Tue  5 Jan 99 13:45", "01-05-99 13:45 13:45:00"},
      {"05-01-1999 13:45:10", "01-05-99 13:45 13:45:10"},
      {"07 xyz 01  01:02:03", "00-07-01 01:02 01:02:03"},
      {"1999-01-05 13:45:10", "09-06-89 19:76 19:76:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateOf(dir_, c.text), c.expected) << c.text;
}

TEST_F(MsgBaseTest, KludgesCompleteTheAddresses) {
  RawMessage m;
  m.text =
      "\x01INTL 2:5030/7 1:229/1\r\x01TOPT 7\r\x01"
      "FMPT: 3\rHello\r";
  Put("1.MSG", m);
  m.text = "\x01INTL 2:5030/7.5 1:229/1\r\x01TOPT x\rHi\r";
  Put("2.MSG", m);
  MsgBase base;
  // The header fields used here hold no zone, so 2 is what an address gets when no usable INTL
  // line supplies one.
  base.SetDefaultZone(2);
  OpenOne(&base, 1);
  EXPECT_EQ(FormatAddress(base.GetDest()), "2:5030/7.7");
  // INTL gives only the zone 1 here: net and node stay 5020/1 from the header, although the line
  // says 229/1. The point 3 comes from FMPT, accepted with its colon.
  EXPECT_EQ(FormatAddress(base.GetOrig()), "1:5020/1.3");
  base.SeekFrom(2);
  base.OpenMessage();
  EXPECT_EQ(FormatAddress(base.GetDest()), "2:5030/7");
  // The INTL line with a point in it (7.5) is not used, so the origin falls back to the default
  // zone 2 instead of 1. The points 7 and 3 of the message opened before must not carry over
  // either.
  EXPECT_EQ(FormatAddress(base.GetOrig()), "2:5020/1");
  EXPECT_EQ(base.GetFrom(), "Sysop");
  EXPECT_EQ(base.GetTo(), "Someone");
  EXPECT_EQ(base.GetSubject(), "Hello");
}

TEST_F(MsgBaseTest, LinesReachHookTokensAndEchomailMark) {
  RawMessage m;
  m.text = std::string(
               "\x01"
               "FLAGS DIR imm\r\x01"
               "FLAGS: CRA DIRX\r\x01PID: x\r") +
           "area: LOCAL.ECHO\r#route 2:5020/9\rText\r\x01Via 2:5020/1 @x\r";
  Put("1.MSG", m);
  m.text = "\rAREA:X\r";
  Put("2.MSG", m);
  std::vector<std::string> seen;
  MsgBase::SetKludgeHook([&](const std::string& line) { seen.push_back(line); });
  MsgBaseOptions options;
  options.debug_dump = true;
  options.scan_dump_file = dir_.File("SCANDUMP.KVN");
  MsgBase::SetOptions(options);

  MsgBase base;
  OpenOne(&base, 1);
  // The hook gets kludge lines without their 0x01 byte, and the body line "#route" in upper case.
  // The "area:" line and ordinary text do not reach it.
  const std::vector<std::string> expected = {"FLAGS DIR imm", "FLAGS: CRA DIRX", "PID: x",
                                             "#ROUTE 2:5020/9", "Via 2:5020/1 @x"};
  EXPECT_EQ(seen, expected);
  // Tokens match as whole words in either case, with or without a colon after FLAGS: "imm" counts,
  // "DIRX" does not count as DIR.
  EXPECT_EQ(base.Tokens().bits, 1u << kTokenDir | 1u << kTokenImm | 1u << kTokenCra);
  EXPECT_TRUE(base.IsEchomail());
  EXPECT_EQ(ReadWholeFile(options.scan_dump_file),
            "\x01"
            "FLAGS DIR imm\r\n\x01"
            "FLAGS: CRA DIRX\r\n\x01PID: x\r\n"
            "area: LOCAL.ECHO\r\n#route 2:5020/9\r\nText\r\n\x01Via 2:5020/1 @x\r\n");

  // An empty first line is the first ordinary line; the body #ROUTE needs
  // FIDOROUTENOKLUDGE.
  base.SeekFrom(2);
  base.OpenMessage();
  EXPECT_FALSE(base.IsEchomail());
  EXPECT_EQ(base.Tokens().bits, 0u);
  options.debug_dump = false;
  options.fido_route_no_kludge = false;
  MsgBase::SetOptions(options);
  seen.clear();
  base.SeekFrom(1);
  base.OpenMessage();
  // These are the five lines expected above less the "#route" body line, which is passed on only
  // while fido_route_no_kludge is set.
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(MsgBaseTest, WrappingLineReader) {
  struct Case {
    std::string text;
    int max;
    std::vector<std::string> lines;  // "+" appended when LineContinues
  };
  // "aaaa bbbb " fills its 10 characters with the blank included. In "abcde  xy" the blank right
  // at the cut is dropped and the second one starts the next line. Line feeds vanish, and a last
  // line without a carriage return still reports that it continues.
  const std::vector<Case> cases = {
      {"aaaa bbbb cccc\r", 10, {"aaaa bbbb +", "cccc"}},
      {"abcdefgh\r", 5, {"abcde+", "fgh"}},
      {"abcde  xy\r", 5, {"abcde+", " xy"}},
      {"ab\r cd\r", 10, {"ab", " cd"}},
      {"one\r\ntwo\r\n", 10, {"one", "two"}},
      {"no end", 10, {"no end+"}},
  };
  for (const Case& c : cases) {
    RawMessage m;
    m.text = c.text;
    Put("1.MSG", m);
    MsgBase base;
    OpenOne(&base, 1);
    std::vector<std::string> lines;
    // The guard stops the loop after ten lines, so a reader that never reports the end of the text
    // fails the comparison instead of hanging the test.
    for (int guard = 0; guard < 10 && !base.EndOfText(); ++guard) {
      std::string line = base.ReadRawLine(c.max);
      // An empty line together with the end of the text means that the read found nothing more; it
      // is not a line of the message.
      if (line.empty() && base.EndOfText()) break;
      lines.push_back(line + (base.LineContinues() ? "+" : ""));
    }
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// The lines of a message, "+" marking a line that continues.
std::vector<std::string> LinesOf(MsgBase* base, int max, size_t limit) {
  std::vector<std::string> lines;
  while (lines.size() < limit && !base->EndOfText()) {
    std::string line = base->ReadRawLine(max);
    if (line.empty() && base->EndOfText()) break;
    lines.push_back(line + (base->LineContinues() ? "+" : ""));
  }
  return lines;
}

// A text that fits the text buffer is cut into lines in place, a longer one
// is read from the file: both give the same lines, also where a line runs
// over the 255-byte piece a line is cut from, through line feeds, soft
// carriage returns (0x8D, ordinary text) and blanks at the cut.
TEST_F(MsgBaseTest, BufferedAndStreamedTextsReadTheSame) {
  const std::string tricky = std::string(100, 'a') + std::string(150, '\n') + "bbbbbbbbbb\r" +
                             std::string(300, 'c') + "\r" + "x\x8Dy \x8D z\r\n" +
                             std::string(253, 'd') + " e\r" + std::string(254, 'f') + "  g\r" +
                             "\r\n\r";
  // Each line has 100 bytes, so the loop stops at 656 lines, 65600 bytes. That is the first
  // multiple above the 65536-byte buffer and forces the message to be streamed.
  const std::string filler_line = std::string(99, 'z') + "\r";
  std::string filler;
  while (filler.size() <= MsgBase::kTextBufferSize) filler += filler_line;
  RawMessage small;
  small.text = tricky;
  Put("1.MSG", small);
  RawMessage large;
  large.text = tricky + filler + "last";
  Put("2.MSG", large);
  for (int max : {254, 128, 79, 7}) {
    SCOPED_TRACE(max);
    MsgBase base;
    OpenOne(&base, 1);
    const std::vector<std::string> buffered = LinesOf(&base, max, 100000);
    EXPECT_TRUE(base.EndOfText());
    base.SeekFrom(2);
    base.OpenMessage();
    std::vector<std::string> streamed = LinesOf(&base, max, 100000);
    ASSERT_GT(streamed.size(), buffered.size());
    EXPECT_EQ(streamed.back(), "last+");
    // Drops the filler and "last", so that only the part both texts share is compared.
    streamed.resize(buffered.size());
    EXPECT_EQ(buffered, streamed);
  }
  MsgBase base;
  OpenOne(&base, 1);
  const std::vector<std::string> lines = LinesOf(&base, 254, 4);
  ASSERT_EQ(lines.size(), 4u);
  // The first piece holds 100 a, 150 line feeds and 5 b: the line ends there.
  EXPECT_EQ(lines[0], std::string(100, 'a') + "bbbbb+");
  EXPECT_EQ(lines[1], "bbbbb");
  // The run of 300 c is cut at the maximum of 254, which leaves 46 for the next line.
  EXPECT_EQ(lines[2], std::string(254, 'c') + "+");
  EXPECT_EQ(lines[3], std::string(46, 'c'));
}

// Opening sees every line, the last kludge of a text at the buffer's size
// and of one a byte longer included; a NUL ends the text in both.
TEST_F(MsgBaseTest, KludgesAtTheEndOfLongTextsAreSeen) {
  std::vector<std::string> seen;
  MsgBase::SetKludgeHook([&](const std::string& line) { seen.push_back(line); });
  const std::string kludge = "\x01" "FLAGS DIR\r";
  for (size_t size : {MsgBase::kTextBufferSize, MsgBase::kTextBufferSize + 1}) {
    SCOPED_TRACE(size);
    seen.clear();
    RawMessage m;
    // The text comes to exactly `size` bytes: for 65536 that is 65524 w, a carriage return and the
    // 11 bytes of the kludge, whose last byte is then the last of the text.
    m.text = std::string(size - kludge.size() - 1, 'w') + "\r" + kludge;
    m.nul = false;
    Put("1.MSG", m);
    m.text += std::string("\0", 1) + kludge;  // after the NUL: not text
    Put("2.MSG", m);
    for (int32_t n : {1, 2}) {
      MsgBase base;
      OpenOne(&base, n);
      EXPECT_TRUE(base.Tokens().Has(kTokenDir)) << n;
      // `seen` is not cleared between the two messages, so it holds 1 line after the first and 2
      // after the second. A kludge read from behind the NUL would make it 3.
      EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << n;
    }
  }
}

TEST_F(MsgBaseTest, TextEndsAtNulOrFileEnd) {
  RawMessage m;
  m.text = "\x01K1\r\x01K2\r\x01K3\rFourth\rafter";
  m.nul = false;
  Put("1.MSG", m);
  // The length is passed because the text holds a NUL, at which a plain C string would end: 8
  // bytes, the NUL, and 7 more make 16.
  m.text = std::string("visible\r\0hidden\r", 16);
  m.nul = true;
  Put("2.MSG", m);
  MsgBase base;
  OpenOne(&base, 1);
  // ReadTextLine steps over the three kludge lines, whereas ReadRawLine would return them.
  EXPECT_EQ(base.ReadTextLine(80), "Fourth");
  EXPECT_EQ(base.ReadTextLine(80), "after");
  base.ReadRawLine(80);
  EXPECT_TRUE(base.EndOfText());
  base.SeekFrom(2);
  base.OpenMessage();
  EXPECT_EQ(base.ReadRawLine(80), "visible");
  EXPECT_EQ(base.ReadRawLine(80), "");
  EXPECT_TRUE(base.EndOfText());
}

TEST_F(MsgBaseTest, CreatedMessageIsWrittenByteForByte) {
  Put("3.MSG");
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  base.SetAreaKind(kAreaNetmail);
  base.CreateMessage();
  ASSERT_EQ(base.LastMessageError(), 0);
  // The name is cut to 35 characters, since the 36-byte field keeps its last byte for the NUL.
  base.SetFrom("Korvane Router with a very long name indeed");
  base.SetTo("Sysop");
  base.SetOrig(FidoAddress{2, 5020, 1, 3});
  base.SetDest(FidoAddress{1, 229, 2, 7});
  base.SetSubject("Re: test");
  // Month comes first, so this is 7 March 2001, written to the header as "07 Mar 01".
  base.SetDate("03-07-01");
  base.SetTime("13:45");
  base.SetCost(9);
  base.SetReplyTo(2);
  base.SetPrivate(true);
  base.SetKillSent(true);
  base.SetAuditRequest(true);
  base.WriteKludge("\x01MSGID: 2:5020/1 abcd");
  base.WriteLine("Line one");
  base.WriteText("last");
  ASSERT_EQ(base.SaveMessage(), 0);
  EXPECT_EQ(base.GetMsgNumber(), 4);

  // Offsets and size are plain numbers here, not the msg_format constants, so a wrong constant
  // cannot make both sides agree.
  std::string expected(190, '\0');
  PutString(&expected, 0, "Korvane Router with a very long nam");
  PutString(&expected, 36, "Sysop");
  PutString(&expected, 72, "Re: test");
  PutString(&expected, 144, "07 Mar 01  13:45:00");
  PutWord(&expected, 166, 2);
  PutWord(&expected, 168, 1);
  PutWord(&expected, 170, 9);
  PutWord(&expected, 172, 5020);
  PutWord(&expected, 174, 229);
  const uint32_t written = PackDateTime(DateTime{2001, 3, 7, 13, 45, 0});
  PutWord(&expected, 176, static_cast<uint16_t>(written));
  PutWord(&expected, 178, static_cast<uint16_t>(written >> 16));
  PutWord(&expected, 184, 2);
  PutWord(&expected, 186, msg_attr::kPrivate | msg_attr::kKillSent | msg_attr::kAuditRequest);
  // The address kludges stand ahead of the text the test writes. INTL names the destination first,
  // and the points 3 and 7 go only into FMPT and TOPT. "last" has no carriage return, and a single
  // NUL closes the file.
  expected += std::string(
                  "\x01"
                  "FMPT 3\r\x01TOPT 7\r\x01INTL 1:229/2 2:5020/1\r") +
              "\x01MSGID: 2:5020/1 abcd\rLine one\rlast" + std::string(1, '\0');
  std::string actual = ReadWholeFile(dir_.File("4.MSG"));
  ASSERT_EQ(actual.size(), expected.size());
  // The top byte is widened to uint32_t before the shift by 24, which could otherwise reach the
  // sign bit of an int.
  const uint32_t arrived = static_cast<uint8_t>(actual[180]) |
                           static_cast<uint8_t>(actual[181]) << 8 |
                           static_cast<uint8_t>(actual[182]) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(actual[183])) << 24;
  EXPECT_LE(DosToUnix(NowPacked()) - DosToUnix(arrived), 4);  // a moment ago
  // This stamp depends on the clock, so it is checked on its own above and then zeroed to let the
  // rest be compared byte for byte.
  actual.replace(180, 4, std::string(4, '\0'));
  EXPECT_EQ(actual, expected);

  // And it reads back through the interface.
  base.OpenMessage();
  EXPECT_EQ(base.GetDate(), "03-07-01");
  EXPECT_EQ(base.GetTime(), "13:45");
  EXPECT_EQ(FormatAddress(base.GetOrig()), "2:5020/1.3");
  EXPECT_EQ(FormatAddress(base.GetDest()), "1:229/2.7");
  EXPECT_TRUE(base.IsPrivate() && base.IsKillSent() && base.IsAuditRequest());
  EXPECT_FALSE(base.IsSent() || base.IsCrash() || base.IsLocal());
  EXPECT_EQ(base.ReadTextLine(80), "Line one");
  // Setters on an opened message patch the file at once.
  base.SetSent(true);
  base.SetPrivate(false);
  base.OpenMessage();
  EXPECT_TRUE(base.IsSent());
  EXPECT_FALSE(base.IsPrivate());
}

TEST_F(MsgBaseTest, NothingIsLeftOfADiscardedNewMessage) {
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  base.CreateMessage();
  base.WriteLine("never saved");
  // A second CreateMessage gives up the first unsaved message, and opening another message further
  // down gives up this one.
  base.CreateMessage();
  base.WriteLine("nor this");
  base.SetMsgNumber(1);
  base.OpenMessage();
  EXPECT_EQ(base.LastMessageError(), kMsgFileMissing);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++files;
  // Counted while `base` still exists, so the temporary files must have been removed by the calls
  // above and not by its destructor, even though the open itself failed.
  EXPECT_EQ(files, 0u);
}

TEST_F(MsgBaseTest, SaveTakesTheNextNumberWhenAnotherProgramTookOne) {
  Put("1.MSG");
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  base.CreateMessage();
  base.WriteLine("mine");
  Put("2.MSG");  // written by another program meanwhile
  ASSERT_EQ(base.SaveMessage(), 0);
  EXPECT_EQ(base.GetMsgNumber(), 3);
  EXPECT_NE(ReadWholeFile(dir_.File("3.MSG")).find("mine"), std::string::npos);

  // Taken between the check and the rename: the rename fails and a rescan
  // finds the next free number.
  base.CreateMessage();
  base.WriteLine("again");
  platform::FaultHooks hooks;
  int renames = 0;
  // Only the first rename is disturbed: the target is created just before it, as if another
  // program had won the race. Returning 0 lets the real rename go ahead, which then finds the name
  // taken.
  hooks.rename = [&](const std::string& from, const std::string& to) -> uint16_t {
    if (renames++ == 0) WriteWholeFile(to, RawMessage().Bytes());
    return 0;
  };
  platform::SetFaultHooks(&hooks);
  const uint16_t rc = base.SaveMessage();
  // Removed before the checks, since a failing ASSERT returns at once and `hooks` is a local
  // object.
  platform::SetFaultHooks(nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(base.GetMsgNumber(), 5);
  EXPECT_NE(ReadWholeFile(dir_.File("5.MSG")).find("again"), std::string::npos);
  // The file that took number 4 has to keep its own bytes; the rename must not replace it.
  EXPECT_EQ(ReadWholeFile(dir_.File("4.MSG")), RawMessage().Bytes());
}

TEST_F(MsgBaseTest, LastReadPointers) {
  MsgBase base;
  base.SetPath(dir_.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_EQ(base.GetLastRead(3), 0);
  base.SetLastRead(3, 0x1234);
  // Each user has a 16-bit word at twice the user number, low byte first: user 3 is at offset 6,
  // and the places of users 0 to 2 are filled with zeros.
  EXPECT_EQ(ReadWholeFile(dir_.File("LastRead")), std::string("\0\0\0\0\0\0\x34\x12", 8));
  EXPECT_EQ(base.GetLastRead(3), 0x1234);
  // User 4 would be at offset 8, right at the end of the 8-byte file, and reads as 0 just as a
  // missing file does.
  EXPECT_EQ(base.GetLastRead(4), 0);
}

}  // namespace
}  // namespace kv
