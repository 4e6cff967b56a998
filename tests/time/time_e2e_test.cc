// Time as the programs meet it on Linux: for every kind of TZ value the Via
// line's UTC time and offset are the system's (`date -u`, `date +%z`), a
// schedule given in UTC is chosen in UTC, and whole runs of tamreld, korvane
// and fexo under a clock set to 2039 and to the last day of 2099 write
// every date right: packet header, Via, generated messages, log stamps,
// event file, JAM DateProcessed and the index age.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <strings.h>

#include "tests/routing/e2e_support.h"

namespace kv::e2e {
namespace {

constexpr char kNodelist[] =
    ";A Test nodelist for korvane\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",100,Uplink,Earth,Up_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n"
    ",2,Other,Earth,Other_Sysop,-Unpublished-,300,CM\r\n"
    ",3,Worker,Earth,Work_Sysop,-Unpublished-,300,U,TAC\r\n";

constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kInTransit = 0x0020;

// Runs `command` through the shell and returns its output without the
// final line end.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool FaketimeInstalled() { return std::system("command -v faketime >/dev/null 2>&1") == 0; }

// The environment prefix that sets TZ (unset when tz is null).
std::string TzPrefix(const char* tz) {
  return tz == nullptr ? "env -u TZ " : "TZ='" + std::string(tz) + "' ";
}

int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

int MonthNumber(const std::string& abbrev) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    if (abbrev == kNames[m]) return m + 1;
  }
  return 0;
}

// The UTC time and the offset text ("+0300") of our Via line in `text`.
struct Via {
  bool found = false;
  int64_t utc = 0;
  std::string offset;
  std::string date;  // "DD NNN YYYY HH:II:SS"
};
Via ViaOf(const std::string& text, const std::string& address) {
  Via via;
  const std::string head = "\x01Via Korvane/DOS 0.46b " + address + ",";
  const size_t at = text.find(head);
  if (at == std::string::npos) return via;
  const std::string rest = text.substr(at + head.size());
  int day, year, hour, minute, second;
  char month[4] = {}, offset[6] = {};
  if (std::sscanf(rest.c_str(), " %2d %3s %4d %2d:%2d:%2d UTC %5s", &day, month, &year, &hour,
                  &minute, &second, offset) != 7)
    return via;
  via.found = true;
  via.utc = UtcSeconds(year, MonthNumber(month), day, hour, minute, second);
  via.offset = offset;
  via.date = rest.substr(1, 20);
  return via;
}

uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t Long(const std::string& b, size_t at) {
  return Word(b, at) | static_cast<uint32_t>(Word(b, at + 2)) << 16;
}

void PutLong(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Subfield(uint16_t id, const std::string& data) {
  std::string s(8, '\0');
  s[0] = static_cast<char>(id & 0xFF);
  s[1] = static_cast<char>(id >> 8);
  PutLong(&s, 4, static_cast<uint32_t>(data.size()));
  return s + data;
}

// A JAM base `base` with one local netmail message from 2:5020/1 to
// 2:5030/1 written at `written` (a Unix time of local date and time).
void WriteJamBase(const std::string& base, uint32_t written) {
  std::string header(1024, '\0');
  header.replace(0, 4, std::string("JAM") + '\0');
  PutLong(&header, 12, 1);            // ActiveMsgs
  PutLong(&header, 16, 0xFFFFFFFF);   // PasswordCRC
  PutLong(&header, 20, 1);            // BaseMsgNum
  const std::string text = "\x01MSGID: 2:5020/1 5a5a5a5a\rJAM text after 2038.\r";
  const std::string subfields = Subfield(0, "2:5020/1") + Subfield(1, "2:5030/1") +
                                Subfield(2, "Sender Name") + Subfield(3, "Remote User") +
                                Subfield(6, "From JAM");
  std::string message(76, '\0');
  message.replace(0, 4, std::string("JAM") + '\0');
  message[4] = 1;  // revision
  PutLong(&message, 8, static_cast<uint32_t>(subfields.size()));
  PutLong(&message, 16, 0xFFFFFFFF);  // MSGIDcrc
  PutLong(&message, 20, 0xFFFFFFFF);  // REPLYcrc
  PutLong(&message, 36, written);
  PutLong(&message, 48, 1);                          // MessageNumber
  PutLong(&message, 52, 0x00000001u | 0x2000000u);  // local netmail
  PutLong(&message, 64, static_cast<uint32_t>(text.size()));
  PutLong(&message, 68, 0xFFFFFFFF);  // PasswordCRC
  std::string index(8, '\0');
  PutLong(&index, 0, 0x12345678);  // receiver name CRC
  PutLong(&index, 4, 1024);
  WriteFile(base + ".jhr", header + message + subfields);
  WriteFile(base + ".jdt", text);
  WriteFile(base + ".jdx", index);
  WriteFile(base + ".jlr", "");
}

class TimeE2eTest : public ::testing::Test {
 protected:
  TimeE2eTest() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  void SetUp() override {
    WriteFile(dir_ / "nodelist/NODELIST.123", kNodelist);
    WriteFile(dir_ / "nodelist/Tamrel.cfg", "BASEDIR " + (dir_ / "nodelist") +
                                                "\r\nNODELIST NODELIST.123\r\nLOGFILE " +
                                                (dir_ / "tamreld.log") + "\r\n");
    WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 2:5030/*\r\n");
  }

  // Compiles the nodelist, under the fake clock when `fake` is not empty.
  // The index records the nodelist's DOS stamp, local time, so it is made
  // in the zone the router runs in.
  void Compile(const char* tz, const std::string& fake = "") {
    for (const char* name : {"NODEF.KVN", "NODEX.KVN"}) fs::remove(IndexFile(name));
    const ProgramRun run = RunProgram("tamreld", "", dir_ / "nodelist", Env(tz, fake, false));
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }

  void WriteConfig(const std::string& extra = "",
                   const std::string& area = "") {
    WriteFile(dir_ / "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = 2:5020/1\r\nNETMAIL = " +
                  (area.empty() ? "FIDO," + (dir_ / "netmail") : area) + "\r\nOUTBOUND = " +
                  (dir_ / "out") + "\r\nNODELIST = " + (dir_ / "nodelist") +
                  "\r\nDYNAMICPATH = " + (dir_ / "dyn") + "\r\nROUTE = " + (dir_ / "route.cfg") +
                  "\r\nLOGFILE = " + (dir_ / "korvane.log") +
                  "\r\nPRETTYPRINT = No\r\nPRETTYMAIL = No\r\nCHECKLISTED = 2:*\r\n" + extra);
  }

  // A fresh netmail area and outbound holding one message.
  void FreshNode(const StoredMessage& m) {
    for (const char* d : {"netmail", "out", "dyn"}) {
      fs::remove_all(dir_ / d);
      fs::create_directories(dir_ / d);
    }
    WriteFile(dir_ / "netmail/1.msg", MsgBytes(m));
  }

  static StoredMessage Netmail(const std::string& orig, uint16_t orig_net, uint16_t orig_node,
                               const std::string& dest, uint16_t dest_net, uint16_t dest_node,
                               uint16_t attributes) {
    StoredMessage m;
    m.orig_net = orig_net;
    m.orig_node = orig_node;
    m.dest_net = dest_net;
    m.dest_node = dest_node;
    m.attributes = attributes;
    m.text = "\x01INTL " + dest + " " + orig + "\r\x01MSGID: " + orig + " 1a2b3c4d\rBody.\r";
    return m;
  }

  std::string Env(const char* tz, const std::string& fake, bool korvane = true) {
    std::string env = TzPrefix(tz);
    if (korvane) env += "KORVANE='" + (dir_ / "") + "' ";
    // File times stay the file system's: faketime would shift them by its
    // offset, which differs between processes started apart.
    if (!fake.empty()) env += "NO_FAKE_STAT=1 faketime -f '@" + fake + "' ";
    return env;
  }

  ProgramRun Korvane(const char* tz, const std::string& fake = "") {
    return RunProgram("korvane", "", dir_.path().string(), Env(tz, fake));
  }

  // A file of directory `sub` of the node, found in any case.
  std::string NodeFile(const std::string& sub, const std::string& name) {
    const std::string dir = sub.empty() ? dir_.path().string() : dir_ / sub;
    for (const std::string& entry : ListDir(dir)) {
      if (strcasecmp(entry.c_str(), name.c_str()) == 0) return dir + "/" + entry;
    }
    return dir + "/" + name;
  }
  std::string IndexFile(const std::string& name) { return NodeFile("nodelist", name); }

  std::string Packet(const std::string& name) { return ReadFile(dir_ / ("out/" + name)); }

  ScratchDir dir_;
};

// The Via line of a packed message carries the system's UTC time and
// offset for every TZ value, rule or zone name alike.
TEST_F(TimeE2eTest, ViaTimeAndOffsetAreTheSystemsForEveryTz) {
  WriteConfig();
  const char* const zones[] = {nullptr,           "UTC",          "UTC0",
                               "Europe/Moscow",   ":Europe/Berlin", "America/New_York",
                               "Asia/Kolkata",    "EST5EDT",      "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  for (const char* tz : zones) {
    const std::string shown = tz == nullptr ? "(unset)" : tz;
    Compile(tz);
    FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
    const int64_t before = std::stoll(Shell("date -u +%s"));
    const ProgramRun run = Korvane(tz);
    const int64_t after = std::stoll(Shell("date -u +%s"));
    ASSERT_EQ(run.exit_code, 0) << shown << "\n" << run.output;
    const e2e::Packet p = ParsePacket(Packet("139c0064.cut"));
    ASSERT_TRUE(p.ok) << shown << " " << p.error;
    ASSERT_EQ(p.messages.size(), 1u) << shown;
    const Via via = ViaOf(p.messages[0].text, "2:5020/1");
    ASSERT_TRUE(via.found) << shown << "\n" << p.messages[0].text;
    EXPECT_EQ(via.offset, Shell(TzPrefix(tz) + "date +%z")) << shown;
    EXPECT_GE(via.utc, before) << shown << " " << via.date;
    EXPECT_LE(via.utc, after + 1) << shown << " " << via.date;
  }
}

// A schedule given in UTC is chosen by the UTC time, whatever the zone.
TEST_F(TimeE2eTest, ScheduleInUtcFiresInEveryZone) {
  WriteConfig();
  const int64_t now = std::stoll(Shell("date -u +%s"));
  auto hhmm = [](int64_t t) {
    char b[8];
    const int minutes = static_cast<int>((t / 60) % 1440);
    std::snprintf(b, sizeof b, "%02d:%02d", minutes / 60, minutes % 60);
    return std::string(b);
  };
  // Now, in UTC, is in UTCWIN; three hours later is in LATER.
  WriteFile(dir_ / "route.cfg", "SCHED UTCWIN *" + hhmm(now - 1800) + " *" + hhmm(now + 2700) +
                                    " ALL\r\nSCHED LATER *" + hhmm(now + 3 * 3600 - 1800) + " *" +
                                    hhmm(now + 3 * 3600 + 2700) +
                                    " ALL\r\nROUTECRASH 2:5020/100 2:5030/*\r\n");
  for (const char* tz : {"UTC", "Europe/Moscow", "America/New_York", "Asia/Kolkata", "MSK-3"}) {
    Compile(tz);
    FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
    fs::remove(NodeFile("", "KOREVENT.001"));
    const ProgramRun run = Korvane(tz);
    ASSERT_EQ(run.exit_code, 0) << tz << "\n" << run.output;
    EXPECT_NE(run.output.find("Current event is UTCWIN\n"), std::string::npos)
        << tz << "\n" << run.output;
  }
}

// The TZ keyword takes zone names as the environment does, and the local
// clock follows it.
TEST_F(TimeE2eTest, ConfiguredZoneNameGivesTheSystemsOffset) {
  for (const char* tz : {"Europe/Moscow", ":Asia/Kolkata", "America/New_York", "UTC"}) {
    // The index was compiled in the zone the node runs in.
    Compile(tz);
    WriteConfig("TZ = " + std::string(tz) + "\r\n");
    FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
    const int64_t before = std::stoll(Shell("date -u +%s"));
    const ProgramRun run = Korvane("Europe/Berlin");
    const int64_t after = std::stoll(Shell("date -u +%s"));
    ASSERT_EQ(run.exit_code, 0) << tz << "\n" << run.output;
    const e2e::Packet p = ParsePacket(Packet("139c0064.cut"));
    ASSERT_EQ(p.messages.size(), 1u) << tz;
    const Via via = ViaOf(p.messages[0].text, "2:5020/1");
    ASSERT_TRUE(via.found) << tz;
    EXPECT_EQ(via.offset, Shell(TzPrefix(tz) + "date +%z")) << tz;
    EXPECT_GE(via.utc, before) << tz;
    EXPECT_LE(via.utc, after + 1) << tz;
  }
  WriteConfig("TZ = Nowhere/Land\r\n");
  const ProgramRun bad = Korvane("UTC");
  EXPECT_EQ(bad.exit_code, 16) << bad.output;
}

// A freshly compiled index is current for the router whatever zone the
// environment and the TZ keyword name, with the nodelist dated in summer
// or in winter: both programs pack the nodelist's stamp in the zone the
// environment gives, read the same way.
TEST_F(TimeE2eTest, FreshIndexIsCurrentUnderEveryZoneAndKeyword) {
  const char* const environments[] = {"UTC", "Europe/Moscow", "CET-1CEST,M3.5.0,M10.5.0/3",
                                       "MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600",
                                       "CET-1CEST;M3.5.0;M10.5.0/3"};
  const char* const stamps[] = {"2024-07-15 12:00:00 UTC", "2024-01-15 12:00:00 UTC"};
  for (const char* tz : environments) {
    const std::string keyword_same = std::string(tz).find(';') == std::string::npos ? tz : "";
    for (const std::string& keyword : {std::string(), keyword_same, std::string("Asia/Kolkata")}) {
      for (const char* stamp : stamps) {
        const std::string row = std::string(tz) + " / TZ=" + keyword + " / " + stamp;
        ASSERT_EQ(std::system(("touch -d '" + std::string(stamp) + "' '" +
                               (dir_ / "nodelist/NODELIST.123") + "'")
                                  .c_str()),
                  0);
        Compile(tz);
        WriteConfig(keyword.empty() ? "" : "TZ = " + keyword + "\r\n");
        FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
        const ProgramRun run = Korvane(tz);
        EXPECT_EQ(run.exit_code, 0) << row << "\n" << run.output;
        EXPECT_EQ(ParsePacket(Packet("139c0064.cut")).messages.size(), 1u) << row;
        const ProgramRun again = RunProgram("tamreld", "", dir_ / "nodelist", Env(tz, "", false));
        EXPECT_EQ(again.exit_code, 1) << row << "\n" << again.output;
      }
    }
  }
}

// A window over midnight makes its polls once per occurrence: at its first
// run in the evening, not again after midnight, and again the next evening.
TEST_F(TimeE2eTest, MidnightEventPollsOncePerOccurrence) {
  if (!FaketimeInstalled()) GTEST_SKIP() << "faketime is not installed";
  const char* const tz = "Europe/Moscow";
  WriteConfig();
  WriteFile(dir_ / "route.cfg", "SCHED NIGHT 22:00 6:00 ALL\r\nPOLLCRASH 2:5020/100\r\n");
  Compile(tz);
  FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
  const struct {
    const char* at;
    bool polled;
  } runs[] = {{"2024-03-05 22:00:00", true},  {"2024-03-05 23:05:00", false},
              {"2024-03-06 02:00:00", false}, {"2024-03-06 02:05:00", false},
              {"2024-03-06 06:05:00", false}, {"2024-03-06 22:00:00", true}};
  for (const auto& r : runs) {
    const ProgramRun run = Korvane(tz, r.at);
    ASSERT_EQ(run.exit_code, 0) << r.at << "\n" << run.output;
    EXPECT_EQ(run.output.find("Polling Crash 2:5020/100 ...\n") != std::string::npos, r.polled)
        << r.at << "\n" << run.output;
  }
}

// A window written in UTC is current on its UTC weekday in every zone.
TEST_F(TimeE2eTest, UtcWindowKeepsItsUtcWeekdayInEveryZone) {
  if (!FaketimeInstalled()) GTEST_SKIP() << "faketime is not installed";
  WriteConfig();
  WriteFile(dir_ / "route.cfg",
            "SCHED SATUTC *22:00 *23:59 SAT\r\nROUTECRASH 2:5020/100 2:5030/*\r\n");
  const struct {
    const char* utc;
    const char* event;
  } moments[] = {{"2024-03-09 22:30 UTC", "SATUTC"},  // Saturday evening, UTC
                 {"2024-03-08 22:30 UTC", "(none)"},  // Friday
                 {"2024-03-10 00:30 UTC", "(none)"}};
  for (const char* tz : {"UTC", "Europe/Moscow", "America/New_York"}) {
    Compile(tz);
    for (const auto& m : moments) {
      const std::string local =
          Shell(TzPrefix(tz) + "date -d '" + m.utc + "' '+%Y-%m-%d %H:%M:%S'");
      FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
      const ProgramRun run = Korvane(tz, local);
      ASSERT_EQ(run.exit_code, 0) << tz << " " << m.utc << "\n" << run.output;
      EXPECT_NE(run.output.find("Current event is " + std::string(m.event) + "\n"),
                std::string::npos)
          << tz << " " << m.utc << "\n" << run.output;
    }
  }
}

// The work time of a node, kept in UTC, is shown in the local time and
// zone name the system gives.
TEST_F(TimeE2eTest, NodeQueryShowsWorkTimeInLocalTime) {
  WriteConfig();
  // Local hour and minute of a UTC minute of the day, by the offset now.
  auto local = [](const std::string& offset, int utc_minutes) {
    const int sign = offset[0] == '-' ? -1 : 1;
    const int east = sign * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(3, 2)));
    const int minutes = (utc_minutes + east + 1440) % 1440;
    char b[8];
    std::snprintf(b, sizeof b, "%02d:%02d", minutes / 60, minutes % 60);
    return std::string(b);
  };
  for (const char* tz : {"UTC", "Europe/Moscow", "Asia/Kolkata", "America/New_York"}) {
    Compile(tz);
    const std::string offset = Shell(TzPrefix(tz) + "date +%z");
    const std::string expected = "Work time is " + local(offset, 0) + "-" + local(offset, 120) +
                                 " " + Shell(TzPrefix(tz) + "date +%Z") + "\n";
    const ProgramRun run =
        RunProgram("korvane", "/#2:5030/3", dir_.path().string(), Env(tz, ""));
    ASSERT_EQ(run.exit_code, 0) << tz << "\n" << run.output;
    EXPECT_NE(run.output.find(expected), std::string::npos) << tz << " " << expected << run.output;
  }
}

// One moment past 2038: the fake local clock, in New York, and what each
// stored date must read.
struct LaterMoment {
  const char* fake;      // local start of the fake clock
  int year, month, day, hour, minute;
  const char* via_date;  // the Via line's UTC date and hour:minute
  const char* msg_date;  // FTS-0001 date field of a generated message
  const char* log_date;  // log stamp "DD NNN HH:II"
  const char* compiler_date;
  uint32_t jam_written;  // DateWritten of the JAM message
  const char* jam_packed;  // its packed date
};

void PrintTo(const LaterMoment& t, std::ostream* os) { *os << t.fake; }

class LaterClockTest : public TimeE2eTest,
                       public ::testing::WithParamInterface<LaterMoment> {};

TEST_P(LaterClockTest, WholeRunsWriteEveryDateRight) {
  if (!FaketimeInstalled()) GTEST_SKIP() << "faketime is not installed";
  const LaterMoment& t = GetParam();
  const char* const tz = "America/New_York";
  const std::string fake = t.fake;
  Compile(tz, fake);
  EXPECT_NE(ReadFile(dir_ / "tamreld.log").find(t.compiler_date), std::string::npos)
      << ReadFile(dir_ / "tamreld.log");

  // The index was made two days ago by the fake clock: within MAXINDEXAGE.
  auto touch_index = [&](int days_before) {
    const std::string when = Shell(TzPrefix(tz) + "date -d '" + fake + " " +
                                   std::to_string(days_before) + " days ago' '+%Y-%m-%d %H:%M'");
    ASSERT_EQ(std::system((TzPrefix(tz) + "touch -d '" + when + "' '" +
                           IndexFile("NODEF.KVN") + "'")
                              .c_str()),
              0);
  };
  touch_index(2);
  WriteConfig("MAXINDEXAGE = 7\r\n");
  // A local message, and transit mail to an unlisted node that is bounced.
  FreshNode(Netmail("2:5020/1", 5020, 1, "2:5030/1", 5030, 1, kLocal));
  WriteFile(dir_ / "netmail/2.msg",
            MsgBytes(Netmail("2:5030/2", 5030, 2, "2:5030/99", 5030, 99, kInTransit)));
  ProgramRun run = Korvane(tz, fake);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::string bytes = Packet("139c0064.cut");
  ASSERT_GE(bytes.size(), 58u);
  EXPECT_EQ(Word(bytes, 4), t.year);
  EXPECT_EQ(Word(bytes, 6), t.month - 1);
  EXPECT_EQ(Word(bytes, 8), t.day);
  EXPECT_EQ(Word(bytes, 10), t.hour);
  EXPECT_EQ(Word(bytes, 12), t.minute);
  EXPECT_LT(Word(bytes, 14), 10);
  const e2e::Packet p = ParsePacket(bytes);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 2u);
  const Via via = ViaOf(p.messages[0].text, "2:5020/1");
  ASSERT_TRUE(via.found) << p.messages[0].text;
  EXPECT_EQ(via.date.substr(0, 17), t.via_date) << via.date;
  EXPECT_EQ(via.offset, "-0500");
  // The bounce, generated now and packed in the same run.
  const PackedMessage& bounce = p.messages[1];
  EXPECT_EQ(bounce.from, "Korvane");
  EXPECT_EQ(bounce.date.substr(0, 16), t.msg_date) << bounce.date;
  EXPECT_EQ(ViaOf(bounce.text, "2:5020/1").date.substr(0, 17), t.via_date);

  EXPECT_NE(ReadFile(dir_ / "korvane.log").find(t.log_date), std::string::npos)
      << ReadFile(dir_ / "korvane.log");
  // The event file's last run, DOS packed local time.
  const std::string event = ReadFile(NodeFile("", "KOREVENT.001"));
  ASSERT_GE(event.size(), 41u);
  const uint32_t last_run = Long(event, 37);
  EXPECT_EQ(static_cast<int>(last_run >> 25) + 1980, t.year);
  EXPECT_EQ(static_cast<int>((last_run >> 21) & 0x0F), t.month);
  EXPECT_EQ(static_cast<int>((last_run >> 16) & 0x1F), t.day);
  EXPECT_EQ(static_cast<int>((last_run >> 11) & 0x1F), t.hour);

  EXPECT_EQ(run.output.find("too old"), std::string::npos) << run.output;
  // An index made eight days ago is too old.
  touch_index(8);
  run = Korvane(tz, fake);
  EXPECT_NE(run.output.find("Nodelist is too old"), std::string::npos) << run.output;
  touch_index(2);

  // A JAM area: DateWritten past 2038 is packed with its seconds, and
  // DateProcessed is the fake local clock.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "jam");
  WriteJamBase(dir_ / "jam/net", t.jam_written);
  WriteConfig("MAXINDEXAGE = 7\r\n", "JAM," + (dir_ / "jam/net"));
  run = Korvane(tz, fake);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const e2e::Packet jam_packet = ParsePacket(Packet("139c0064.cut"));
  ASSERT_TRUE(jam_packet.ok) << jam_packet.error;
  ASSERT_EQ(jam_packet.messages.size(), 1u);
  EXPECT_EQ(jam_packet.messages[0].date, t.jam_packed);
  EXPECT_EQ(ViaOf(jam_packet.messages[0].text, "2:5020/1").date.substr(0, 17), t.via_date);
  const std::string jhr = ReadFile(dir_ / "jam/net.jhr");
  ASSERT_GE(jhr.size(), 1024u + 76u);
  const int64_t processed = Long(jhr, 1024 + 44);
  const int64_t local_start = UtcSeconds(t.year, t.month, t.day, t.hour, t.minute, 0);
  EXPECT_GE(processed, local_start);
  EXPECT_LE(processed, local_start + 10);

  // fexo under the same clock: a poll and an attach land in the outbound.
  WriteFile(dir_ / "files/readme.txt", "text");
  ProgramRun fexo = RunProgram("fexo", "poll 5030/2", dir_.path().string(), Env(tz, fake));
  EXPECT_EQ(fexo.exit_code, 0) << fexo.output;
  fexo = RunProgram("fexo", "send 5030/2 " + (dir_ / "files/readme.txt"), dir_.path().string(),
                    Env(tz, fake));
  EXPECT_EQ(fexo.exit_code, 0) << fexo.output;
  EXPECT_NE(ReadFile(dir_ / "out/13a60002.flo").find(dir_ / "files/readme.txt"),
            std::string::npos)
      << ::testing::PrintToString(ListDir(dir_ / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    PastTwentyThirtyEight, LaterClockTest,
    ::testing::Values(
        // 2039-02-28 23:59:31 local: 2182550371, past the signed 32-bit range.
        LaterMoment{"2039-03-01 00:10:00", 2039, 3, 1, 0, 10, "01 Mar 2039 05:10",
                    "01 Mar 39  00:10", " 01 Mar 00:10:0", "01 Mar 00:10:0", 2182550371u,
                    "28 Feb 39  23:59:31"},
        // The last evening of 2099, which is already 2100 in UTC.
        LaterMoment{"2099-12-31 23:50:00", 2099, 12, 31, 23, 50, "01 Jan 2100 04:50",
                    "31 Dec 99  23:50", " 31 Dec 23:50:0", "31 Dec 23:50:0", 4102443617u,
                    "31 Dec 99  23:40:17"}));

}  // namespace
}  // namespace kv::e2e
