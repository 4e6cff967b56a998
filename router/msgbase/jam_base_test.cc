// Tests of the JAM base: numbering over a base that starts at 100 with a
// deleted record, a written message read back with its subfields and
// kludges, the text spill file, limits on subfield values, FLAGS tokens of
// the two kludge forms, the area lock against a real second process, and
// damaged bases that must give errors, never out-of-range reads or writes.
#include "router/msgbase/jam_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "common/text.h"

namespace kv {
namespace {

using testing::Exists;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// Stores the value low byte first, so 0x01020304 goes in as 04 03 02 01. It overwrites and never
// grows the string, so the four bytes at `at` must already exist.
void Put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}
// Reads back what Put32 stores, from the top byte down. The cast to uint8_t matters: where char is
// signed, a byte of 0x80 or more would otherwise sign-extend and set all the higher bits.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A JAM base built byte by byte, as another program would have written it.
struct RawJam {
  // Whole file images in memory. A test may change any byte of them between Add and Write, which
  // is how the damaged bases are made.
  std::string jhr, jdt, jdx;

  // The signature is built with an explicit length of 4, since a plain literal would stop at its
  // zero byte. Offset 20 takes the number of the first message; the message count at offset 12
  // starts at zero and rises with each Add.
  explicit RawJam(uint32_t base_number = 1) : jhr(1024, '\0') {
    jhr.replace(0, 4, std::string("JAM\0", 4));
    Put32(&jhr, 16, 0xFFFFFFFF);
    Put32(&jhr, 20, base_number);
  }

  // Appends a message; answers the offset of its header in .JHR.
  size_t Add(const std::vector<std::pair<uint16_t, std::string>>& subfields,
             const std::string& text, uint32_t attributes = jam_attr::kTypeNetmail) {
    // Each subfield is an 8-byte head, with the id in bytes 0 and 1 and the value length at 4,
    // followed by the value without a terminator. {3, "Sysop"} therefore takes 8 + 5 = 13 bytes.
    std::string sub;
    for (const auto& [id, value] : subfields) {
      std::string s(8, '\0');
      s[0] = static_cast<char>(id & 0xFF);
      s[1] = static_cast<char>(id >> 8);
      Put32(&s, 4, static_cast<uint32_t>(value.size()));
      sub += s + value;
    }
    std::string h(76, '\0');
    h.replace(0, 4, std::string("JAM\0", 4));
    h[4] = 1;
    Put32(&h, 8, static_cast<uint32_t>(sub.size()));
    Put32(&h, 36, static_cast<uint32_t>(DateTimeToUnix(DateTime{1999, 1, 5, 13, 45, 10})));
    // The number is the base number plus the index records already there: with base 100 and 16
    // bytes of .JDX it is 102. This must run before the new record is appended, just as the text
    // offset below must be taken before the text is added.
    Put32(&h, 48, Get32(jhr, 20) + static_cast<uint32_t>(jdx.size() / 8));
    Put32(&h, 52, attributes);
    Put32(&h, 60, static_cast<uint32_t>(jdt.size()));
    Put32(&h, 64, static_cast<uint32_t>(text.size()));
    const size_t offset = jhr.size();
    jhr += h + sub;
    jdt += text;
    std::string record(8, '\0');
    // Every record gets the CRC of "sysop", whatever subfields the caller passed, so a test that
    // depends on another recipient's CRC has to patch the record itself.
    Put32(&record, 0, JamNameCrc("sysop"));
    Put32(&record, 4, static_cast<uint32_t>(offset));
    jdx += record;
    Put32(&jhr, 12, Get32(jhr, 12) + 1);
    return offset;
  }

  // The names get upper-case extensions, unlike a base made by CreateArea, so these tests also
  // cover opening a base in the other spelling. An existing base of the same name is replaced.
  void Write(const std::string& base) const {
    WriteWholeFile(base + ".JHR", jhr);
    WriteWholeFile(base + ".JDT", jdt);
    WriteWholeFile(base + ".JDX", jdx);
    WriteWholeFile(base + ".JLR", "");
  }
};

// Fixture for all tests here: a scratch directory, one base path in it, and helpers that read the
// raw files. googletest builds a new fixture object for each test, so no base carries over from
// one test to the next.
class JamBaseTest : public ::testing::Test {
 protected:
  // The kludge hook is static and so shared by all JamBase objects. It is cleared before and after
  // each test because tests install lambdas that hold references to their local vectors, which are
  // gone once the test body returns.
  void SetUp() override {
    SetRetryWaitForTest(1);
    JamBase::SetKludgeHook(nullptr);
  }
  void TearDown() override { JamBase::SetKludgeHook(nullptr); }

  std::string Base() const { return dir_.File("netmail"); }
  // A file of the base in whatever case it was made.
  std::string ReadBase(const std::string& extension) const {
    // The name on disk may be netmail.JHR from RawJam or netmail.jhr from CreateArea, so the real
    // spelling is looked up before reading.
    std::string real;
    platform::ResolvePath(Base() + extension, &real);
    return ReadWholeFile(real);
  }
  // One string of the three files, compared before and after an operation to show that not a byte
  // changed. The .JLR file is not part of it.
  std::string Files() const {
    return ReadBase(".JHR") + "|" + ReadBase(".JDT") + "|" + ReadBase(".JDX");
  }

  // Writes one message with the usual fields through the interface.
  uint16_t WriteOne(JamBase* base, const std::string& text) {
    // CreateMessage comes first and resets the message being built, so a call after a failed save
    // starts from the beginning. The result is SaveMessage's code, which the lock test expects to
    // be nonzero.
    base->CreateMessage();
    base->SetFrom("Korvane");
    base->SetTo("Sysop");
    base->SetSubject("Test");
    base->SetOrig(FidoAddress{2, 5020, 1, 0});
    base->SetDest(FidoAddress{2, 5030, 100, 0});
    base->WriteText(text);
    return base->SaveMessage();
  }

  ScratchDir dir_{"jam"};
};

// Index positions 0, 1 and 2 carry the numbers 100, 101 and 102, so the highest number is 100 + 3
// - 1. SeekFrom(1) lands on 100, the first message at or above the number asked for.
TEST_F(JamBaseTest, NumberingFromBaseNumberSkipsDeleted) {
  RawJam raw(100);
  for (int i = 0; i < 3; ++i) raw.Add({{3, "Sysop"}}, "text\r");
  raw.Write(Base());
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_EQ(base.HighestNumber(), 102);
  EXPECT_EQ(base.CountMessages(), 3);
  base.SeekFrom(1);
  EXPECT_EQ(base.GetMsgNumber(), 100);
  base.NextMessage();
  base.OpenMessage();
  ASSERT_EQ(base.GetMsgNumber(), 101);
  base.DeleteMessage();
  EXPECT_EQ(base.ErrorWord(), 0);
  EXPECT_EQ(base.CountMessages(), 2);
  EXPECT_TRUE(base.IsDeleted());
  // The deleted 101 must be passed over in both directions: forward from 100 to 102, and below
  // back from 102 to 100. Moving on from 102 leaves no message found.
  base.SeekFrom(100);
  base.NextMessage();
  EXPECT_EQ(base.GetMsgNumber(), 102);
  base.NextMessage();
  EXPECT_FALSE(base.MessageFound());
  base.SetMsgNumber(102);
  base.PrevMessage();
  EXPECT_EQ(base.GetMsgNumber(), 100);
  ASSERT_EQ(base.CloseArea(), 0);

  // The deletion reached the files: index record, header bit, base header.
  const std::string jdx = ReadBase(".JDX");
  // The second index record starts at byte 8, with its CRC there and its header offset at 12.
  // Deletion fills both with ones but keeps the record in place, so the later messages hold their
  // numbers.
  EXPECT_EQ(Get32(jdx, 8), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(jdx, 12), 0xFFFFFFFFu);
  const std::string jhr = ReadBase(".JHR");
  EXPECT_EQ(Get32(jhr, 12), 2u);  // ActiveMsgs
  EXPECT_EQ(Get32(jhr, 8), 1u);   // ModCounter
  // The header offset comes from raw.jdx, the copy in memory, because the record on disk has just
  // lost it. The attribute word lies at 52 within the header.
  EXPECT_NE(Get32(jhr, Get32(raw.jdx, 12) + 52) & jam_attr::kDeleted, 0u);
}

TEST_F(JamBaseTest, WrittenMessageReadsBack) {
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.CreateArea(), 0);
  ASSERT_EQ(base.OpenArea(), 0);
  base.SetAreaKind(kAreaNetmail);
  base.CreateMessage();
  base.SetFrom("Korvane");
  base.SetTo("Sysop");
  base.SetSubject("Test");
  base.SetOrig(FidoAddress{2, 5020, 1, 3});
  base.SetDest(FidoAddress{1, 229, 2, 0});
  base.SetDate("03-07-01");
  base.SetTime("13:45");
  base.SetPrivate(true);
  // This setter does nothing for a JAM base, and the reader below is expected to answer false from
  // IsReceipt.
  base.SetIsReceipt(true);
  base.WriteKludge("\x01MSGID: 2:5020/1.3 1234abcd");
  // The INTL line is not among the kludges read back below; the addresses return through GetOrig
  // and GetDest instead.
  base.WriteKludge("\x01INTL 1:229/2 2:5020/1");
  base.WriteKludge("\x01REPLYTO 2:5020/9 Gate");
  base.WriteKludge("\x01PID: korvane");
  base.WriteLine("Hello");
  // The text ends without CR, so saving has to close it. "Hello\r" is 6 bytes, "no end" 6 more and
  // the added "\r\n" 2, which gives the length of 14 checked below.
  base.WriteText("no end");
  ASSERT_EQ(base.SaveMessage(), 0);
  EXPECT_EQ(base.CountMessages(), 1);
  JamBase other;
  other.SetPath(Base());
  EXPECT_EQ(other.OpenArea(), platform::kDosSharingViolation);  // held with deny-write
  other.CloseArea();
  ASSERT_EQ(base.CloseArea(), 0);

  std::vector<std::string> hook;
  // The hook receives each kludge line without the leading ^A and without the closing CR, unlike
  // KludgeText, which keeps both.
  JamBase::SetKludgeHook([&](const std::string& line) { hook.push_back(line); });
  JamBase reader;
  reader.SetPath(Base());
  ASSERT_EQ(reader.OpenArea(), 0);
  reader.SeekFrom(1);
  ASSERT_TRUE(reader.MessageFound());
  reader.OpenMessage();
  EXPECT_EQ(reader.ErrorWord(), 0);
  EXPECT_EQ(reader.GetMsgNumber(), 1);
  EXPECT_EQ(reader.GetFrom(), "Korvane");
  EXPECT_EQ(reader.GetTo(), "Sysop");
  EXPECT_EQ(reader.GetSubject(), "Test");
  EXPECT_EQ(FormatAddress(reader.GetOrig()), "2:5020/1.3");
  EXPECT_EQ(FormatAddress(reader.GetDest()), "1:229/2");
  EXPECT_EQ(reader.GetDate(), "03-07-01");
  EXPECT_EQ(reader.GetTime(), "13:45");
  EXPECT_TRUE(reader.IsPrivate());
  EXPECT_FALSE(reader.IsReceipt());
  EXPECT_NE(reader.Attributes() & jam_attr::kTypeNetmail, 0u);
  const std::vector<std::string> kludges = {"MSGID: 2:5020/1.3 1234abcd", "REPLYTO 2:5020/9 Gate",
                                            "PID: korvane"};
  EXPECT_EQ(hook, kludges);
  std::vector<std::string> lines;
  while (!reader.EndOfText()) {
    std::string line = reader.ReadRawLine(79);
    // The LF left after the last CR can give one more, empty line at the end of the text. It is
    // dropped, while an empty line inside the text would still be kept.
    if (!line.empty() || !reader.EndOfText()) lines.push_back(line);
  }
  const std::vector<std::string> expected = {"\x01MSGID: 2:5020/1.3 1234abcd",
                                             "\x01REPLYTO 2:5020/9 Gate", "\x01PID: korvane",
                                             "Hello", "no end"};
  EXPECT_EQ(lines, expected);
  reader.RewindText();
  EXPECT_EQ(reader.ReadTextLine(79), "Hello");

  EXPECT_EQ(reader.KludgeText(),
            "\x01MSGID: 2:5020/1.3 1234abcd\r\x01REPLYTO 2:5020/9 Gate\r\x01PID: korvane\r");
  // The date string is month-day-year, so "03-07-01" is 7 March 2001. The time has no seconds, and
  // they are stored as 0.
  EXPECT_EQ(reader.DateWritten(),
            static_cast<uint32_t>(DateTimeToUnix(DateTime{2001, 3, 7, 13, 45, 0})));

  // Header fields as stored; the name CRC of the JAM rules (CRC-32 of the
  // lower-cased name from 0xFFFFFFFF, not inverted).
  EXPECT_EQ(JamNameCrc("SysOp"), 0x754FADB6u);
  const std::string jhr = ReadBase(".JHR");
  ASSERT_GE(jhr.size(), 1024u + 76u);
  // The first message header follows the 1024-byte base header directly. The CRC at its offset 16
  // covers the MSGID value alone, without the "MSGID: " label.
  EXPECT_EQ(Get32(jhr, 1024 + 16), JamNameCrc("2:5020/1.3 1234abcd"));
  EXPECT_EQ(Get32(jhr, 1024 + 64), 14u);  // "Hello\rno end\r\n"
  EXPECT_EQ(Get32(ReadBase(".JDX"), 0), JamNameCrc("sysop"));
  EXPECT_EQ(ReadBase(".JDT"), "Hello\rno end\r\n");

  // Header changes of the area scan go back with UpdateHeader.
  reader.SetSent(true);
  reader.ChangeAttributes(jam_attr::kOrphan, true);
  reader.SetPrivate(false);
  reader.SetDateProcessed(123456789);
  ASSERT_TRUE(reader.UpdateHeader());
  // The setters changed only the header in memory. Opening the message again reads it from the
  // file, so the checks below see what UpdateHeader really wrote.
  reader.OpenMessage();
  EXPECT_TRUE(reader.IsSent());
  EXPECT_FALSE(reader.IsPrivate());
  EXPECT_NE(reader.Attributes() & jam_attr::kOrphan, 0u);
  EXPECT_EQ(reader.DateProcessed(), 123456789u);
  EXPECT_EQ(reader.GetFrom(), "Korvane");  // subfields untouched
  reader.CloseArea();
}

// A base the router creates is spelled in lower case, as Linux programs
// look for it, and ModCounter rises with every change: each new message,
// each header written back and each deletion.
TEST_F(JamBaseTest, CreatedBaseIsLowerCaseAndCountsEveryChange) {
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.CreateArea(), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"netmail.jdt", "netmail.jdx", "netmail.jhr", "netmail.jlr"}));
  ASSERT_EQ(base.OpenArea(), 0);
  EXPECT_TRUE(base.AreaExists());
  // Closes the base so that the counter is the one that reached the file, then opens it again for
  // the next step. Callers seek to their message afresh afterwards.
  auto mod_counter = [&] {
    base.CloseArea();
    const uint32_t value = Get32(ReadBase(".JHR"), 8);
    EXPECT_EQ(base.OpenArea(), 0);
    return value;
  };
  for (const char* text : {"one\r", "two\r", "three\r"}) ASSERT_EQ(WriteOne(&base, text), 0);
  EXPECT_EQ(mod_counter(), 3u);
  for (int32_t n : {1, 2}) {
    base.SeekFrom(n);
    base.OpenMessage();
    base.SetSent(true);
    ASSERT_TRUE(base.UpdateHeader());
  }
  // Three saved messages and two headers written back make 5; the deletion below brings it to 6.
  EXPECT_EQ(mod_counter(), 5u);
  base.SeekFrom(3);
  base.OpenMessage();
  base.DeleteMessage();
  EXPECT_EQ(base.ErrorWord(), 0);
  EXPECT_EQ(mod_counter(), 6u);
  EXPECT_EQ(base.CountMessages(), 2);
  base.CloseArea();
}

TEST_F(JamBaseTest, LongTextGoesThroughTheSpillFile) {
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.CreateArea(), 0);
  ASSERT_EQ(base.OpenArea(), 0);
  std::string text;
  // Over 80000 bytes is more than twice the 32768-byte text buffer, so the text cannot stay in
  // memory whole. It ends on a complete line, so saving adds nothing to it.
  for (int i = 0; text.size() < 80000; ++i) text += "line " + std::to_string(i) + "\r";
  ASSERT_EQ(WriteOne(&base, text), 0);
  // A short message right after the long one shows that the spilled bytes of the first do not leak
  // into the second: .JDT must hold exactly the two texts in order.
  ASSERT_EQ(WriteOne(&base, "short\r"), 0);
  EXPECT_EQ(ReadBase(".JDT"), text + "short\r");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++files;
  EXPECT_EQ(files, 4u);  // no spill file left behind

  base.SeekFrom(1);
  base.OpenMessage();
  std::string read;
  while (!base.EndOfText()) read += base.ReadRawLine(254) + "\r";
  EXPECT_EQ(read, text);
  base.CloseArea();
}

// Covers how subfields turn into kludge lines: ids 4, 2003, 2001 and 8 get their label back, while
// 2000 is taken as it stands. The 150-byte subject is cut to 100 and the 300-byte MSGID value to
// 240. Id 11 replaces the subject only when FileRequest is set, as in the second message.
TEST_F(JamBaseTest, SubfieldLimitsAndFlagsForms) {
  RawJam raw;
  raw.Add({{6, std::string(150, 's')},
           {4, std::string(300, 'm')},
           {2003, "DIR"},
           {2000, "FLAGS IMM"},
           {2001, "5020/1"},
           {8, "2:5020/1 @x"},
           {11, "FILE.REQ"}},
          "");
  raw.Add({{6, "subject"}, {11, "FILE.REQ"}}, "", jam_attr::kFileRequest);
  raw.Write(Base());
  std::vector<std::string> hook;
  JamBase::SetKludgeHook([&](const std::string& line) { hook.push_back(line); });
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.OpenArea(), 0);
  base.SeekFrom(1);
  base.OpenMessage();
  EXPECT_EQ(base.ErrorWord(), 0);
  EXPECT_EQ(base.GetSubject(), std::string(100, 's'));
  const std::vector<std::string> expected = {"MSGID: " + std::string(240, 'm'), "FLAGS: DIR",
                                             "FLAGS IMM", "SEEN-BY: 5020/1", "Via 2:5020/1 @x"};
  EXPECT_EQ(hook, expected);
  // Both forms give tokens: tossers store "FLAGS IMM" without the colon.
  EXPECT_EQ(base.Tokens().bits, 1u << kTokenDir | 1u << kTokenImm);
  // No text: the kludge lines, then the end.
  std::vector<std::string> lines;
  while (!base.EndOfText()) lines.push_back(base.ReadRawLine(254));
  // Five lines, one per kludge: the longest is ^A, "MSGID: " and 240 characters, 248 in all, so it
  // fits the width of 254 without wrapping.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "\x01Via 2:5020/1 @x");
  EXPECT_EQ(base.ReadRawLine(254), "");

  base.NextMessage();
  base.OpenMessage();
  EXPECT_EQ(base.GetSubject(), "FILE.REQ");  // the request, since FileRequest is set
  base.CloseArea();
}

// With width 10, "^AK aaaa " is 8 characters and "bbbb" would make 12, so the line breaks after
// the space, which stays with it. "aaaa bbbb " fills exactly 10. The "+" marks a line cut by the
// width; one ended by CR has none, so the last kludge never runs into the text.
TEST_F(JamBaseTest, LinesWrapAcrossKludgeTextAndText) {
  RawJam raw;
  raw.Add({{2000, "K aaaa bbbb"}}, "aaaa bbbb cccc\r");
  raw.Write(Base());
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.OpenArea(), 0);
  base.SeekFrom(1);
  base.OpenMessage();
  std::vector<std::string> lines;
  while (!base.EndOfText()) {
    const std::string line = base.ReadRawLine(10);
    lines.push_back(line + (base.LineContinues() ? "+" : ""));
  }
  const std::vector<std::string> expected = {"\x01K aaaa +", "bbbb", "aaaa bbbb +", "cccc"};
  EXPECT_EQ(lines, expected);
  base.CloseArea();
}

// The expected list shows the rules for writing: known labels become their own subfield, others
// are kept whole under 2000, and TOPT is not stored. REPLYADDR must not be taken for REPLY. The
// trailing space of FLAGS goes but the inner double space stays. SENDERNAME and the like are not
// kludges: "Sysop", though set first, comes last.
TEST_F(JamBaseTest, WriteKludgeSubfields) {
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.CreateArea(), 0);
  ASSERT_EQ(base.OpenArea(), 0);
  base.CreateMessage();
  base.SetTo("Sysop");
  // The FLAGS literal is split in two because a \x escape takes every hex digit that follows, and
  // F is one.
  for (const char* line : {"\x01PID: Editor 1.0", "\x01MSGID: 2:5020/1 0001", "\x01TOPT 3",
                           "\x01REPLY: 2:5030/1 0002", "\x01REPLYADDR a b", "\x01PATH: 5020/1",
                           "\x01"
                           "FLAGS  DIR ",
                           "\x01Via 2:5020/1"}) {
    base.WriteKludge(line);
  }
  ASSERT_EQ(base.SaveMessage(), 0);
  base.CloseArea();
  const std::string jhr = ReadBase(".JHR");
  std::vector<std::string> subfields;
  const size_t end = 1024 + 76 + Get32(jhr, 1024 + 8);
  // Steps from one subfield to the next by its 8-byte head plus the length in it. The id is put
  // together from unsigned bytes: 2000 is stored as D0 07, and D0 would be negative as a signed
  // char.
  for (size_t at = 1024 + 76; at + 8 <= end; at += 8 + Get32(jhr, at + 4)) {
    subfields.push_back(
        NumText(static_cast<uint8_t>(jhr[at]) | static_cast<uint8_t>(jhr[at + 1]) << 8) + "=" +
        jhr.substr(at + 8, Get32(jhr, at + 4)));
  }
  const std::vector<std::string> expected = {
      "7=Editor 1.0", "4=2:5020/1 0001", "5=2:5030/1 0002",   "2000=REPLYADDR a b",
      "2002=5020/1",  "2000=FLAGS  DIR", "2000=Via 2:5020/1", "3=Sysop"};
  EXPECT_EQ(subfields, expected);
  EXPECT_EQ(Get32(jhr, 1024 + 20), JamNameCrc("2:5030/1 0002"));
}

TEST_F(JamBaseTest, NestedLockTakesTheByteOnce) {
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.CreateArea(), 0);
  ASSERT_EQ(base.OpenArea(), 0);
  platform::FileHandle probe = platform::kNoFile;
  // A second handle is the only way to see the lock from outside. It asks for deny-none, so that
  // it can be opened beside the base's own handle.
  ASSERT_EQ(platform::Open(Base() + ".JHR", platform::kModeReadDenyNone, &probe), 0);
  ASSERT_TRUE(base.Lock());
  ASSERT_TRUE(base.Lock());
  ASSERT_TRUE(base.Unlock());
  // Two locks and one unlock leave the count at 1, so the byte must still be held. Only the unlock
  // that brings the count to 0 releases it.
  EXPECT_EQ(platform::LockRegion(probe, 0, 1), platform::kDosLockViolation);
  ASSERT_TRUE(base.Unlock());
  EXPECT_EQ(platform::LockRegion(probe, 0, 1), 0);
  // The successful check above took the lock for the probe itself, so it has to be given back.
  platform::UnlockRegion(probe, 0, 1);
  platform::Close(probe);
  base.CloseArea();
}

TEST_F(JamBaseTest, LockHeldByAnotherProcessRefusesChanges) {
  RawJam raw;
  raw.Add({{3, "Sysop"}}, "text\r");
  raw.Write(Base());
  JamBase base;
  base.SetPath(Base());
  ASSERT_EQ(base.OpenArea(), 0);
  base.SeekFrom(1);
  base.OpenMessage();
  const std::string before = Files();

  const std::string ready = dir_.File("ready");
  const std::string release = dir_.File("release");
  // The holder gets the .JHR path and two flag files: it creates the first once it has the lock
  // and waits for the second. The "&" lets system return at once, so a result of 0 says only that
  // the shell started it, and the loop below waits for the flag.
  const std::string command =
      std::string(KV_JAM_LOCK_HOLDER) + " '" + Base() + ".JHR' '" + ready + "' '" + release + "' &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int waited = 0; !Exists(ready) && waited < 5000; waited += 10) platform::SleepMs(10);
  ASSERT_TRUE(Exists(ready));

  EXPECT_EQ(WriteOne(&base, "blocked\r"), kMsgLockRefused);
  // WriteOne replaced the current message with the one being written, so the stored message must
  // be sought and opened again before it can be deleted.
  base.SeekFrom(1);
  base.OpenMessage();
  base.DeleteMessage();
  EXPECT_EQ(base.ErrorWord(), kMsgLockRefused);
  base.SetSent(true);
  EXPECT_FALSE(base.UpdateHeader());
  EXPECT_EQ(Files(), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++files;
  EXPECT_EQ(files, 5u);  // the base and the flag: no spill file

  WriteWholeFile(release, "");
  // Once the other program lets go, the same changes go through.
  bool saved = false;
  // When the holder lets go is not known, so the save is tried again every 20 ms for about 5
  // seconds. Each try builds the message anew.
  for (int waited = 0; !saved && waited < 5000; waited += 20) {
    saved = WriteOne(&base, "free\r") == 0;
    if (!saved) platform::SleepMs(20);
  }
  EXPECT_TRUE(saved);
  // The original message and one saved message: the refused attempts must not have left index
  // records behind.
  EXPECT_EQ(base.HighestNumber(), 2);
  base.CloseArea();
}

// Each case damages only the middle of three messages. The base must still open, the walk must
// reach all three, the neighbours must read normally, and the files must stay byte for byte as
// they were.
TEST_F(JamBaseTest, DamagedBasesGiveErrorsAndChangeNothing) {
  struct Case {
    const char* what;
    // Called with the offset of the second header in .JHR. The second index record is at byte 8 of
    // .JDX, with its header offset at 12.
    void (*damage)(RawJam* raw, size_t second);
    bool opens;  // the second message still gives its header
  };
  // In the subfield case, 27 is the size of the two subfields in front, (8 + 6) for "Second" and
  // (8 + 5) for "Sysop"; 4 more reaches the length word. The garbage record gives the header
  // offset 0x04030201, which is below 0x80000000 and so counts as a valid record: the walk stops
  // on it, and only opening the message can refuse it.
  const std::vector<Case> cases = {
      {"header offset past .JHR",
       [](RawJam* raw, size_t) {
         Put32(&raw->jdx, 12, static_cast<uint32_t>(raw->jhr.size() + 500));
       },
       false},
      {"header offset into the base header", [](RawJam* raw, size_t) { Put32(&raw->jdx, 12, 10); },
       false},
      {"SubfieldLen larger than the file",
       [](RawJam* raw, size_t second) { Put32(&raw->jhr, second + 8, 0x7FFFFFF0); }, true},
      {"subfield running past the header",
       // the third subfield, after SENDERNAME "Second" and RECEIVERNAME "Sysop"
       [](RawJam* raw, size_t second) { Put32(&raw->jhr, second + 76 + 27 + 4, 100000); }, true},
      {"text beyond .JDT",
       [](RawJam* raw, size_t second) {
         // Read as a signed 32-bit number this start is -256, and start plus length does not fit
         // in 32 bits, so a range check in narrow arithmetic would go wrong here.
         Put32(&raw->jhr, second + 60, 0xFFFFFF00);
         Put32(&raw->jhr, second + 64, 0x7FFFFFFF);
       },
       true},
      {"garbage index record",
       [](RawJam* raw, size_t) { raw->jdx.replace(8, 8, "\x13\x37\xBE\xEF\x01\x02\x03\x04"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawJam raw;
    raw.Add({{2, "First"}, {3, "Sysop"}}, "first\r");
    const size_t second = raw.Add({{2, "Second"}, {3, "Sysop"}, {2000, "PID: x"}}, "second\r");
    raw.Add({{2, "Third"}, {3, "Sysop"}}, "third\r");
    // The damage comes after all three messages are added, so the third is built from sound data
    // and "past .JHR" is measured from the final size.
    c.damage(&raw, second);
    raw.Write(Base());
    const std::string before = Files();

    JamBase base;
    base.SetPath(Base());
    ASSERT_EQ(base.OpenArea(), 0);
    std::vector<std::string> from;
    for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
      base.OpenMessage();
      std::string text;
      // The guard ends the loop after 100 reads, so a text position that never reaches its end
      // fails the test instead of hanging it.
      for (int guard = 0; guard < 100 && !base.EndOfText(); ++guard) text += base.ReadRawLine(79);
      // The error word is read after the text, so damage noticed only while reading the text
      // counts as well as damage found on opening.
      from.push_back(base.GetFrom() + ":" + (base.ErrorWord() == 0 ? "ok" : "damaged") + ":" +
                     text);
    }
    ASSERT_EQ(from.size(), 3u);
    EXPECT_EQ(from[0], "First:ok:first");
    EXPECT_EQ(from[2], "Third:ok:third");
    EXPECT_NE(from[1].find(":damaged:"), std::string::npos) << from[1];
    if (c.opens) {
      EXPECT_EQ(from[1].substr(0, 7), "Second:") << from[1];
    } else {
      // With no usable header both the sender and the text must be empty; "First" here would mean
      // that fields of the message opened before had stayed.
      EXPECT_EQ(from[1], ":damaged:");
    }
    base.CloseArea();
    EXPECT_EQ(Files(), before);
  }
}

}  // namespace
}  // namespace kv
