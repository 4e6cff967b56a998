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
  struct Case {
    RunTotals totals;
    uint32_t errors;
    int64_t ms;
    const char* text;
  } cases[] = {
      {RunTotals{}, 0, 0,
       "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, time 0.00 s"},
      {busy_twice, 3, 61005,
       "Summary: packed 30000, bounced 2, receipts 1, busy nodes 2, errors 3, time 61.01 s"},
      {RunTotals{}, 0, 4, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                          "time 0.00 s"},
      {RunTotals{}, 0, 1999, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                             "time 2.00 s"},
      {RunTotals{}, 0, -5, "Summary: packed 0, bounced 0, receipts 0, busy nodes 0, errors 0, "
                           "time 0.00 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(SummaryText(c.totals, c.errors, c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace kv
