// The router run again and again on one node, as a mailer's events would
// start it: polls and the outbound cleanup happen once per event, an edited
// route file moves packed mail to its new route in the same run, Direct
// and damaged packets stay where they are, and mail for a busy node waits
// in the dynamic base for the next run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The low byte goes first whatever the host's byte order, so 5020 (0x139C) is stored as 9C 13. The
// message and packet builders below all store their numbers through this.
void Word(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

// A *.MSG message from orig_net/orig_node of zone 2 to `to_node` of net
// 5030 with the given attribute word.
std::string MsgFileFrom(uint16_t orig_net, uint16_t orig_node, uint16_t to_node, uint16_t attribute,
                        const std::string& text) {
  // The text fields have fixed widths, each padded with zeros: 11 + 25 = 36 bytes for the sender,
  // 5 + 31 = 36 for the recipient, 5 + 67 = 72 for the subject and 19 + 1 = 20 for the date, 164
  // in all. The words and the gap after them bring the header to 190 bytes. A name of another
  // length needs its padding changed too, or every later field shifts.
  std::string h = std::string("Ivan Petrov").append(25, '\0') +
                  std::string("Sysop").append(31, '\0') + std::string("Hello").append(67, '\0') +
                  std::string("05 Mar 24  14:07:09", 19) + '\0';
  Word(&h, 0);          // times read
  Word(&h, to_node);    // destNode
  Word(&h, orig_node);  // origNode
  Word(&h, 0);          // cost
  Word(&h, orig_net);   // origNet
  Word(&h, 5030);       // destNet
  h.append(8, '\0');    // dates
  Word(&h, 0);          // reply
  Word(&h, attribute);
  Word(&h, 0);
  // The header words hold only net and node, so the zone of both addresses is given by the INTL
  // line alone. The closing zero byte ends the text, so callers pass the text without it.
  return h + "\x01INTL 2:5030/" + std::to_string(to_node) + " 2:" + std::to_string(orig_net) + "/" +
         std::to_string(orig_node) + "\r" + text + '\0';
}

// A *.MSG message from 2:5020/1041 to `to_node` of net 5030, Private and Local.
std::string MsgFile(uint16_t to_node, const std::string& text) {
  return MsgFileFrom(5020, 1041, to_node, 0x0101, text);
}

// A packed message from 2:5020/1041 to 2:5030/1.
std::string Packed(const std::string& subject, const std::string& text) {
  // Unlike the *.MSG form, a packed message has a short run of seven words, both nodes before both
  // nets, and then strings that end at their zero byte instead of filling a fixed width. The
  // recipient comes before the sender here, the reverse of the *.MSG order.
  std::string m;
  Word(&m, 2);
  Word(&m, 1041);
  Word(&m, 1);
  Word(&m, 5020);
  Word(&m, 5030);
  Word(&m, 0x0001);
  Word(&m, 0);
  m += std::string("05 Mar 24  14:07:09", 19) + '\0';
  m += std::string("Sysop") + '\0' + "Ivan Petrov" + '\0' + subject + '\0';
  m += "\x01INTL 2:5030/1 2:5020/1041\r" + text + '\0';
  return m;
}

// With `terminated` false the two zero bytes that close a packet are left off, which makes it look
// cut short.
std::string Packet(const std::string& messages, bool terminated = true) {
  std::string header;
  Word(&header, 1041);
  Word(&header, 100);
  header.append(14, '\0');
  Word(&header, 0);
  Word(&header, 2);  // packet type
  Word(&header, 5020);
  Word(&header, 5020);
  // Pads the header to 58 bytes, so the first message starts at offset 58. The salvage test
  // computes its expected offsets from that number.
  header.resize(58, '\0');
  return header + messages + (terminated ? std::string(2, '\0') : "");
}

// Each test gets a node directory of its own, and everything in it survives from one Korvane()
// call to the next. That carried-over state, such as the event file, the packets and the dynamic
// base, is what the tests examine, so the order of runs and edits inside a test matters.
class KorvaneStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs going on at the same time apart. The closing slash is needed
    // because file names are simply appended to home_.
    home_ = ::testing::TempDir() + "kv_state_e2e_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(home_);
    fs::create_directories(home_ + "netmail");
    fs::create_directories(home_ + "out");
    // The text ends inside the [MAIN] section with a complete line, so a test can add keywords by
    // appending to config_ and writing the file again.
    config_ = "[MAIN]\r\nADDRESS = 2:5020/1041\r\nNETMAIL = FIDO, " + home_ +
              "netmail\r\nOUTBOUND = " + home_ + "out\r\nDYNAMICPATH = " + home_ +
              "dyn\r\nROUTE = route.txt\r\nLOGFILE = " + home_ +
              "kv.log\r\nSUPPRESSNODELISTWARNING = Yes\r\n";
    Write("KORVANE.CFG", config_);
    Write("route.txt", "ROUTECRASH 2:5020/100 2:5030/*\r\n");
  }
  // The directory goes away after a failed test too, which is why the assertions print console_.
  void TearDown() override { fs::remove_all(home_); }

  void Write(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(home_ + name).parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before any program is started to read it.
    std::ofstream(home_ + name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string Read(const std::string& name) {
    // A file that can't be opened reads as an empty string, the same as an empty file. Tests that
    // care about the difference ask Exists() first.
    std::ifstream f(home_ + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) { return fs::exists(home_ + name); }
  int Messages(const std::string& dir) {
    int n = 0;
    // SetUp does not create the dynamic base, so a missing directory counts as no messages.
    if (!fs::exists(home_ + dir)) return 0;
    for (const auto& e : fs::directory_iterator(home_ + dir)) {
      n += e.path().extension() == ".MSG" || e.path().extension() == ".msg";
    }
    return n;
  }

  // Runs korvane with KORVANE = home; stores its console output.
  int Korvane(const std::string& args = "") {
    // The shell changes to / before it starts the program, so KV_BIN has to hold an absolute path.
    const char* bin = std::getenv("KV_BIN");
    // The exit code travels through rc.txt because std::system returns the status of the whole
    // shell line, whose last command is the echo. A result of -1 therefore means the shell line
    // failed, not korvane. Neither home_ nor args is quoted, so a space in home_ would break the
    // command.
    std::string cmd = "cd / && KORVANE=" + home_ + " " + (bin ? bin : ".") + "/korvane " + args +
                      " >" + home_ + "console.txt 2>&1; echo $? >" + home_ + "rc.txt";
    if (std::system(cmd.c_str()) != 0) return -1;
    console_ = Read("console.txt");
    return std::atoi(Read("rc.txt").c_str());
  }

  std::string home_;
  std::string config_;
  std::string console_;
};

TEST_F(KorvaneStateTest, PollsAndCleanupOncePerEvent) {
  Write("KORVANE.CFG", config_ + "KILLEMPTYOUTBOUNDS = Yes\r\n");
  Write("route.txt", "SCHED A\r\nPOLLHOLD 2:5020/100\r\nSCHED B\r\nPOLLCRASH 2:5020/200\r\n");
  // An empty outbound beside the main one, there for the cleanup to find.
  fs::create_directories(home_ + "out.003");

  ASSERT_EQ(Korvane("/EA"), 0);
  EXPECT_NE(console_.find("Current event is A\n"), std::string::npos) << console_;
  EXPECT_NE(console_.find("Polling Hold 2:5020/100 ...\n"), std::string::npos) << console_;
  // The name is net and node in hex: 5020 is 139c and 100 is 0064. A Hold poll leaves an .hlo
  // file, and the Crash poll further down leaves a .clo.
  EXPECT_TRUE(Exists("out/139c0064.hlo"));
  EXPECT_FALSE(Exists("out.003"));
  EXPECT_NE(console_.find("Killed " + home_ + "out.003/"), std::string::npos) << console_;
  std::string record = Read("KOREVENT.001");
  ASSERT_EQ(record.size(), 58u);
  // Six bytes: 0x01, "DOS", a length of 1 and the event name "A". The literal is split because D
  // and A are hex digits: "\x01A" in one piece would be read as the single byte 0x1A.
  EXPECT_EQ(record.substr(0, 6), std::string("\x01"
                                             "DOS\x01"
                                             "A"));

  // The traces of the first run are reset by hand, so a second poll or cleanup would show up as a
  // changed directory and not only in the console text.
  fs::remove(home_ + "out/139c0064.hlo");
  fs::create_directories(home_ + "out.003");
  ASSERT_EQ(Korvane("/EA"), 0);  // the same event: nothing again
  EXPECT_EQ(console_.find("Polling"), std::string::npos) << console_;
  EXPECT_EQ(console_.find("Searching for empty outbounds"), std::string::npos) << console_;
  EXPECT_FALSE(Exists("out/139c0064.hlo"));
  EXPECT_TRUE(Exists("out.003"));

  ASSERT_EQ(Korvane("/EB"), 0);  // the event changed
  EXPECT_NE(console_.find("Polling Crash 2:5020/200 ...\n"), std::string::npos) << console_;
  EXPECT_TRUE(Exists("out/139c00c8.clo"));
  EXPECT_FALSE(Exists("out/139c0064.hlo"));
  EXPECT_FALSE(Exists("out.003"));

  // An unknown event name is reported but is not an error: the run goes on with no current event
  // and still exits with 0.
  ASSERT_EQ(Korvane("/ENOPE"), 0);
  EXPECT_NE(console_.find("Event NOPE not found\nCurrent event is (none)\n"), std::string::npos)
      << console_;
}

TEST_F(KorvaneStateTest, EditedRouteFileRepacksToTheNewRouteInTheSameRun) {
  Write("netmail/1.MSG", MsgFile(1, "First\r"));
  ASSERT_EQ(Korvane(), 0);
  ASSERT_TRUE(Exists("out/139c0064.cut")) << console_;
  // Kept to compare byte for byte, so that even a packet rewritten with the same message in it
  // would be noticed if any byte differed.
  const std::string packed = Read("out/139c0064.cut");

  ASSERT_EQ(Korvane(), 0);  // nothing changed: nothing repacked
  EXPECT_EQ(console_.find("Repacking"), std::string::npos) << console_;
  EXPECT_EQ(Read("out/139c0064.cut"), packed);

  // Changing 100 to 200 alone would leave the file the same length. The added comment line makes
  // the edit show in its size as well.
  Write("route.txt", "ROUTECRASH 2:5020/200 2:5030/*\r\n;  moved\r\n");
  ASSERT_EQ(Korvane(), 0);
  EXPECT_NE(console_.find("Route file was changed\n\nRepacking messages...\nUnpacking " + home_ +
                          "out/139c0064.cut\n"),
            std::string::npos)
      << console_;
  EXPECT_FALSE(Exists("out/139c0064.cut"));
  ASSERT_TRUE(Exists("out/139c00c8.cut")) << console_;
  std::string moved = Read("out/139c00c8.cut");
  EXPECT_NE(moved.find("First\r"), std::string::npos);
  EXPECT_EQ(moved.find("Unpacked from"), std::string::npos);  // the kludge is dropped
  // Nothing may be left behind in the dynamic base once the mail is in its new packet.
  EXPECT_EQ(Messages("dyn"), 0);
  EXPECT_NE(Read("kv.log").find("Route file (" + home_ + "route.txt) was changed"),
            std::string::npos);
}

TEST_F(KorvaneStateTest, RepackedMailIsNotAnsweredAgainAndKeepsNoInternalKludge) {
  // Transit mail from 2:5030/2 that asks for an audit receipt (0x4000).
  Write("netmail/1.MSG", MsgFileFrom(5030, 2, 1, 0x4020, "Tell me\r"));
  // The attribute word 0x4020 is the receipt request 0x4000 plus 0x0020, in transit.
  ASSERT_EQ(Korvane(), 0);
  EXPECT_NE(console_.find("Audit requested"), std::string::npos) << console_;
  ASSERT_TRUE(Exists("out/139c0064.cut")) << console_;
  EXPECT_EQ(Messages("dyn"), 0);

  // Both the message and its receipt move to the new route, and nothing
  // answers the message a second time.
  Write("route.txt", "ROUTECRASH 2:5020/200 2:5030/*\r\n; moved\r\n");
  ASSERT_EQ(Korvane(), 0);
  EXPECT_NE(console_.find("Repacking messages..."), std::string::npos) << console_;
  EXPECT_EQ(console_.find("Audit requested"), std::string::npos) << console_;
  EXPECT_EQ(console_.find("Generating a message"), std::string::npos) << console_;
  const std::string moved = Read("out/139c00c8.cut");
  EXPECT_NE(moved.find("Tell me\r"), std::string::npos) << console_;
  size_t receipts = 0;
  // The search resumes one byte after each hit, and the condition stops the loop on npos before
  // ++at could wrap it to 0.
  for (size_t at = 0; (at = moved.find("Audit request receipt", at)) != std::string::npos; ++at) {
    ++receipts;
  }
  EXPECT_EQ(receipts, 1u);
  EXPECT_EQ(moved.find("Unpacked from"), std::string::npos);
  EXPECT_EQ(Messages("dyn"), 0);
}

TEST_F(KorvaneStateTest, DirectPacketsStayAndDamagedOnesAreSalvaged) {
  ASSERT_EQ(Korvane(), 0);  // a first run leaves the event file
  Write("out/139c0064.dut", Packet(Packed("Direct", "Straight\r")));
  std::string damaged = Packed("Broken", "no end");
  // Removes the zero byte that ends the text, so this message never finishes.
  damaged.pop_back();
  const std::string kept = Packed("Kept", "Before the damage\r");
  // The packet must be unterminated as well: its two closing zero bytes would otherwise serve as
  // the end of the broken text. 012c is node 300.
  Write("out/139c012c.hut", Packet(kept + damaged, false));
  const std::string before = Read("out/139c012c.hut");
  // Copies of a text in the packets of the outbound (a set-aside file is
  // none: no mailer sends it).
  auto copies = [this](const std::string& text) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(home_ + "out")) {
      const std::string ext = e.path().extension().string();
      // Accepts extensions such as .cut, .dut and .hut. The file 139c012c.hut.bad has the
      // extension .bad and is passed over. The size test comes first because substr(2) throws on
      // an empty extension.
      if (ext.size() != 4 || ext.substr(2) != "ut") continue;
      const std::string bytes = Read("out/" + e.path().filename().string());
      for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
        ++n;
      }
    }
    return n;
  };
  // Exit code 3 goes with the damaged packet; the same command further down returns 0 once that
  // packet has been set aside.
  ASSERT_EQ(Korvane("/R"), 3) << console_;
  EXPECT_TRUE(Exists("out/139c0064.dut"));
  EXPECT_EQ(console_.find("139c0064.dut"), std::string::npos) << console_;
  // The damaged packet is kept whole beside its name; its message that
  // reads whole before the damage is salvaged and packed again, once.
  EXPECT_FALSE(Exists("out/139c012c.hut"));
  EXPECT_EQ(Read("out/139c012c.hut.bad"), before);
  EXPECT_NE(console_.find("Damaged packet " + home_ + "out/139c012c.hut set aside as " + home_ +
                          "out/139c012c.hut.bad\a\n"),
            std::string::npos)
      << console_;
  // What remains after the header and the whole message is exactly the broken one. Here kept is
  // 103 bytes and damaged 92, so the console must say 92 bytes from offset 58 + 103 = 161.
  const int64_t rest = static_cast<int64_t>(before.size() - 58 - kept.size());
  EXPECT_NE(console_.find("1 message salvaged from " + home_ + "out/139c012c.hut; " + home_ +
                          "out/139c012c.hut.bad keeps it whole, its damaged part " +
                          std::to_string(rest) + " bytes from offset " +
                          std::to_string(58 + kept.size()) + "\a\n"),
            std::string::npos)
      << console_;
  EXPECT_EQ(copies("Before the damage"), 1) << console_;
  EXPECT_EQ(copies("no end"), 0);
  EXPECT_EQ(Messages("dyn"), 0);

  ASSERT_EQ(Korvane("/R"), 0);
  EXPECT_EQ(console_.find("139c012c"), std::string::npos) << "reported once: " << console_;
  EXPECT_EQ(Read("out/139c012c.hut.bad"), before);
  EXPECT_EQ(copies("Before the damage"), 1) << console_;
}

TEST_F(KorvaneStateTest, BusyNodesKeepTheirPacketsAndDynamicMailWaitsForTheNextRun) {
  // This run records the first route file, so the edit that follows counts as a change.
  ASSERT_EQ(Korvane(), 0);
  Write("route.txt", "ROUTECRASH 2:5020/200 2:5030/*\r\n; moved\r\n");
  Write("out/139c0064.cut", Packet(Packed("Moving", "To the new hop\r")));
  Write("out/139c012c.cut", Packet(Packed("Staying", "Busy node\r")));
  Write("out/139c012c.bsy", "7\r\n");  // another program holds 2:5020/300
  Write("out/139c00c8.bsy", "7\r\n");  // and the new next hop
  // The packet for 2:5020/100 is not locked and is emptied, but its message now belongs to
  // 2:5020/200, which is busy, so it ends up in the dynamic base. The packet for the locked
  // 2:5020/300 is not touched. Exit code 2 goes with the busy nodes.
  EXPECT_EQ(Korvane(), 2);
  EXPECT_NE(console_.find("2:5020/300 is busy now\n"), std::string::npos) << console_;
  EXPECT_NE(console_.find("2:5020/200 is busy now\n"), std::string::npos) << console_;
  EXPECT_TRUE(Exists("out/139c012c.cut"));
  EXPECT_FALSE(Exists("out/139c0064.cut"));
  EXPECT_FALSE(Exists("out/139c00c8.cut"));
  EXPECT_EQ(Messages("dyn"), 1);
  // Byte 49 of the event file is 1 while mail waits in the dynamic base and 0 again after the run
  // that packs it.
  EXPECT_EQ(Read("KOREVENT.001")[49], 1);

  fs::remove(home_ + "out/139c00c8.bsy");
  // Only the lock of 2:5020/200 is gone; 2:5020/300 is still held. The run ends with 0 all the
  // same, since the route file has not changed again and no repacking is tried.
  ASSERT_EQ(Korvane(), 0);
  EXPECT_NE(console_.find("\nScanning dynamic mail ...\n"), std::string::npos) << console_;
  EXPECT_EQ(console_.find("Repacking"), std::string::npos) << console_;
  ASSERT_TRUE(Exists("out/139c00c8.cut"));
  EXPECT_NE(Read("out/139c00c8.cut").find("To the new hop\r"), std::string::npos);
  EXPECT_EQ(Messages("dyn"), 0);
  EXPECT_EQ(Read("KOREVENT.001")[49], 0);
}

TEST_F(KorvaneStateTest, NodeQueryWithoutIndexTouchesNoState) {
  // The shell takes # as a comment only at the start of a word, so it reaches korvane intact after
  // the slash.
  ASSERT_EQ(Korvane("/#2:5030/7"), 0);
  // PRETTYPRINT is on by default: the prefix is three 0x10 bytes.
  EXPECT_NE(console_.find("\x10\x10\x10 2:5030/7 :  Region 2:0, Hub 2:5030/0\n"), std::string::npos)
      << console_;
  // Later lines are indented to the column where "Region" starts: 3 prefix bytes, a space, the 8
  // characters of 2:5030/7 and " :  " make 16.
  EXPECT_NE(console_.find(std::string(16, ' ') + "Node is UNLISTED\n\n"
                                                 "2:5030/7 routed with CRASH via 2:5020/100\n"),
            std::string::npos)
      << console_;
  EXPECT_FALSE(Exists("KOREVENT.001"));
  EXPECT_EQ(console_.find("Current event"), std::string::npos);
}

TEST_F(KorvaneStateTest, NodeQueryReadsTheIndexThatTamreldCompiled) {
  Write("NODELIST.123",
        ";A Test nodelist\r\n"
        "Zone,2,Europe,Somewhere,Zone_Sysop,7-000,9600,CM\r\n"
        "Region,50,Russia,Moscow,Reg_Sysop,7-095-0,9600,CM\r\n"
        "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-095-1,9600,CM\r\n"
        ",5,Five_Star,Moscow,Ivan_Petrov,7-095-5,9600,V32B,XA\r\n"
        "Down,6,Six,Moscow,Sysop,-Unpublished-,300,XA\r\n"
        "Hub,10,The_Hub,Moscow,Hub_Sysop,7-095-10,9600,CM\r\n"
        ",12,Twelve,Moscow,Sysop,7-095-12,300,XA,U,TAE\r\n");
  // The configured name differs from the file on disk in case and in extension, .999 against .123.
  // The node details expected below can appear only if tamreld finds the list anyway.
  Write("TAMREL.CFG", "BASEDIR " + home_ + "\r\nNODELIST nodelist.999\r\n");
  const char* bin = std::getenv("KV_BIN");
  ASSERT_EQ(
      std::system(("cd " + home_ + " && " + (bin ? bin : ".") + "/tamreld >/dev/null").c_str()), 0);
  // TZ = UTC0 makes the work time independent of the host's zone, and PRETTYPRINT = No turns the
  // prefix into ">>>".
  Write("KORVANE.CFG", config_ + "NODELIST = " + home_ + "\r\nPRETTYPRINT = No\r\nTZ = UTC0\r\n");
  // The # stands for the hub of the addressed node, so the next hop depends on the nodelist: node
  // 12 follows the Hub,10 line and goes via 2:5020/10, while node 6 stands before any hub and goes
  // via the host, 2:5020/0.
  Write("route.txt", "ROUTECRASH # 2:5020/*\r\n");

  ASSERT_EQ(Korvane("/#2:5020/12"), 0);
  // One more than in the test above, because 2:5020/12 is 9 characters long. In the flags, TAE
  // gives the hours from A, 00:00, to E, 04:00, in UTC.
  const std::string indent(17, ' ');
  EXPECT_NE(console_.find(">>> 2:5020/12 :  Region 2:50, Hub 2:5020/10\n" + indent +
                          "Twelve, Moscow\n" + indent + "Sysop\n" + indent + "7-095-12\n" + indent +
                          "300,XA,U,TAE\n" + indent +
                          "Work time is 00:00-04:00 UTC\n\n"
                          "2:5020/12 routed with CRASH via 2:5020/10\n"),
            std::string::npos)
      << console_;
  // A node marked Down is still looked up and routed; only the status line is added.
  ASSERT_EQ(Korvane("/#2:5020/6"), 0);
  EXPECT_NE(console_.find(std::string(16, ' ') + "300,XA\n" + std::string(16, ' ') +
                          "Node is DOWN\n\n2:5020/6 routed with CRASH via 2:5020/0\n"),
            std::string::npos)
      << console_;
  // The node's own address is missing from the list, yet its region and hub are still worked out
  // from net 5020.
  ASSERT_EQ(Korvane("/#"), 0);  // the main address: no route line
  EXPECT_NE(console_.find(">>> 2:5020/1041 :  Region 2:50, Hub 2:5020/0\n" + std::string(19, ' ') +
                          "Node is UNLISTED\n\nDone."),
            std::string::npos)
      << console_;
}

}  // namespace
