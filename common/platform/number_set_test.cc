// NumberSet against std::set on the numbers where its arithmetic can slip:
// word and chunk edges, 0, and the top of the 31-bit range.
#include "common/platform/number_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kv {
namespace {

TEST(NumberSet, AgreesWithAnOrderedSet) {
  // 2147479552 is 2^31 - 4096, the first number of the last 31-bit chunk, and the one before it
  // ends the chunk below.
  const uint32_t edges[] = {0,    1,    63,    64,         65,         4095,      4096,
                            4097, 8191, 40000, 1000000,    2147479551, 2147479552, 2147483646,
                            2147483647};
  // The fixed seed repeats the same steps in every run of a build, so a failure can be reproduced.
  std::mt19937 rnd(7);
  NumberSet set;
  std::set<uint32_t> model;
  for (int step = 0; step < 20000; ++step) {
    // An edge is moved by -1, 0 or 1; 0 less 1 wraps to UINT32_MAX, whose n + 1 probe is 0 again.
    const uint32_t n = rnd() % 3 == 0 ? edges[rnd() % std::size(edges)] + (rnd() % 3) - 1
                                      : rnd() % 20000;
    // Two inserts to one erase on average, with repeats that exercise the false results too.
    if (rnd() % 3 == 0) {
      EXPECT_EQ(set.Erase(n), model.erase(n) == 1) << n;
    } else {
      EXPECT_EQ(set.Insert(n), model.insert(n).second) << n;
    }
    const uint32_t probe = rnd() % 2 == 0 ? n + 1 : edges[rnd() % std::size(edges)];
    uint32_t found = 0;
    auto next = model.lower_bound(probe);
    // Asserted, since `found` means something only when both sides agree that a member exists.
    ASSERT_EQ(set.NextFrom(probe, &found), next != model.end()) << probe;
    if (next != model.end()) {
      EXPECT_EQ(found, *next) << probe;
    }
    auto prev = model.upper_bound(probe);
    // When even the first member lies above the probe, upper_bound gives begin() and there is
    // nothing to step back to.
    const bool has_prev = prev != model.begin();
    ASSERT_EQ(set.PrevFrom(probe, &found), has_prev) << probe;
    if (has_prev) {
      EXPECT_EQ(found, *std::prev(prev)) << probe;
    }
    EXPECT_EQ(set.Contains(probe), model.count(probe) == 1);
    ASSERT_EQ(set.Count(), model.size());
    EXPECT_EQ(set.Highest(), model.empty() ? 0 : *model.rbegin());
  }
}

}  // namespace
}  // namespace kv
