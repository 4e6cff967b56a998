// The crash-state checker on the real programs: each phase records one run
// with the recorder preloaded, then, for each crash point (a prefix of the
// trace) and each of its data-loss variants, writes the state a power cut
// could leave there, runs the recovery run (korvane again; for fexo the
// command itself or a poll of the node) and checks that no mail was lost,
// doubled or torn and nothing blocks the node. The short form tries six
// crash points per phase; KV_CRASH_LONG=1 tries every prefix. Each phase
// prints its table row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/crash_state.h"
#include "tests/crash/flow_check.h"
#include "tests/faults/conservation.h"
#include "tests/faults/test_node.h"

namespace kv::crash {
namespace {

namespace fs = std::filesystem;
using faults::MessageSet;

enum class Phase { kMsgRouting, kJamRouting, kRepack, kSend, kFreq, kChan, kRest };

struct PhaseRun {
  Phase phase;
  const char* name;
  const char* program;
  const char* args;      // of the recorded run; {root} stands for the node directory
  const char* recovery;  // the arguments of the recovery run
};

const PhaseRun kPhases[] = {
    {Phase::kMsgRouting, "routing *.MSG", "korvane", "", ""},
    {Phase::kJamRouting, "routing JAM", "korvane", "", ""},
    {Phase::kRepack, "repack", "korvane", "", ""},
    {Phase::kSend, "fexo SEND", "fexo", "send '{root}files/*.zip' 2:5020/1041", "poll 2:5020/1041"},
    {Phase::kFreq, "fexo FREQ", "fexo", "freq a.lst b.lst '!secret' c.lst 2:5020/1041",
     "poll 2:5020/1041"},
    {Phase::kChan, "fexo CHAN", "fexo", "change 2:5020/1041 -h -c", "change 2:5020/1041 -h -c"},
    {Phase::kRest, "fexo REST", "fexo", "rest", "rest"},
};

const PhaseRun& RunOf(Phase p) {
  for (const PhaseRun& s : kPhases) {
    if (s.phase == p) return s;
  }
  return kPhases[0];
}

bool IsRouter(Phase p) {
  return p == Phase::kMsgRouting || p == Phase::kJamRouting || p == Phase::kRepack;
}

// 20 messages to 3 next hops, every third Kill/Sent; message 21 is already
// in the crash packet of the first hop.
const MessageSet kMessages{20, 3, 3};
constexpr int kAllMessages = 21;

bool LongForm() {
  const char* v = std::getenv("KV_CRASH_LONG");
  return v != nullptr && std::string(v) == "1";
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// What one crash state came to after the recovery run.
struct Outcome {
  int lost = 0, duplicated = 0, torn = 0, blocked = 0, stranded = 0;
  std::vector<std::string> notes;
  bool Bad() const { return lost + duplicated + torn + blocked + stranded > 0; }
};

struct Table {
  size_t ops = 0, points = 0, states = 0;
  int lost = 0, duplicated = 0, torn = 0, blocked = 0, stranded = 0;
  int kills = 0, bad_kills = 0;  // the states with every write kept, as a kill leaves them
  std::vector<std::string> examples;

  void Add(const Outcome& o, bool kill, const std::string& where) {
    ++states;
    kills += kill;
    bad_kills += kill && o.Bad();
    lost += o.lost > 0;
    duplicated += o.duplicated > 0;
    torn += o.torn > 0;
    blocked += o.blocked > 0;
    stranded += o.stranded > 0;
    // The first state of each kind of fault, and the first bad kill state.
    const bool first = (o.lost > 0 && lost == 1) || (o.duplicated > 0 && duplicated == 1) ||
                       (o.torn > 0 && torn == 1) || (o.blocked > 0 && blocked == 1) ||
                       (o.stranded > 0 && stranded == 1) || (kill && o.Bad() && bad_kills == 1);
    if (first) {
      std::string text = where;
      for (const std::string& n : o.notes) text += "\n    " + n;
      examples.push_back(text);
    }
  }
  int Bad() const { return lost + duplicated + torn + blocked + stranded; }
};

class CrashChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = ::testing::TempDir() + "kv_crash_" + std::to_string(std::random_device{}()) + "/";
    root_ = base_ + "node/";
    fs::remove_all(base_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Builds the node a phase starts from; a repack first routes the mail
  // once, unrecorded, then changes the route file.
  void MakeNode(Phase p) {
    if (!IsRouter(p)) return MakeFexoNode(p);
    ASSERT_TRUE(faults::MakeNode(root_, p == Phase::kJamRouting, kMessages));
    faults::WriteFile(root_ + "out/139c0064.cut", faults::PacketWith(100, 21, 21, kMessages));
    if (p == Phase::kRepack) {
      ASSERT_EQ(Run("korvane", "", ""), 0) << "the first routing";
      faults::ChangeRoute(root_);
    }
  }

  void MakeFexoNode(Phase p) {
    faults::WriteFile(root_ + "KORVANE.CFG",
                      "[MAIN]\r\nADDRESS = 2:5020/1\r\nOUTBOUND = " + root_ +
                          "out\r\nINBOUND = " + root_ +
                          "in\r\nTASKNUMBER = 1\r\n[FEXO]\r\nUSEBSY yes\r\nBSYTIME 0\r\n"
                          "RECOVER yes\r\nXENIA yes\r\n");
    fs::create_directories(root_ + "in");
    fs::create_directories(root_ + "out");
    const std::string out = root_ + "out/139c0411";
    switch (p) {
      case Phase::kSend:
        for (int i = 1; i <= 4; ++i)
          faults::WriteFile(root_ + "files/f" + std::to_string(i) + ".zip", "x");
        faults::WriteFile(out + ".flo", "/srv/old/a.zip\r\n^/srv/old/b.zip\r\n#/srv/old/c.tic\r\n");
        break;
      case Phase::kFreq:
        faults::WriteFile(out + ".req", "old.lst\r\nfiles !pw\r\n");
        faults::WriteFile(out + ".bac", "old.lst\r\nfiles !pw\r\n");
        break;
      case Phase::kChan: {
        // Several pages, so that a cut inside the move is possible.
        std::string hold;
        for (int i = 0; i < 600; ++i)
          hold += "^/srv/files/file" + std::to_string(1000 + i) + ".zip\r\n";
        faults::WriteFile(out + ".hlo", hold);
        faults::WriteFile(out + ".clo", "/srv/crash/one.zip\r\n/srv/crash/two.zip\r\n");
        faults::WriteFile(out + ".hut", faults::PacketWith(1041, 21, 21, kMessages));
        break;
      }
      case Phase::kRest:
        faults::WriteFile(root_ + "in/bad-xfer.log", "files.lst 1234 2:5020/1041@fidonet\r\n");
        faults::WriteFile(out + ".bac", "files.lst\r\nnodelist.zip !pw\r\n");
        break;
      default:
        break;
    }
  }

  int Run(const std::string& program, const std::string& env, const std::string& args) {
    fs::remove(base_ + "console.txt");
    return faults::RunProgram(program, root_, env, Replace(args, "{root}", root_),
                              base_ + "console.txt");
  }

  std::string Console() const {
    std::ifstream in(base_ + "console.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the phase's command with the recorder; the trace in *ops.
  void Record(const PhaseRun& run, std::vector<Op>* ops) {
    const std::string trace = base_ + "trace";
    fs::remove(trace);
    const std::string env =
        "LD_PRELOAD=" KV_TRACE_SHIM " KV_TRACE_ROOT=" + root_.substr(0, root_.size() - 1) +
        " KV_TRACE_FILE=" + trace;
    ASSERT_EQ(Run(run.program, env, run.args), 0) << run.name << ": the recorded run\n"
                                                    << Console();
    ASSERT_TRUE(ReadTrace(trace, ops)) << run.name << ": the trace reads";
    ASSERT_GT(ops->size(), 3u) << run.name;
  }

  // The recovery run comes after a reboot: its boot time is after the last
  // change of the recorded run.
  void WriteBootStat(double last_change) {
    std::ifstream in("/proc/stat");
    std::string text, line;
    while (std::getline(in, line)) {
      if (line.rfind("btime ", 0) == 0) {
        line = "btime " + std::to_string(static_cast<int64_t>(last_change) + 2);
      }
      text += line + "\n";
    }
    faults::WriteFile(base_ + "stat", text);
  }

  std::string RebootEnv() const {
    return "LD_PRELOAD=" KV_REBOOT_SHIM " KV_BOOT_STAT=" + base_ + "stat";
  }

  faults::NodeLayout Layout(Phase p) const {
    const bool jam = p == Phase::kJamRouting;
    return {root_, jam ? root_ + "jam/netmail" : root_ + "netmail", jam, root_ + "dyn",
            root_ + "out"};
  }

  Outcome Judge(const PhaseRun& run, const TreeImage& before, const TreeImage& complete) {
    Outcome o;
    if (IsRouter(run.phase)) {
      const faults::Conservation c = faults::CheckNode(Layout(run.phase), kAllMessages);
      o = {c.lost, c.duplicated, c.torn, c.flags, c.stranded, c.notes};
    } else {
      const bool repeated = std::string(run.args) == run.recovery;
      const LineCount c = CheckLines(before, complete, TakeSnapshot(root_), repeated);
      o = {c.lost, c.duplicated, c.torn, c.blocked, 0, c.notes};
    }
    return o;
  }

  // The tree the whole trace rebuilds with every write kept must be the
  // node the recorded run left, or the recorder missed an operation.
  void ExpectTraceRebuildsTheRun(const PhaseRun& run, const TreeImage& before,
                                 const std::vector<Op>& ops, TreeImage* complete) {
    *complete = TakeSnapshot(root_);
    Replay replay(before, &ops);
    replay.AdvanceTo(ops.size());
    const TreeImage rebuilt = replay.Materialize(Variant{});
    EXPECT_EQ(rebuilt.dirs, complete->dirs) << run.name;
    std::vector<std::string> differ;
    for (const auto& [path, f] : complete->files) {
      auto it = rebuilt.files.find(path);
      if (it == rebuilt.files.end() || it->second.bytes != f.bytes || it->second.mode != f.mode) {
        differ.push_back(path);
      }
    }
    for (const auto& [path, f] : rebuilt.files) {
      if (complete->files.count(path) == 0) differ.push_back(path);
    }
    EXPECT_TRUE(differ.empty()) << run.name << ": the replay differs in " << differ.size()
                                << " files, first " << (differ.empty() ? "" : differ[0]);
  }

  // Every prefix in the long form. The short form takes six of the points
  // where the most is at stake: just before a sync, a rename or an unlink
  // (the moments an old place changes or new data becomes durable), and the
  // end of the run.
  std::vector<size_t> CrashPoints(const std::vector<Op>& ops) const {
    std::vector<size_t> points;
    if (LongForm()) {
      for (size_t k = 0; k <= ops.size(); ++k) points.push_back(k);
      return points;
    }
    std::vector<size_t> before;
    for (size_t k = 0; k < ops.size(); ++k) {
      if (std::string("SFYRU").find(ops[k].kind) != std::string::npos) before.push_back(k);
    }
    constexpr size_t kShort = 5;
    for (size_t i = 0; i < kShort && !before.empty(); ++i) {
      const size_t k = before[(before.size() - 1) * i / (kShort - 1)];
      if (points.empty() || points.back() != k) points.push_back(k);
    }
    points.push_back(ops.size());
    return points;
  }

  Table Check(Phase p) {
    const PhaseRun& run = RunOf(p);
    Table t;
    MakeNode(p);
    if (HasFatalFailure()) return t;
    const TreeImage before = TakeSnapshot(root_);
    std::vector<Op> ops;
    Record(run, &ops);
    if (HasFatalFailure()) return t;
    TreeImage complete;
    ExpectTraceRebuildsTheRun(run, before, ops, &complete);
    t.ops = ops.size();
    WriteBootStat(ops.back().time);
    Replay replay(before, &ops);
    std::set<uint64_t> tried;
    for (size_t point : CrashPoints(ops)) {
      replay.AdvanceTo(point);
      ++t.points;
      for (const Variant& v : replay.Variants()) {
        const TreeImage state = replay.Materialize(v);
        if (!tried.insert(Fingerprint(state)).second) continue;
        if (!WriteTree(root_, state)) {
          ADD_FAILURE() << "cannot write the crash state";
          return t;
        }
        Run(run.program, RebootEnv(), run.recovery);
        t.Add(Judge(run, before, complete), v.fate.empty(),
              "crash after op " + std::to_string(point) + " of " + std::to_string(ops.size()) +
                  ", " + v.name);
      }
    }
    return t;
  }

  void CheckPhase(Phase p) {
    const Table t = Check(p);
    std::printf(
        "%-14s ops %5zu  crash points %5zu  crash states %6zu  lost %5d  duplicated %5d  "
        "torn %5d  blocked %5d  stranded %5d  (kill states %5d, bad %5d)\n",
        RunOf(p).name, t.ops, t.points, t.states, t.lost, t.duplicated, t.torn, t.blocked,
        t.stranded, t.kills, t.bad_kills);
    std::string examples;
    for (const std::string& e : t.examples) examples += "\n  " + e;
    EXPECT_GT(t.states, 0u) << RunOf(p).name << ": no crash state tried";
    EXPECT_EQ(t.Bad(), 0) << RunOf(p).name << ": " << t.lost << " lost, " << t.duplicated
                          << " duplicated, " << t.torn << " torn, " << t.blocked << " blocked, "
                          << t.stranded << " stranded of " << t.states << " crash states"
                          << examples;
  }

  std::string base_;
  std::string root_;
};

TEST_F(CrashChecker, RoutingMsgArea) { CheckPhase(Phase::kMsgRouting); }

TEST_F(CrashChecker, RoutingJamArea) { CheckPhase(Phase::kJamRouting); }

TEST_F(CrashChecker, Repack) { CheckPhase(Phase::kRepack); }

TEST_F(CrashChecker, FexoSend) { CheckPhase(Phase::kSend); }

TEST_F(CrashChecker, FexoFreq) { CheckPhase(Phase::kFreq); }

TEST_F(CrashChecker, FexoChan) { CheckPhase(Phase::kChan); }

TEST_F(CrashChecker, FexoRest) { CheckPhase(Phase::kRest); }

// The recovery run sees the boot time the checker gives it.
TEST_F(CrashChecker, TheRecoveryRunBootsAfterTheCrash) {
  WriteBootStat(1700000000.5);
  const std::string cmd = RebootEnv() + " grep btime /proc/stat > " + base_ + "seen";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(base_ + "seen");
  std::string seen;
  std::getline(in, seen);
  EXPECT_EQ(seen, "btime 1700000002");
}

// The recorder misses nothing: in every phase, replaying the whole trace
// rebuilds the node exactly as the run left it.
TEST_F(CrashChecker, TheTraceOfEveryPhaseRebuildsItsRun) {
  for (const PhaseRun& run : kPhases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    MakeNode(run.phase);
    const TreeImage before = TakeSnapshot(root_);
    std::vector<Op> ops;
    Record(run, &ops);
    if (HasFatalFailure()) return;
    TreeImage complete;
    ExpectTraceRebuildsTheRun(run, before, ops, &complete);
  }
}

}  // namespace
}  // namespace kv::crash
