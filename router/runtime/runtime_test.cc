// Run state: task extensions, slots, the home directory, the console gap,
// and the exit codes of Terminate and the fatal handler.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "common/files.h"
#include "router/runtime/clock_slots.h"
#include "router/runtime/console_gap.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/fatal_error.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"
#include "router/runtime/terminate.h"

namespace kv {
namespace {

TEST(Runtime, TaskExtensionsAndSlots) {
  EXPECT_EQ(TaskExtension(1), "001");
  EXPECT_EQ(TaskExtension(255), "0FF");
  EXPECT_EQ(TaskExtension(4095), "FFF");
  struct Case {
    int local_minutes;
    int32_t offset;
    int slot;
  } cases[] = {
      {0, 0, 0},
      {29, 0, 0},
      {30, 0, 1},
      {23 * 60 + 59, 0, 47},
      {60, 3600, 4},
      {30, -3600, 47},
      {0, -7200, 44},
      {23 * 60 + 30, 1800, 0},
      {10 * 60, -19800, 9},  // India: 10:00 local is 04:30 UTC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlotOf(c.local_minutes, c.offset), c.slot) << c.local_minutes << " " << c.offset;
  }
  RunState run;
  RefreshClock(run);
  EXPECT_GE(run.current_slot, 0);
  EXPECT_LT(run.current_slot, 48);
}

TEST(Runtime, HomeDirectory) {
  setenv("KORVANE", "C:\\KOR", 1);
  EXPECT_EQ(FindHomeDirectory(), "C:/KOR/");
  setenv("KORVANE", "/srv/kor/", 1);
  EXPECT_EQ(FindHomeDirectory(), "/srv/kor/");
  setenv("KORVANE", "", 1);
  std::string home = FindHomeDirectory();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.back(), '/');
  EXPECT_TRUE(PathExists(home));
  unsetenv("KORVANE");
}

TEST(Runtime, ConsoleGapOnlyAfterAHeader) {
  testing::internal::CaptureStdout();
  RunState run;
  run.console_header_shown = true;
  ConsoleGap(run);
  ConsoleGap(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  EXPECT_FALSE(run.console_header_shown);
}

TEST(RuntimeDeathTest, ExitCodes) {
  EXPECT_EXIT(
      {
        RunState run;
        run.RaiseExitLevelBusy();
        Terminate(run, kExitOk);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
      {
        RunState run;
        run.RaiseExitLevelBusy();
        Terminate(run, kExitNodelist);
      },
      testing::ExitedWithCode(8), "");
  EXPECT_EXIT(FatalError(3), testing::ExitedWithCode(16), "");
  EXPECT_EXIT(
      {
        InstallFatalErrorHandler();
        size_t huge = static_cast<size_t>(1) << 62;
        volatile char* p = new char[huge];
        p[0] = 1;
      },
      testing::ExitedWithCode(16), "");
  EXPECT_EXIT(
      {
        InstallFatalErrorHandler();
        std::terminate();
      },
      testing::ExitedWithCode(16), "");
}

}  // namespace
}  // namespace kv
