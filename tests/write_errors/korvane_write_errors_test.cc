// korvane on a disk that fills up: for each file it writes (packet, flow and
// request file, the mark of a *.MSG or JAM message, the dynamic base, the
// event file) a preloaded library makes the writes fail after a number of
// bytes. Every run must report the file with the system's error text and
// end with exit code 3, and once the disk has room again a second run must
// leave every message in exactly one place: none lost, none doubled, none
// cut. Also flow and request files that another tool left without a final
// line end, and line breaks inside attach and request subjects.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "router/msgbase/jam_base.h"
#include "tests/routing/e2e_support.h"

namespace kv::e2e {
namespace {

constexpr char kNodelist[] =
    ";A Test nodelist for korvane\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Region,50,Region_50,Earth,Region_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",5,Local_Node,Earth,Five,-Unpublished-,300,XA\r\n"
    ",100,Uplink,Earth,Up_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n";

constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kInTransit = 0x0020;
constexpr uint16_t kSent = 0x0008;
constexpr uint16_t kFileAttach = 0x0010;
constexpr uint16_t kFileRequest = 0x0800;
constexpr char kDiskFull[] = "No space left on device";

// What the fault runs of one writer did to the mail, for the closing report.
struct Tally {
  const char* writer;
  int runs = 0;
  int exited_zero = 0;
  int lost = 0;
  int duplicated = 0;
  int stranded = 0;
  ~Tally() {
    std::printf("[write faults] %s: %d runs, exit 0: %d, lost: %d, duplicated: %d, stranded: %d\n",
                writer, runs, exited_zero, lost, duplicated, stranded);
  }
};

class KorvaneWriteErrors : public ::testing::Test {
 protected:
  KorvaneWriteErrors() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  void SetUp() override {
    WriteFile(dir_ / "nodelist/NODELIST.123", kNodelist);
    WriteFile(dir_ / "nodelist/Tamrel.cfg",
              "BASEDIR " + (dir_ / "nodelist") + "\r\nNODELIST NODELIST.123\r\n");
    const ProgramRun tamreld = RunProgram("tamreld", "", dir_ / "nodelist");
    ASSERT_EQ(tamreld.exit_code, 0) << tamreld.output;
    WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n");
  }

  // A fresh node on the compiled nodelist: empty area, outbound and dynamic
  // base, no event file, no log; one first run so the next finds no change.
  void FreshNode(const std::string& area = "", const std::function<void()>& make_area = {}) {
    for (const char* d : {"netmail", "out", "dyn", "files", "box"}) fs::remove_all(dir_ / d);
    for (const std::string& name : ListDir(dir_.path().string())) {
      if (name.rfind("KOREVENT", 0) == 0 || name == "korvane.log") fs::remove(dir_ / name);
    }
    fs::create_directories(dir_ / "netmail");
    fs::create_directories(dir_ / "out");
    Configure(area);
    if (make_area) make_area();
    const ProgramRun first = Korvane();
    ASSERT_EQ(first.exit_code, 0) << first.output;
  }

  // KORVANE.CFG with `area` (default the *.MSG area netmail/) and `more`
  // lines at its end.
  void Configure(const std::string& area, const std::string& more = "") {
    WriteFile(dir_ / "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = 2:5020/1\r\nNETMAIL = " +
                  (area.empty() ? "FIDO," + (dir_ / "netmail") : area) +
                  "\r\nOUTBOUND = " + (dir_ / "out") + "\r\nNODELIST = " + (dir_ / "nodelist") +
                  "\r\nDYNAMICPATH = " + (dir_ / "dyn") + "\r\nROUTE = " + (dir_ / "route.cfg") +
                  "\r\nLOGFILE = " + (dir_ / "korvane.log") +
                  "\r\nPRETTYPRINT = No\r\nPRETTYMAIL = No\r\nCHECKLISTED = 2:*\r\n" + more);
  }

  ProgramRun Korvane(const std::string& env = "") {
    return RunProgram("korvane", "", dir_.path().string(), "KORVANE='" + (dir_ / "") + "' " + env);
  }
  // korvane with the writes to files matching `pattern` failing after
  // `after` bytes.
  ProgramRun KorvaneWithFault(const std::string& pattern, int after) {
    return Korvane("LD_PRELOAD='" KV_FAULT_SHIM "' KV_FAULT_PATH='" + pattern +
                   "' KV_FAULT_AFTER=" + std::to_string(after));
  }

  static StoredMessage Netmail(const std::string& orig, const std::string& dest, uint16_t attr,
                               const std::string& body) {
    return NetmailMessage(orig, dest, attr, body);
  }
  void Message(int number, const StoredMessage& m) {
    WriteFile(dir_ / ("netmail/" + std::to_string(number) + ".msg"), MsgBytes(m));
  }
  bool MarkedSent(int number) {
    return (MsgAttributes(dir_ / ("netmail/" + std::to_string(number) + ".msg")) & kSent) != 0;
  }

  // Copies of the text `marker` in the packets of the outbound, its point
  // directories and the file box box/; a packet that does not parse to its
  // end counts in *cut.
  int CopiesInPackets(const std::string& marker, int* cut) {
    std::vector<std::string> dirs = {dir_ / "out", dir_ / "box"};
    for (const std::string& name : ListDir(dir_ / "out")) {
      if (LowerText(name).find(".pnt") != std::string::npos) dirs.push_back(dir_ / ("out/" + name));
    }
    int copies = 0;
    for (const std::string& dir : dirs) {
      for (const std::string& name : ListDir(dir)) {
        const std::string ext = name.size() > 4 ? LowerText(name.substr(name.size() - 4)) : "";
        if (ext != ".cut" && ext != ".out" && ext != ".pkt") continue;
        const std::string bytes = ReadFile(dir + "/" + name);
        if (bytes.empty()) continue;
        const Packet p = ParsePacket(bytes);
        if (!p.ok) ++*cut;
        for (const PackedMessage& m : p.messages) {
          if (m.text.find(marker) != std::string::npos) ++copies;
        }
      }
    }
    return copies;
  }

  // Checks that the run reported a write failure naming `file` and ended
  // with 3, in the console and in the log.
  void ExpectReported(const ProgramRun& run, const std::string& file, const std::string& why,
                      Tally* tally) {
    ++tally->runs;
    if (run.exit_code == 0) ++tally->exited_zero;
    EXPECT_EQ(run.exit_code, 3) << run.output;
    const std::string text = file + ": " + why;
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_NE(ReadFile(dir_ / "korvane.log").find(text), std::string::npos) << text;
  }

  // After a clean run: every marker exactly once in the packets, every
  // message marked sent, no packet cut.
  void ExpectEachOnce(const std::vector<std::string>& markers, Tally* tally) {
    const ProgramRun clean = Korvane();
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    int cut = 0;
    for (size_t i = 0; i < markers.size(); ++i) {
      const int copies = CopiesInPackets(markers[i], &cut);
      if (copies == 0) ++tally->lost;
      if (copies > 1) ++tally->duplicated;
      EXPECT_EQ(copies, 1) << markers[i];
      const bool sent = MarkedSent(static_cast<int>(i) + 1);
      if (!sent) ++tally->stranded;
      EXPECT_TRUE(sent) << markers[i];
    }
    EXPECT_EQ(cut, 0) << "a packet does not parse to its end";
  }

  // A fresh node whose area is a JAM base with two messages to 2:5030/1,
  // with NULs inside subfields (a packet must not carry them), and
  // KillSent when asked. Answers the path of the base's file `extension`.
  std::string FreshJamNode(bool kill_sent, const std::string& extension) {
    JamBase base;
    base.SetPath(dir_ / "netmail/jam");
    FreshNode("JAM," + (dir_ / "netmail/jam"), [&base] {
      ASSERT_EQ(base.CreateArea(), 0);
      ASSERT_EQ(base.CloseArea(), 0);
    });
    EXPECT_EQ(base.OpenArea(), 0);
    base.SetAreaKind(kAreaNetmail);
    for (int i = 1; i <= 2; ++i) {
      base.CreateMessage();
      base.SetFrom(std::string("Sender\0hidden", 13));
      base.SetTo("Remote User");
      base.SetSubject(i == 1 ? std::string("Hi\0there", 8) : std::string("Second"));
      base.SetOrig(FidoAddress{2, 5020, 1, 0});
      base.SetDest(FidoAddress{2, 5030, 1, 0});
      base.SetLocal(true);
      base.SetKillSent(kill_sent);
      base.WriteKludge(std::string("\x01MSGID: 2:5020/1 0000000") + char('0' + i));
      base.WriteLine("Jam body " + std::to_string(i) + ".");
      EXPECT_EQ(base.SaveMessage(), 0);
    }
    EXPECT_EQ(base.CloseArea(), 0);
    // The file as the base named it.
    for (const std::string& name : ListDir(dir_ / "netmail")) {
      if (name == "jam" + extension || name == "jam" + UpperText(extension)) {
        return dir_ / ("netmail/" + name);
      }
    }
    ADD_FAILURE() << "no jam" << extension;
    return "";
  }

  // After a clean run: each of the two JAM messages once in the packet.
  void ExpectJamMessagesOnce(Tally* tally) {
    const ProgramRun clean = Korvane();
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    const Packet p = ParsePacket(ReadFile(dir_ / "out/139c0064.cut"));
    ASSERT_TRUE(p.ok) << p.error;
    int copies[2] = {0, 0};
    for (const PackedMessage& m : p.messages) {
      EXPECT_EQ(m.from, "Sender");
      for (int i = 0; i < 2; ++i) {
        if (m.text.find("Jam body " + std::to_string(i + 1) + ".") == std::string::npos) continue;
        ++copies[i];
        EXPECT_EQ(m.subject, i == 0 ? "Hi" : "Second");
      }
    }
    for (int c : copies) {
      EXPECT_EQ(c, 1) << "the journal keeps a failed mark for the next run: " << clean.output;
      if (c == 0) ++tally->lost;
      if (c > 1) ++tally->duplicated;
    }
    // Marked now: a third run packs nothing more.
    const size_t size = ReadFile(dir_ / "out/139c0064.cut").size();
    EXPECT_EQ(Korvane().exit_code, 0);
    EXPECT_EQ(ReadFile(dir_ / "out/139c0064.cut").size(), size);
  }

  ScratchDir dir_;
};

TEST_F(KorvaneWriteErrors, PacketWritesThatFail) {
  Tally tally{"packet"};
  // The header is 60 bytes; each message about 200.
  for (int after : {0, 20, 59, 60, 100, 250, 300}) {
    SCOPED_TRACE("after " + std::to_string(after) + " bytes");
    FreshNode();
    Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "First body.\r"));
    Message(2, Netmail("2:5020/1", "2:5030/1", kLocal, "Second body.\r"));
    const ProgramRun run = KorvaneWithFault("*/out/*.cut", after);
    ExpectReported(run, dir_ / "out/139c0064.cut", kDiskFull, &tally);
    // What is in the packet is marked sent, what is not stays unsent.
    int cut = 0;
    EXPECT_EQ(CopiesInPackets("First body.", &cut), MarkedSent(1) ? 1 : 0);
    EXPECT_EQ(CopiesInPackets("Second body.", &cut), MarkedSent(2) ? 1 : 0);
    EXPECT_EQ(cut, 0);
    ExpectEachOnce({"First body.", "Second body."}, &tally);
  }
}

TEST_F(KorvaneWriteErrors, FlowAndRequestWritesThatFail) {
  Tally tally{"flow/request file"};
  struct Case {
    const char* pattern;
    int after;
    const char* file;  // as reported, and as it is on disk
    bool made_before;  // another tool made it empty, in its own case
  };
  const Case cases[] = {
      {"*/out/*.flo", 0, "out/13a60001.flo", false},  {"*/out/*.flo", 5, "out/13a60001.flo", false},
      {"*/out/*.flo", 20, "out/13a60001.flo", false}, {"*/out/*.req", 0, "out/13a60001.req", false},
      {"*/out/*.req", 4, "out/13a60001.req", false},  {"*/out/*.FLO", 0, "out/13A60001.FLO", true},
      {"*/out/*.FLO", 9, "out/13A60001.FLO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " after " + std::to_string(c.after));
    FreshNode();
    if (c.made_before) WriteFile(dir_ / c.file, "");
    WriteFile(dir_ / "files/FILE1.ZIP", "zip");
    StoredMessage attach = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "");
    attach.subject = dir_ / "files/FILE1.ZIP";
    Message(1, attach);
    StoredMessage freq = Netmail("2:5020/1", "2:5030/1", kLocal | kFileRequest, "");
    freq.subject = "FILES.LST";
    Message(2, freq);
    const ProgramRun run = KorvaneWithFault(c.pattern, c.after);
    ExpectReported(run, dir_ / c.file, kDiskFull, &tally);
    const ProgramRun clean = Korvane();
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    // Each line once and whole; both messages marked.
    const std::string flow =
        ReadFile(dir_ / (c.made_before ? c.file : std::string("out/13a60001.flo")));
    const std::string req = ReadFile(dir_ / "out/13a60001.req");
    const int attaches = flow == attach.subject + "\r\n" ? 1 : 0;
    const int requests = req == "FILES.LST\r\n" ? 1 : 0;
    EXPECT_EQ(attaches, 1) << flow;
    EXPECT_EQ(requests, 1) << req;
    if (flow.find("FILE1.ZIP") == std::string::npos) ++tally.lost;
    if (req.find("FILES.LST") == std::string::npos) ++tally.lost;
    if (flow.size() > attach.subject.size() + 2 || req.size() > 11) ++tally.duplicated;
    for (int n : {1, 2}) {
      if (!MarkedSent(n)) ++tally.stranded;
      EXPECT_TRUE(MarkedSent(n)) << n;
    }
  }
}

TEST_F(KorvaneWriteErrors, FlowAndRequestLinesAreNeverGluedOrInjected) {
  FreshNode();
  // Another tool left both files without a final line end.
  WriteFile(dir_ / "out/13a60001.flo", "/old/file.zip");
  WriteFile(dir_ / "out/13a60001.req", "old.txt");
  WriteFile(dir_ / "files/A.ZIP", "zip");
  StoredMessage attach = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "");
  attach.subject = dir_ / "files/A.ZIP";
  Message(1, attach);
  StoredMessage freq = Netmail("2:5020/1", "2:5030/1", kLocal | kFileRequest, "");
  freq.subject = "x.zip";
  Message(2, freq);
  // A line break inside a subject word must not become a line of its own;
  // such a message stays unsent, none of its names written, not even the
  // good ones before it.
  StoredMessage injected = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "");
  injected.subject = attach.subject + " /tmp/a.zip\r^/etc/passwd";
  Message(3, injected);
  StoredMessage injected_freq = Netmail("2:5020/1", "2:5030/1", kLocal | kFileRequest, "");
  injected_freq.subject = "y.zip b.zip\n!secret";
  Message(4, injected_freq);

  for (int run_number : {1, 2}) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const ProgramRun run = Korvane();
    EXPECT_EQ(run.exit_code, 3) << run.output;
    EXPECT_EQ(ReadFile(dir_ / "out/13a60001.flo"), "/old/file.zip\r\n" + attach.subject + "\r\n");
    EXPECT_EQ(ReadFile(dir_ / "out/13a60001.req"), "old.txt\r\nx.zip\r\n");
    const std::string log = ReadFile(dir_ / "korvane.log");
    for (const std::string& text :
         {std::string("Can't attach file /tmp/a.zip\r^/etc/passwd: a line break in the name, "
                      "the message stays unsent\n"),
          std::string("Can't request file b.zip\n!secret: a line break in the name, the "
                      "message stays unsent\n")}) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << run.output;
      EXPECT_NE(log.find(text.substr(0, text.size() - 1) + "\r\n"), std::string::npos) << text;
    }
    // Messages 1 and 2 only, and only on the first run.
    for (const char* done : {"\nAttached ", "\nRequested "}) {
      int times = 0;
      for (size_t at = run.output.find(done); at != std::string::npos;
           at = run.output.find(done, at + 1)) {
        ++times;
      }
      EXPECT_EQ(times, run_number == 1 ? 1 : 0) << done << run.output;
    }
    EXPECT_TRUE(run_number == 2 || MarkedSent(1));
    EXPECT_TRUE(run_number == 2 || MarkedSent(2));
    EXPECT_FALSE(MarkedSent(3));
    EXPECT_FALSE(MarkedSent(4));
  }
}

TEST_F(KorvaneWriteErrors, MarkOfAMsgMessageThatFails) {
  Tally tally{"*.MSG mark"};
  for (int after : {0, 1}) {
    FreshNode();
    Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Marked body.\r"));
    const ProgramRun run = KorvaneWithFault("*/netmail/1.msg", after);
    ExpectReported(run, dir_ / "netmail/1.msg", kDiskFull, &tally);
    EXPECT_FALSE(MarkedSent(1));
    // The message went into the packet before the mark failed: it is not
    // lost. The run journal keeps its record, so the next run gives it the
    // mark instead of packing it again.
    int cut = 0;
    EXPECT_EQ(CopiesInPackets("Marked body.", &cut), 1);
    const ProgramRun clean = Korvane();
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    EXPECT_TRUE(MarkedSent(1));
    const int copies = CopiesInPackets("Marked body.", &cut);
    EXPECT_EQ(copies, 1) << clean.output;
    EXPECT_NE(clean.output.find("by an earlier run, marked sent"), std::string::npos)
        << clean.output;
    EXPECT_EQ(cut, 0);
    if (copies == 0) ++tally.lost;
    if (copies > 1) ++tally.duplicated;
  }
}

TEST_F(KorvaneWriteErrors, MarkOfAJamMessageThatFailsAndNulInsideSubfields) {
  Tally tally{"JAM mark"};
  for (int after : {0, 10}) {
    const std::string jhr = FreshJamNode(false, ".jhr");
    ASSERT_FALSE(jhr.empty());
    const ProgramRun run = KorvaneWithFault(jhr, after);
    ExpectReported(run, jhr, kDiskFull, &tally);
    ExpectJamMessagesOnce(&tally);
  }
}

// A KillSent message is deleted: its header (76 bytes), then its 8-byte
// index record, then the 1,024-byte base header are written.
TEST_F(KorvaneWriteErrors, DeletionOfAJamMessageThatFails) {
  Tally tally{"JAM deletion"};
  struct Case {
    const char* extension;
    int after;
  };
  // After 1,176 bytes the first message is deleted and the second one's
  // header written; its base header fails.
  const Case cases[] = {{".jdx", 0},  {".jdx", 4},   {".jdx", 8},   {".jhr", 0},
                        {".jhr", 76}, {".jhr", 100}, {".jhr", 1176}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " after " + std::to_string(c.after));
    const std::string file = FreshJamNode(true, c.extension);
    ASSERT_FALSE(file.empty());
    const ProgramRun run = KorvaneWithFault(file, c.after);
    ExpectReported(run, file, kDiskFull, &tally);
    ExpectJamMessagesOnce(&tally);
  }
}

// An area that can't be opened, or a packet, flow or file box directory
// that can't be made: "Error N in AREA", then which file or directory and
// the system's reason; the mail stays in the area for the next run.
TEST_F(KorvaneWriteErrors, AreaAndOutboundDirectoryFailures) {
  Tally tally{"area or outbound directory"};
  const std::string d = dir_.path().string();
  struct Case {
    const char* name;
    bool jam;
    std::string more;  // configuration lines after [MAIN]'s
    const char* dest;
    bool attach;
    const char* moved_away;  // the area or its file, moved away for the run
    const char* in_the_way;  // a plain file where a directory must be made
    std::string error;
    std::string reason;
  };
  const Case cases[] = {
      {"*.MSG area missing", false, "", "2:5030/1", false, "netmail", nullptr,
       "Error 500 in " + d + "/netmail", "Can't open " + d + "/netmail: No such file or directory"},
      {"JAM base missing", true, "", "2:5030/1", false, "netmail/jam.jhr", nullptr,
       "Error 2 in " + d + "/netmail/jam",
       "Can't open " + d + "/netmail/jam.jhr: No such file or directory"},
      {"point's packet directory", false, "", "2:5020/5", false, nullptr, "out/139c0005.pnt",
       "Error 1 in " + d + "/netmail",
       "Can't create directory " + d + "/out/139c0005.pnt: File exists"},
      {"point's flow directory", false, "", "2:5020/5", true, nullptr, "out/139c0005.pnt",
       "Error 151 in " + d + "/netmail",
       "Can't create directory " + d + "/out/139c0005.pnt: File exists"},
      {"file box", false, "[LINK]\r\nNODE = 2:5020/100\r\nFILEBOX = " + d + "/box\r\n", "2:5030/1",
       false, nullptr, "box", "Error 185 in " + d + "/netmail",
       "Can't create directory " + d + "/box: File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.jam) {
      ASSERT_FALSE(FreshJamNode(false, ".jhr").empty());
    } else {
      FreshNode();
      WriteFile(dir_ / "files/F.ZIP", "zip");
      // To the point 2:5020/5.3 where the rule sends straight to it.
      WriteFile(
          dir_ / "route.cfg",
          "ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/5.#\r\nSENDNORMAL 2:5020/*\r\n");
      const bool point = std::string(c.dest) == "2:5020/5";
      StoredMessage m = Netmail("2:5020/1", c.dest, kLocal | (c.attach ? kFileAttach : 0),
                                std::string(point ? "\x01TOPT 3\r" : "") + "Kept body.\r");
      if (c.attach) m.subject = dir_ / "files/F.ZIP";
      Message(1, m);
      if (!c.more.empty()) Configure("", c.more);
    }
    if (c.moved_away != nullptr) fs::rename(dir_ / c.moved_away, dir_ / "away");
    if (c.in_the_way != nullptr) WriteFile(dir_ / c.in_the_way, "in the way");
    const ProgramRun run = Korvane();
    ++tally.runs;
    if (run.exit_code == 0) ++tally.exited_zero;
    EXPECT_EQ(run.exit_code, 3) << run.output;
    EXPECT_NE(run.output.find(c.error + "\a\n" + c.reason + "\n"), std::string::npos)
        << c.error << "\n"
        << c.reason << "\n"
        << run.output;
    const std::string log = ReadFile(dir_ / "korvane.log");
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    if (c.moved_away != nullptr) fs::rename(dir_ / "away", dir_ / c.moved_away);
    if (c.in_the_way != nullptr) fs::remove(dir_ / c.in_the_way);
    if (c.jam) {
      ExpectJamMessagesOnce(&tally);
    } else if (c.attach) {
      // An attach is a line of the flow file.
      EXPECT_FALSE(MarkedSent(1));
      EXPECT_EQ(Korvane().exit_code, 0);
      const std::string flow = ReadFile(dir_ / "out/139c0005.pnt/00000003.flo");
      EXPECT_EQ(flow, dir_ / "files/F.ZIP\r\n");
      if (flow.empty()) ++tally.lost;
      if (flow.size() > (dir_ / "files/F.ZIP\r\n").size()) ++tally.duplicated;
      EXPECT_TRUE(MarkedSent(1));
    } else {
      EXPECT_FALSE(MarkedSent(1));
      ExpectEachOnce({"Kept body."}, &tally);
    }
  }
}

TEST_F(KorvaneWriteErrors, GeneratedMessageThatCannotBeStored) {
  Tally tally{"dynamic base"};
  struct Case {
    const char* name;
    bool plain_file;  // DYNAMICPATH names a plain file
    const char* why;
  };
  const Case cases[] = {
      {"plain file", true, "Not a directory"},
      {"disk full", false, kDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshNode();
    if (c.plain_file) {
      fs::remove_all(dir_ / "dyn");
      WriteFile(dir_ / "dyn", "not a directory");
    }
    Message(1, Netmail("2:5030/1", "2:5030/99", kInTransit, "Where are you?\r"));
    const ProgramRun run = c.plain_file ? Korvane() : KorvaneWithFault("*/dyn/*", 0);
    EXPECT_NE(run.output.find("Generating a message to 2:5030/1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Error in dynamic message base"), std::string::npos) << run.output;
    ExpectReported(run, dir_ / "dyn/", c.why, &tally);
    // The original stays unsent, so the bounce is made on a later run.
    EXPECT_FALSE(MarkedSent(1));
    if (c.plain_file) {
      fs::remove(dir_ / "dyn");
      fs::create_directories(dir_ / "dyn");
    }
    const ProgramRun clean = Korvane();
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    EXPECT_TRUE(MarkedSent(1));
    int cut = 0;
    const int bounces = CopiesInPackets("Where are you?", &cut);
    EXPECT_EQ(bounces, 1);
    EXPECT_EQ(cut, 0);
    if (bounces == 0) ++tally.lost;
    if (bounces > 1) ++tally.duplicated;
    for (const std::string& name : ListDir(dir_ / "dyn")) {
      ++tally.stranded;
      ADD_FAILURE() << "left in the dynamic base: " << name;
    }
  }
}

TEST_F(KorvaneWriteErrors, ReceiptThatCannotBeStoredLeavesTheMessageSentOnce) {
  Tally tally{"dynamic base (receipt)"};
  FreshNode();
  fs::remove_all(dir_ / "dyn");
  WriteFile(dir_ / "dyn", "not a directory");
  constexpr uint16_t kAuditRequest = 0x4000;
  Message(1, Netmail("2:5030/1", "2:5020/5", kInTransit | kAuditRequest, "Tell me it went.\r"));
  const ProgramRun run = Korvane();
  EXPECT_NE(run.output.find("Audit requested"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Error in dynamic message base"), std::string::npos) << run.output;
  ExpectReported(run, dir_ / "dyn/", "Not a directory", &tally);
  // Packed, so marked: kept unmarked it would be packed again.
  EXPECT_TRUE(!fs::exists(dir_ / "netmail/1.msg") || MarkedSent(1));
  fs::remove(dir_ / "dyn");
  fs::create_directories(dir_ / "dyn");
  EXPECT_EQ(Korvane().exit_code, 0);
  int cut = 0;
  const int copies = CopiesInPackets("Tell me it went.", &cut);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(cut, 0);
  if (copies == 0) ++tally.lost;
  if (copies > 1) ++tally.duplicated;
}

TEST_F(KorvaneWriteErrors, BusyFlagThatCannotBeWrittenIsNoBusyNode) {
  Tally tally{"busy flag"};
  struct Case {
    const char* what;
    const char* env;
    const char* why;
  };
  const Case cases[] = {
      {"disk full", "LD_PRELOAD='" KV_FAULT_SHIM "' KV_FAULT_PATH='*/out/*.$$$' KV_FAULT_AFTER=0",
       kDiskFull},
      {"outbound without write permission",
       "LD_PRELOAD='" KV_FAULT_SHIM "' KV_FAULT_CREATE='*/out/*'", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshNode();
    Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Flag body.\r"));
    WriteFile(dir_ / "files/FLAG.ZIP", "zip");
    StoredMessage attach = Netmail("2:5020/1", "2:5030/1", kLocal | kFileAttach, "Attach body.\r");
    attach.subject = dir_ / "files/FLAG.ZIP";
    Message(2, attach);
    const ProgramRun run = Korvane(c.env);
    // The packet's flag and the attach's flag, each named with the reason.
    ExpectReported(run, dir_ / "out/139c0064.$$$", c.why, &tally);
    ExpectReported(run, dir_ / "out/13a60001.$$$", c.why, &tally);
    --tally.runs;  // one run, two reports
    EXPECT_EQ(run.output.find("is busy now"), std::string::npos) << run.output;
    EXPECT_FALSE(MarkedSent(1));
    EXPECT_FALSE(MarkedSent(2));
    for (const std::string& name : ListDir(dir_ / "out")) {
      EXPECT_EQ(name.find(".bsy"), std::string::npos) << name;
      EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;
    }
    ExpectEachOnce({"Flag body."}, &tally);
    EXPECT_TRUE(MarkedSent(2));
    EXPECT_EQ(ReadFile(dir_ / "out/13a60001.flo"), attach.subject + "\r\n");
  }
}

TEST_F(KorvaneWriteErrors, StagingOfARepackThatFails) {
  Tally tally{"repack staging"};
  for (int after : {0, 100}) {
    SCOPED_TRACE("after " + std::to_string(after) + " bytes");
    FreshNode();
    Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Repacked body.\r"));
    ASSERT_EQ(Korvane().exit_code, 0);
    const std::string packet = ReadFile(dir_ / "out/139c0064.cut");
    ASSERT_FALSE(packet.empty());
    // A changed route file repacks the outbound.
    WriteFile(dir_ / "route.cfg", "ROUTECRASH 2:5020/100 2:5030/*\r\nSENDNORMAL 2:5020/*\r\n; " +
                                      std::to_string(after) + "\r\n");
    const ProgramRun run = KorvaneWithFault("*/dyn/KVSTAGE*", after);
    ++tally.runs;
    if (run.exit_code == 0) ++tally.exited_zero;
    EXPECT_EQ(run.exit_code, 3) << run.output;
    EXPECT_NE(run.output.find("Error in " + (dir_ / "out/139c0064.cut")), std::string::npos)
        << run.output;
    // The staged file with the system's reason: "KVSTAGE.<pid>-1-1".
    const std::string head = "Can't write to " + (dir_ / "dyn/KVSTAGE.");
    for (const std::string& text : {run.output, ReadFile(dir_ / "korvane.log")}) {
      const size_t at = text.find(head);
      ASSERT_NE(at, std::string::npos) << text;
      const std::string line = text.substr(at, text.find_first_of("\a\r\n", at) - at);
      EXPECT_EQ(line.substr(line.find('-')), std::string("-1-1: ") + kDiskFull) << line;
    }
    EXPECT_EQ(ReadFile(dir_ / "out/139c0064.cut"), packet) << "the packet stays as it was";
    EXPECT_TRUE(ListDir(dir_ / "dyn").empty());
    ExpectEachOnce({"Repacked body."}, &tally);
  }
}

TEST_F(KorvaneWriteErrors, DamagedPacketMailIsAppendedToIsSalvaged) {
  Tally tally{"damaged packet"};
  FreshNode();
  Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Salvaged body.\r"));
  ASSERT_EQ(Korvane().exit_code, 0);
  // A message cut short behind the whole one, where the terminator was.
  std::string damaged = ReadFile(dir_ / "out/139c0064.cut");
  damaged.resize(damaged.size() - 2);
  const size_t whole = damaged.size();
  damaged += std::string("\x02\x00\x01\x00\x01\x00", 6);
  WriteFile(dir_ / "out/139c0064.cut", damaged);
  Message(2, Netmail("2:5020/1", "2:5030/1", kLocal, "New body.\r"));
  const ProgramRun run = Korvane();
  ++tally.runs;
  if (run.exit_code == 0) ++tally.exited_zero;
  EXPECT_EQ(run.exit_code, 3) << run.output;
  const std::string packet = dir_ / "out/139c0064.cut";
  EXPECT_NE(run.output.find("1 message salvaged from " + packet + "; " + packet +
                            ".bad keeps it whole, its damaged part 6 bytes from offset " +
                            std::to_string(whole) + "\a\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile(packet + ".bad"), damaged);
  ExpectEachOnce({"Salvaged body.", "New body."}, &tally);
}

TEST_F(KorvaneWriteErrors, EventFileThatCannotBeWritten) {
  Tally tally{"event file"};
  for (int after : {0, 4}) {
    FreshNode();
    const std::string before = ReadFile(dir_ / "KOREVENT.001");
    ASSERT_FALSE(before.empty());
    Message(1, Netmail("2:5020/1", "2:5030/1", kLocal, "Event body.\r"));
    const ProgramRun run = KorvaneWithFault("*/KOREVENT.001", after);
    EXPECT_NE(run.output.find("Can't write current event"), std::string::npos) << run.output;
    ExpectReported(run, dir_ / "KOREVENT.001", kDiskFull, &tally);
    // Rewritten in place: never emptied or cut.
    EXPECT_EQ(ReadFile(dir_ / "KOREVENT.001").size(), before.size());
    ExpectEachOnce({"Event body."}, &tally);
  }
}

}  // namespace
}  // namespace kv::e2e
