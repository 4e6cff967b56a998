// Concurrency soak: three korvane tasks (/T1 to /T3, each with its own home
// directory and netmail area), fexo SEND, POLL and CHAN on the same node and
// binkd sending from the one shared outbound to a second binkd, all started
// at once, round after round, with new netmail written between the rounds.
// Afterwards every message must sit in exactly one packet, delivered or still
// in the outbound; every packet and flow file must be sound, no busy flag or
// task semaphore may be left, and every program must have ended with a code
// that means success or "busy". KV_SOAK_SECONDS lengthens the run.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/fexo/fexo_run.h"
#include "tests/routing/e2e_support.h"
#include "tests/soak/binkd_peer.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kTasks = 3;
constexpr int kMessagesPerRound = 12;
constexpr int kMinRounds = 3;
constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kSent = 0x0008;
constexpr char kUs[] = "2:5020/1@fidonet";
constexpr char kHub[] = "2:5020/100@fidonet";

constexpr char kNodelist[] =
    ";A Soak nodelist\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",100,Hub,Earth,Hub_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,One,Earth,One_Sysop,-Unpublished-,300,CM\r\n"
    ",2,Two,Earth,Two_Sysop,-Unpublished-,300,CM\r\n"
    ",3,Three,Earth,Three_Sysop,-Unpublished-,300,CM\r\n";

int SoakSeconds() {
  const char* s = std::getenv("KV_SOAK_SECONDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 15;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Outbound packets are *.?ut; binkd delivers them as *.pkt.
bool IsPacketName(const std::string& name) {
  const std::string n = Lower(name);
  return n.size() > 4 && (EndsWith(n, ".pkt") || (n[n.size() - 4] == '.' && EndsWith(n, "ut")));
}

bool IsFlowName(const std::string& name) {
  const std::string n = Lower(name);
  return n.size() > 4 && n[n.size() - 4] == '.' && EndsWith(n, "lo");
}

// One job of a round: a shell command whose exit code lands in a file.
struct Job {
  std::string name;
  std::string command;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!binkd::Installed()) GTEST_SKIP() << "no binkd";
    // fexo's own configuration is the node's korvane.cfg (FexoNode).
    node_.Configure("USEBSY = Yes\r\n");
    const std::string nl = node_.dir.Mkdir("nodelist");
    node_.dir.Write("nodelist/NODELIST.123", kNodelist);
    node_.dir.Write("nodelist/Tamrel.cfg", "BASEDIR " + nl + "\r\nNODELIST NODELIST.123\r\n");
    const e2e::ProgramRun tamreld = e2e::RunProgram("tamreld", "", nl);
    ASSERT_EQ(tamreld.exit_code, 0) << tamreld.output;
    node_.dir.Write("route.cfg", "ROUTENORMAL 2:5020/100 2:*\r\n");
    for (int t = 1; t <= kTasks; ++t) WriteTaskHome(t);
    node_.dir.Mkdir("delivered");
    node_.dir.Mkdir("files");

    ASSERT_TRUE(server_.Start(node_.dir.Mkdir("remote"), kHub, std::string("node ") + kUs + " -\n"))
        << "binkd did not start";
    node_.dir.Write("binkd.cfg", binkd::Config(node_.dir.Root(), node_.dir / "out", kUs,
                                               std::string("node ") + kHub + " 127.0.0.1:" +
                                                   std::to_string(server_.port()) + " -\n",
                                               server_.port() + 1));
  }

  std::string Home(int task) const { return node_.dir / ("t" + std::to_string(task)); }
  std::string Area(int task) const { return node_.dir / ("a" + std::to_string(task)); }

  // A task of its own home (its semaphore and event file) on its own area,
  // sharing the outbound, nodelist index, route file and log.
  void WriteTaskHome(int task) {
    const std::string home = node_.dir.Mkdir("t" + std::to_string(task));
    node_.dir.Mkdir("t" + std::to_string(task) + "/dyn");
    node_.dir.Mkdir("a" + std::to_string(task));
    e2e::WriteFile(
        home + "/KORVANE.CFG",
        "[MAIN]\r\nADDRESS = 2:5020/1\r\nNETMAIL = FIDO," + Area(task) +
            "\r\nOUTBOUND = " + (node_.dir / "out") + "\r\nNODELIST = " + (node_.dir / "nodelist") +
            "\r\nDYNAMICPATH = " + home + "/dyn\r\nROUTE = " + (node_.dir / "route.cfg") +
            "\r\nLOGFILE = " + (node_.dir / "korvane.log") +
            "\r\nPRETTYPRINT = No\r\nPRETTYMAIL = No\r\nTASKNUMBER = " + std::to_string(task) +
            "\r\n");
  }

  // New netmail, each with a subject and MSGID of its own.
  void WriteMessages(int round) {
    for (int t = 1; t <= kTasks; ++t) {
      for (int i = 0; i < kMessagesPerRound; ++i) {
        e2e::StoredMessage m;
        m.subject =
            "soak a" + std::to_string(t) + " r" + std::to_string(round) + " m" + std::to_string(i);
        m.attributes = kLocal;
        m.orig_net = 5020;
        m.orig_node = 1;
        m.dest_net = 5030;
        m.dest_node = static_cast<uint16_t>(t);
        const std::string dest = "2:5030/" + std::to_string(t);
        char id[16];
        std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(subjects_.size() + 1));
        m.text = "\x01INTL " + dest + " 2:5020/1\r\x01MSGID: 2:5020/1 " + id + "\rSoak text of " +
                 m.subject + ".\r";
        e2e::WriteFile(Area(t) + "/" + std::to_string(++last_msg_[t]) + ".msg", e2e::MsgBytes(m));
        subjects_.insert(m.subject);
      }
    }
  }

  std::string Korvane(int task) const {
    return "KORVANE=" + Quote(Home(task) + "/") + " " + Quote(BinDir() + "/korvane") + " /T" +
           std::to_string(task);
  }

  std::string Fexo(const std::string& args) const {
    return "cd " + Quote(node_.dir / "work") + " && KORVANE=" + Quote(node_.dir.Root()) + " " +
           Quote(BinDir() + "/fexo") + " " + args;
  }

  // Starts every job at once (each after a small random delay, so that the
  // order differs from round to round) and waits for all; returns the exit
  // code of each.
  std::map<std::string, int> RunTogether(const std::vector<Job>& jobs) {
    const std::string logs = node_.dir.Mkdir("jobs");
    std::string script;
    for (const Job& j : jobs) {
      const std::string base = logs + "/" + j.name;
      fs::remove(base + ".rc");
      script += "( sleep 0." + std::to_string(random_() % 300 + 100) + "; " + j.command + " >>" +
                Quote(base + ".log") + " 2>&1 </dev/null; echo $? >" + Quote(base + ".rc") +
                " ) &\n";
    }
    script += "wait\n";
    node_.dir.Write("round.sh", script);
    std::system(("sh " + Quote(node_.dir / "round.sh")).c_str());
    std::map<std::string, int> codes;
    for (const Job& j : jobs) {
      const std::string rc = node_.dir.Read("jobs/" + j.name + ".rc");
      codes[j.name] = rc.empty() ? -1 : std::atoi(rc.c_str());
    }
    return codes;
  }

  // The last lines a job printed, for the message of a failed check.
  std::string JobTail(const std::string& name) {
    const std::string log = node_.dir.Read("jobs/" + name + ".log");
    return log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
  }

  // Waits until the server has ended every session our binkd ended and has
  // no file half received, then moves what it received aside.
  void CollectDelivered(int round) {
    const std::string inbound = node_.dir / "remote/in";
    binkd::WaitUntil([&] {
      const int calls = binkd::Count(node_.dir.Read("binkd.log"), "done (to " + std::string(kHub));
      if (server_.SessionsEnded(kUs) < calls) return false;
      for (const std::string& n : e2e::ListDir(inbound)) {
        if (EndsWith(Lower(n), ".hr") || EndsWith(Lower(n), ".dt")) return false;
      }
      return true;
    });
    for (const std::string& n : e2e::ListDir(inbound)) {
      fs::rename(inbound + "/" + n, node_.dir / ("delivered/r" + std::to_string(round) + "_" + n));
    }
  }

  void RunRound(int round) {
    WriteMessages(round);
    const std::string attach = node_.dir.Write("files/att" + std::to_string(round) + ".txt",
                                               "attach of round " + std::to_string(round) + "\n");
    attaches_.push_back(fs::path(attach).filename().string());
    std::vector<Job> jobs;
    for (int t = 1; t <= kTasks; ++t) jobs.push_back({"korvane" + std::to_string(t), Korvane(t)});
    jobs.push_back({"send", Fexo("send +" + Quote(attach) + " 5020/100")});
    jobs.push_back({"poll", Fexo("poll 5020/100")});
    jobs.push_back({"chan", Fexo(round % 2 ? "chan -f -c 5020/100" : "chan -c -f 5020/100")});
    jobs.push_back({"binkd", "setsid -w timeout 60 binkd -p -P " + std::string(kHub) + " " +
                                 Quote(node_.dir / "binkd.cfg")});
    for (const auto& [name, code] : RunTogether(jobs)) {
      ++runs_;
      if (code == 2 || (code > 100 && code < 110)) ++busy_;
      if (name.rfind("korvane", 0) == 0) {
        EXPECT_TRUE(code == 0 || code == 2) << name << " round " << round << " code " << code
                                            << "\n" << JobTail(name);
      } else if (name == "binkd") {
        EXPECT_EQ(code, 0) << "binkd round " << round;
      } else if (name == "chan" && code == 10) {
        // A packet of the other flavour that a korvane task made meanwhile
        // is never merged into: CHAN says so and fails.
        const std::string log = node_.dir.Read("jobs/chan.log");
        const size_t last = log.rfind("Can't rename ");
        EXPECT_TRUE(last != std::string::npos && log.find(" exists\n", last) != std::string::npos &&
                    log.find('\n', last) == log.size() - 1)
            << "chan round " << round << ": "
            << log.substr(log.size() > 300 ? log.size() - 300 : 0);
      } else {
        // fexo reports a busy node with 100 + the count of busy nodes, and
        // skips it; a node whose flag a korvane task is taking at that
        // moment counts as busy too.
        EXPECT_TRUE(code == 0 || code == 101) << name << " round " << round << " code " << code;
      }
      if (name == "send") attach_queued_.push_back(code == 0);
    }
    CollectDelivered(round);
  }

  // Counts the subjects in the packets under `dir` (not recursing into
  // dirs); a packet that does not parse, or a body not its message's, fails.
  void CountPackets(const std::string& dir, std::map<std::string, int>* seen) {
    for (const std::string& n : e2e::ListDir(dir)) {
      if (!IsPacketName(n)) continue;
      ++packets_;
      const e2e::Packet p = e2e::ParsePacket(e2e::ReadFile(dir + "/" + n));
      EXPECT_TRUE(p.ok) << dir << "/" << n << ": " << p.error;
      for (const e2e::PackedMessage& m : p.messages) {
        ++(*seen)[m.subject];
        EXPECT_NE(m.text.find("Soak text of " + m.subject + ".\r"), std::string::npos)
            << n << ": " << m.subject;
      }
    }
  }

  // Flow file lines must be whole absolute paths with at most one prefix.
  std::vector<std::string> FlowLines() {
    std::vector<std::string> lines;
    for (const std::string& n : e2e::ListDir(node_.dir / "out")) {
      if (!IsFlowName(n)) continue;
      const std::string text = e2e::ReadFile(node_.dir / ("out/" + n));
      EXPECT_EQ(text.find('\0'), std::string::npos) << n;
      EXPECT_TRUE(text.empty() || EndsWith(text, "\n")) << n << " ends inside a line";
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string path =
            line[0] == '^' || line[0] == '#' || line[0] == '~' ? line.substr(1) : line;
        EXPECT_TRUE(!path.empty() && path[0] == '/') << n << ": " << line;
        lines.push_back(path);
      }
    }
    return lines;
  }

  // KV_KEEP_SCRATCH keeps a copy of a failed run's node for a post-mortem.
  void TearDown() override {
    server_.Stop();
    if (HasFailure() && std::getenv("KV_KEEP_SCRATCH") != nullptr) {
      const std::string keep = node_.dir.Root() + ".kept";
      fs::copy(node_.dir.Root(), keep, fs::copy_options::recursive);
      std::printf("kept in %s\n", keep.c_str());
    }
  }

  FexoNode node_;
  binkd::Server server_;
  std::mt19937 random_{std::random_device{}()};
  std::map<int, int> last_msg_;
  std::set<std::string> subjects_;
  std::vector<std::string> attaches_;
  std::vector<bool> attach_queued_;  // false where fexo skipped the node
  int runs_ = 0, busy_ = 0, packets_ = 0;
};

TEST_F(Soak, ConcurrentTasksFexoAndBinkdLoseAndDuplicateNothing) {
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  while (rounds < kMinRounds ||
         std::chrono::steady_clock::now() - start < std::chrono::seconds(SoakSeconds())) {
    RunRound(++rounds);
    if (HasFatalFailure()) return;
  }
  // Alone, every task packs what a busy node kept back.
  for (int t = 1; t <= kTasks; ++t) {
    const e2e::ProgramRun run = e2e::RunProgram("korvane", "/T" + std::to_string(t), Home(t),
                                                "KORVANE=" + Quote(Home(t) + "/"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
  CollectDelivered(rounds + 1);

  std::map<std::string, int> seen;
  CountPackets(node_.dir / "delivered", &seen);
  const int delivered = static_cast<int>(seen.size());
  CountPackets(node_.dir / "out", &seen);
  for (const std::string& s : subjects_) EXPECT_EQ(seen[s], 1) << s;
  for (const auto& [subject, count] : seen) EXPECT_EQ(subjects_.count(subject), 1u) << subject;

  for (int t = 1; t <= kTasks; ++t) {
    for (const std::string& n : e2e::ListDir(Area(t))) {
      if (!EndsWith(Lower(n), ".msg")) continue;
      EXPECT_EQ(e2e::MsgAttributes(Area(t) + "/" + n) & kSent, kSent) << Area(t) << "/" << n;
    }
    for (const std::string& n : e2e::ListDir(Home(t))) {
      EXPECT_NE(Lower(n).rfind("korstart", 0), 0u) << Home(t) << "/" << n;
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(node_.dir / "out")) {
    const std::string n = Lower(e.path().filename().string());
    EXPECT_FALSE(EndsWith(n, ".bsy") || EndsWith(n, ".$$$")) << e.path();
  }

  // The tasks shared one log: every run's first and last line is there.
  const std::string log = node_.dir.Read("korvane.log");
  for (int t = 1; t <= kTasks; ++t) {
    EXPECT_EQ(binkd::Count(log, "begin, Korvane/DOS 0.46/beta [task " + std::to_string(t) + ","),
              rounds + 1)
        << "task " << t;
  }
  EXPECT_EQ(binkd::Count(log, " end\r\n"), kTasks * (rounds + 1));
  // Nothing is killed here, so no flag is ever left dead: one found dead
  // was taken from a live holder, and the node had two.
  EXPECT_EQ(binkd::Count(log, "Removed stale busy flag"), 0);
  for (const char* job : {"send", "poll", "chan"}) {
    EXPECT_EQ(binkd::Count(node_.dir.Read(std::string("jobs/") + job + ".log"), "Removed stale busy flag"), 0)
        << job;
  }

  // Each attach went exactly once, or still waits in a flow file.
  const std::vector<std::string> queued = FlowLines();
  for (size_t i = 0; i < attaches_.size(); ++i) {
    const std::string& a = attaches_[i];
    int copies = 0;
    for (const std::string& n : e2e::ListDir(node_.dir / "delivered"))
      copies += EndsWith(n, "_" + a);
    int waiting = 0;
    for (const std::string& q : queued) waiting += EndsWith(q, "/" + a);
    EXPECT_EQ(copies + waiting, attach_queued_[i] ? 1 : 0) << a;
    EXPECT_EQ(node_.dir.Exists("files/" + a), copies == 0) << a << ": \"^\" deletes once sent";
  }

  std::printf(
      "soak: %d rounds, %zu messages (%d delivered), %d packets, %d runs, %d busy\n", rounds,
      subjects_.size(), delivered, packets_, runs_, busy_);
}

}  // namespace
}  // namespace kv
