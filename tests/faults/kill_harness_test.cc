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

  std::string root_;
  int messages_ = 16;
  bool jam_ = false;
};

TEST_F(KillHarness, RoutingMsgArea) { RunPhase(Phase::kMsgRouting); }
TEST_F(KillHarness, RoutingJamArea) { RunPhase(Phase::kJamRouting); }
TEST_F(KillHarness, Repack) { RunPhase(Phase::kRepack); }
TEST_F(KillHarness, Unpack) { RunPhase(Phase::kUnpack); }
TEST_F(KillHarness, OutboundFullDuringRepack) { RunPhase(Phase::kFullDuringRepack); }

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
