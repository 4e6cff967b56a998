// Version texts, the description and the idle wait.
#include "common/multitask.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kv {
namespace {

// Checks how the minor number is padded and trimmed, then that detection leaves a description and
// the wait lasts its full time.
TEST(Multitask, VersionTextAndWait) {
  EXPECT_EQ(VersionText(6, 22), "6.22");
  EXPECT_EQ(VersionText(7, 10), "7.1");
  // The minor 0 is padded to "00", then loses its last zero.
  EXPECT_EQ(VersionText(5, 0), "5.0");
  EXPECT_EQ(VersionText(4, 5), "4.05");
  DetectMultitasker();
  EXPECT_FALSE(MultitaskerDescription().empty());
  auto t0 = std::chrono::steady_clock::now();
  WaitIdle(100);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 100);
}

}  // namespace
}  // namespace kv
