// Run state: task extensions, slots, the home directory, the task
// semaphores of two runs, the console gap, and the exit codes of Terminate
// and the fatal handler.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "common/files.h"
#include "common/owned_file.h"
#include "common/testing/scratch_dir.h"
#include "router/runtime/clock_slots.h"
#include "router/runtime/console_gap.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/fatal_error.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"
#include "router/runtime/terminate.h"

namespace kv {
namespace {

// Checks the run's helpers on local RunState objects rather than the shared Run(), so that no run
// state carries over between tests. Console output is captured where its text matters, and calls
// that end the process run in death-test children, where only the exit code is compared.
TEST(Runtime, TaskExtensionsAndSlots) {
  EXPECT_EQ(TaskExtension(1), "001");
  EXPECT_EQ(TaskExtension(255), "0FF");
  EXPECT_EQ(TaskExtension(4095), "FFF");
  // The offset is added to local time: 30 minutes at -3600 seconds gives 30 - 60 + 1440 = 1410,
  // slot 47, the previous UTC day; 23:30 at 1800 wraps forward to slot 0.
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
  // This reads the real clock, so only the range of the slot can be checked.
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
  // An empty variable counts as unset, so the directory of the test executable is expected.
  setenv("KORVANE", "", 1);
  std::string home = FindHomeDirectory();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.back(), '/');
  EXPECT_TRUE(PathExists(home));
  unsetenv("KORVANE");
}

// Each run holds its own semaphore: the second task sees the first one's as
// live, and each release removes only its own.
TEST(Runtime, EachRunHoldsAndReleasesItsOwnTaskSemaphore) {
  testing::ScratchDir scratch("kv_runtime");
  RunState a;
  RunState b;
  // Both runs need the same directory, since the scan for other tasks looks only there.
  a.home_directory = b.home_directory = scratch.Path();
  a.task_number = 1;
  b.task_number = 2;
  ASSERT_EQ(AcquireTaskSemaphore(a), kExitOk);
  ::testing::internal::CaptureStdout();
  // The refused run made its own file before scanning, so it still holds KORSTART.002 and has to
  // release it below.
  EXPECT_EQ(AcquireTaskSemaphore(b), kExitOtherTask);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("KORSTART.001"), std::string::npos) << shown;

  ReleaseTaskSemaphore(a);
  EXPECT_FALSE(scratch.Exists("KORSTART.001"));
  int32_t pid = 0;
  // Releasing the first run must leave the second one's semaphore held.
  EXPECT_EQ(ProbeOwner(scratch.File("KORSTART.002"), &pid), OwnerState::kLive);
  ReleaseTaskSemaphore(b);
  EXPECT_FALSE(scratch.Exists("KORSTART.002"));
}

TEST(Runtime, ConsoleGapOnlyAfterAHeader) {
  ::testing::internal::CaptureStdout();
  RunState run;
  run.console_header_shown = true;
  ConsoleGap(run);
  // The first call cleared the flag, so this one must print nothing.
  ConsoleGap(run);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
  EXPECT_FALSE(run.console_header_shown);
}

TEST(RuntimeDeathTest, ExitCodes) {
  // The default task number 0 makes Terminate skip the semaphore; the busy level 2 outranks code
  // 0.
  EXPECT_EXIT(
      {
        RunState run;
        run.RaiseExitLevelBusy();
        Terminate(run, kExitOk);
      },
      ::testing::ExitedWithCode(2), "");
  // Here the code passed in, 8, is higher than the raised level 2 and wins.
  EXPECT_EXIT(
      {
        RunState run;
        run.RaiseExitLevelBusy();
        Terminate(run, kExitNodelist);
      },
      ::testing::ExitedWithCode(8), "");
  EXPECT_EXIT(FatalError(3), ::testing::ExitedWithCode(16), "");
  // A request of 2^62 bytes cannot be met, so the new handler ends the process; the volatile write
  // keeps the allocation from being optimised away.
  EXPECT_EXIT(
      {
        InstallFatalErrorHandler();
        size_t huge = static_cast<size_t>(1) << 62;
        volatile char* p = new char[huge];
        p[0] = 1;
      },
      ::testing::ExitedWithCode(16), "");
  // No exception is in flight here, so the terminate handler goes straight to FatalError.
  EXPECT_EXIT(
      {
        InstallFatalErrorHandler();
        std::terminate();
      },
      ::testing::ExitedWithCode(16), "");
}

}  // namespace
}  // namespace kv
