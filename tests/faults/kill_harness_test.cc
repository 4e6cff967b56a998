// The kill harness: the real korvane run on a node directory and killed
// with SIGKILL before the K-th change it makes to the node's files (by the
// fault shim, fault_shim.c), then run once more to completion, after which
// the conservation check must find every message exactly once, every
// packet whole and no flag, semaphore, journal or staged file left. Phases:
// routing a *.MSG area, routing a JAM area, a repack after a route file
// change, and the unpacking part of it (kills only among the dynamic
// base's changes); and a repack whose outbound runs full, whose mail the
// next run must still deliver. The short form tries a few kill points per
// phase; KV_KILL_LONG=1 tries every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/faults/conservation.h"
#include "tests/faults/test_node.h"

namespace kv::faults {
namespace {

namespace fs = std::filesystem;

enum class Phase { kMsgRouting, kJamRouting, kRepack, kUnpack, kFullDuringRepack };

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kMsgRouting: return "routing *.MSG";
    case Phase::kJamRouting: return "routing JAM";
    case Phase::kRepack: return "repack";
    case Phase::kUnpack: return "unpack";
    case Phase::kFullDuringRepack: return "outbound full during repack";
  }
  return "";
}

bool LongForm() {
  const char* v = std::getenv("KV_KILL_LONG");
  return v != nullptr && std::string(v) == "1";
}

class KillHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "kv_kill_" + std::to_string(std::random_device{}()) + "/";
    fs::remove_all(root_);
    messages_ = LongForm() ? 40 : 16;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A fresh node: configuration, route file, the area with its messages.
  void MakeNode(Phase phase) {
    fs::remove_all(root_);
    jam_ = phase == Phase::kJamRouting;
    ASSERT_TRUE(faults::MakeNode(root_, jam_, Messages()));
    if (phase == Phase::kRepack || phase == Phase::kUnpack || phase == Phase::kFullDuringRepack) {
      ASSERT_EQ(Korvane(""), 0) << "the first routing";
      ChangeRoute(root_);
    }
  }

  MessageSet Messages() const { return MessageSet{messages_, 2, 0}; }

  // Runs korvane on the node with `env` in front; the exit status, 137
  // when it was killed.
  int Korvane(const std::string& env) {
    return RunProgram("korvane", root_, env, "", root_ + "console.txt");
  }

  std::string FaultEnv(Phase phase, long at, const std::string& report = "") {
    const std::string pattern = phase == Phase::kUnpack              ? root_ + "dyn"
                                : phase == Phase::kFullDuringRepack ? root_ + "out"
                                                                     : root_;
    std::string env = "LD_PRELOAD=" KV_FAULT_SHIM " KV_FAULT_PATTERN=" + pattern +
                      " KV_FAULT_AT=" + std::to_string(at);
    if (phase == Phase::kFullDuringRepack) env += " KV_FAULT_MODE=enospc KV_FAULT_STICKY=1";
    if (!report.empty()) env += " KV_FAULT_REPORT=" + report;
    return env;
  }

  // The number of changes the faulted run makes on a fresh node.
  long CountChanges(Phase phase) {
    MakeNode(phase);
    const std::string report = root_.substr(0, root_.size() - 1) + ".count";
    Korvane(FaultEnv(phase, 0, report));
    std::ifstream in(report);
    long n = 0;
    in >> n;
    fs::remove(report);
    return n;
  }

  NodeLayout Layout() const {
    return {root_, jam_ ? root_ + "jam/netmail" : root_ + "netmail", jam_, root_ + "dyn",
            root_ + "out"};
  }

  struct Totals {
    int tries = 0, kills = 0, lost = 0, duplicated = 0, torn = 0, flags = 0, stranded = 0;
  };

  void RunPhase(Phase phase) {
    const long changes = CountChanges(phase);
    ASSERT_GT(changes, 3) << PhaseName(phase);
    std::vector<long> points;
    if (LongForm()) {
      for (long k = 1; k <= changes; ++k) points.push_back(k);
    } else {
      for (long k : {1L, changes / 3, changes / 2, changes - 1}) points.push_back(k);
    }
    Totals t;
    for (long k : points) {
      MakeNode(phase);
      const int faulted = Korvane(FaultEnv(phase, k));
      ++t.tries;
      if (faulted == 137) ++t.kills;
      if (phase != Phase::kFullDuringRepack) {
        EXPECT_EQ(faulted, 137) << PhaseName(phase) << " at " << k;
      }
      EXPECT_EQ(Korvane(""), 0) << PhaseName(phase) << " at " << k << ": the complete run";
      const Conservation c = CheckNode(Layout(), messages_);
      std::string notes;
      for (const std::string& n : c.notes) notes += "\n  " + n;
      EXPECT_EQ(c.lost + c.duplicated + c.torn + c.flags + c.stranded, 0)
          << PhaseName(phase) << ", fault at change " << k << " of " << changes << notes;
      t.lost += c.lost;
      t.duplicated += c.duplicated;
      t.torn += c.torn;
      t.flags += c.flags;
      t.stranded += c.stranded;
    }
    std::printf("%s: %ld changes, %d faults tried, %d kills, lost %d, duplicated %d, torn %d, "
                "flags left %d, stranded %d\n",
                PhaseName(phase), changes, t.tries, t.kills, t.lost, t.duplicated, t.torn,
                t.flags, t.stranded);
  }

  // Kill points for a run of `changes` changes: every one in the long form.
  static std::vector<long> Points(long changes) {
    std::vector<long> points;
    if (LongForm()) {
      for (long k = 1; k <= changes; ++k) points.push_back(k);
    } else {
      for (long k : {1L, changes / 3, changes / 2, changes - 1}) points.push_back(k);
    }
    return points;
  }

  // Checks the node after the complete run and adds what it found to `t`.
  void Conserve(const std::string& what, Totals* t) {
    const Conservation c = CheckNode(Layout(), messages_);
    std::string notes;
    for (const std::string& n : c.notes) notes += "\n  " + n;
    EXPECT_EQ(c.lost + c.duplicated + c.torn + c.flags + c.stranded, 0) << what << notes;
    t->lost += c.lost;
    t->duplicated += c.duplicated;
    t->torn += c.torn;
    t->flags += c.flags;
    t->stranded += c.stranded;
  }

  static void PrintTotals(const char* row, const Totals& t, const char* faults) {
    std::printf("%s: %d %s, lost %d, duplicated %d, torn %d, flags left %d, stranded %d\n", row,
                t.tries, faults, t.lost, t.duplicated, t.torn, t.flags, t.stranded);
  }

  // Makes every flag and semaphore of ours under the node name `pid`
  // instead of its dead run's process id, as when the id is reused; answers
  // how many it changed.
  int ReusePids(int32_t pid) {
    int changed = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || (name.find(".bsy") == std::string::npos &&
                                   name.find(".$$$") == std::string::npos &&
                                   name.rfind("KORSTART.", 0) != 0)) {
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      in.close();
      const size_t at = text.find("pid ");
      if (at == std::string::npos) continue;
      const size_t end = text.find(' ', at + 4);
      text.replace(at + 4, end - at - 4, std::to_string(pid));
      WriteFile(e.path().string(), text);
      ++changed;
    }
    return changed;
  }

  std::string root_;
  int messages_ = 16;
  bool jam_ = false;
};

TEST_F(KillHarness, RoutingMsgArea) { RunPhase(Phase::kMsgRouting); }
TEST_F(KillHarness, RoutingJamArea) { RunPhase(Phase::kJamRouting); }
TEST_F(KillHarness, Repack) { RunPhase(Phase::kRepack); }
TEST_F(KillHarness, Unpack) { RunPhase(Phase::kUnpack); }
TEST_F(KillHarness, OutboundFullDuringRepack) { RunPhase(Phase::kFullDuringRepack); }

// A killed run's flags and semaphore whose process ids now belong to live
// processes that are not ours (init, this test): their owner locks are free,
// so the next run removes them and delivers everything, as is another task's
// semaphore of ours naming init.
TEST_F(KillHarness, FlagsWhoseProcessIdsWereReused) {
  for (Phase phase : {Phase::kMsgRouting, Phase::kRepack}) {
    Totals t;
    int reused = 0;
    for (long k : Points(CountChanges(phase))) {
      MakeNode(phase);
      EXPECT_EQ(Korvane(FaultEnv(phase, k)), 137) << PhaseName(phase) << " at " << k;
      ++t.tries;
      reused += ReusePids(t.tries % 2 == 0 ? 1 : getpid());
      WriteFile(root_ + "KORSTART.002", "pid 1 korvane\r\n");
      const int complete = Korvane("");
      EXPECT_EQ(complete, 0) << PhaseName(phase) << " at " << k << ": the complete run";
      Conserve(std::string(PhaseName(phase)) + ", kill at change " + std::to_string(k), &t);
      EXPECT_FALSE(fs::exists(root_ + "KORSTART.002"));
    }
    EXPECT_GT(reused, 0) << "no flag of a killed run was left to reuse";
    const std::string row = std::string("pid reuse, ") + PhaseName(phase);
    PrintTotals(row.c_str(), t, "kills");
  }
}

// A staged message of a repack whose rename into the dynamic base fails
// (a directory that cannot grow) keeps its staged name: the run reports it
// and exits 3, and the next run gives it its name and delivers it.
TEST_F(KillHarness, StagedRenameThatFails) {
  MakeNode(Phase::kRepack);
  const std::string report = root_.substr(0, root_.size() - 1) + ".count";
  const std::string env = "LD_PRELOAD=" KV_FAULT_SHIM " KV_FAULT_PATTERN=KVSTAGE "
                          "KV_FAULT_MODE=rename-enospc KV_FAULT_AT=";
  Korvane(env + "0 KV_FAULT_REPORT=" + report);
  long renames = 0;
  std::ifstream(report) >> renames;
  fs::remove(report);
  ASSERT_GT(renames, 3);
  Totals t;
  for (long k : Points(renames)) {
    MakeNode(Phase::kRepack);
    fs::remove(root_ + "console.txt");
    EXPECT_EQ(Korvane(env + std::to_string(k)), 3) << "rename " << k;
    std::ifstream in(root_ + "console.txt", std::ios::binary);
    const std::string console((std::istreambuf_iterator<char>(in)), {});
    const size_t at = console.find("Can't write to " + root_ + "dyn/KVSTAGE.");
    EXPECT_NE(at, std::string::npos) << console;
    if (at != std::string::npos) {
      EXPECT_EQ(console.compare(console.find(':', at + 15), 27, ": No space left on device\a\n"),
                0)
          << console.substr(at);
    }
    ++t.tries;
    EXPECT_EQ(Korvane(""), 0) << "rename " << k << ": the next run";
    Conserve("staged rename " + std::to_string(k) + " of " + std::to_string(renames), &t);
  }
  PrintTotals("staged rename fails", t, "faults");
}

TEST_F(KillHarness, ANodeWithoutFaultsPassesTheCheck) {
  MakeNode(Phase::kMsgRouting);
  ASSERT_EQ(Korvane(""), 0);
  const Conservation c = CheckNode(Layout(), messages_);
  EXPECT_EQ(c.lost + c.duplicated + c.torn + c.flags + c.stranded, 0);
  // The check itself catches what it is for.
  WriteFile(root_ + "out/139c0064.cut.bad", "x");
  WriteFile(root_ + "out/139c00c8.bsy", "");
  WriteFile(root_ + "netmail/999.msg", MsgFile(1, Messages()));  // message 1 again, unsent
  const Conservation broken = CheckNode(Layout(), messages_ + 1);
  EXPECT_EQ(broken.torn, 1);
  EXPECT_EQ(broken.flags, 1);
  EXPECT_EQ(broken.duplicated, 1);
  EXPECT_EQ(broken.lost, 1);
}

}  // namespace
}  // namespace kv::faults
