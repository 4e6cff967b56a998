#include "router/main/run_summary.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SummaryText, CountsAndTimeInHundredths) {
  RunTotals busy_twice;
  busy_twice.packed = 30000;
  busy_twice.bounced = 2;
  busy_twice.receipts = 1;
  busy_twice.busy_nodes = {1, 2, 1};
  busy_twice.errors = 3;
  struct Case {
    RunTotals totals;
    int64_t ms;
    const char* text;
  } cases[] = {
      {RunTotals{}, 0,
       "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, time 0.00 s"},
      {busy_twice, 61005,
       "Summary: packed 30000, bounced 2, receipts 1, busy nodes 2, errors 3, time 61.01 s"},
      {RunTotals{}, 4, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                          "time 0.00 s"},
      {RunTotals{}, 1999, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                             "time 2.00 s"},
      {RunTotals{}, -5, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                           "time 0.00 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(SummaryText(c.totals, c.ms), c.text) << c.ms;
}

// Busy nodes and warnings are no errors: only what raises the exit code to
// 3 or more is counted, so a summary with errors never ends a run that
// exits 0.
TEST(SummaryText, ErrorsAreTheFailuresThatRaiseTheExitCode) {
  kv::Run() = RunState{};
  kv::Run().RaiseExitLevelBusy();
  kv::Run().RaiseExitLevel(kExitWriteError);
  kv::Run().RaiseExitLevel(kExitWriteError);
  EXPECT_EQ(kv::Run().totals.errors, 2u);
  EXPECT_EQ(kv::Run().exit_level, kExitWriteError);
  kv::Run() = RunState{};
}

}  // namespace
}  // namespace kv
