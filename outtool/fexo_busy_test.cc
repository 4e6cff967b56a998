// korvane and fexo processes taking and dropping one node's busy flag as
// fast as they can must never hold it at once. They share the temporary
// name the flag is renamed from, which is where this broke: a program that
// had lost its temporary to another's cleanup renamed a third one's.
#include "outtool/fexo_busy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/owned_file.h"
#include "common/testing/scratch_dir.h"
#include "router/outbound/busy_flag.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Takes the flag the way fexo (every third `who`) or korvane does.
bool TakeFlag(int who, const std::string& stem, OwnedFile* held) {
  if (who % 3 != 2) return CreateBusyFlag(stem, who + 1, held);
  FexoSettings settings;
  bool free = false;
  return !TakeBusyFlag(settings, stem, "2:5020/100", &free).stop && free;
}

void DropFlag(int who, const std::string& stem, OwnedFile* held) {
  if (who % 3 != 2) {
    RemoveBusyFlag(stem, held);
  } else {
    ReleaseBusyFlag();
  }
}

// Each holder makes a marker file that must not be there yet; the exit code
// is the count of times it was.
int Contend(int who, const std::string& stem, const std::string& marker) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 100;
  int overlaps = 0;
  for (int round = 0; round < 600; ++round) {
    OwnedFile held;
    if (!TakeFlag(who, stem, &held)) continue;
    const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) {
      ++overlaps;
    } else {
      close(fd);
      unlink(marker.c_str());
    }
    DropFlag(who, stem, &held);
  }
  return overlaps > 99 ? 99 : overlaps;
}

TEST(BusyFlagRace, KorvaneAndFexoNeverHoldOneFlagTogether) {
  testing::ScratchDir scratch("kv_flag_race");
  const fs::path dir = scratch.Root();
  fs::create_directories(dir);
  const std::string stem = (dir / "139c0064").string();
  const std::string marker = (dir / "holder").string();
  std::vector<pid_t> children;
  for (int who = 0; who < 6; ++who) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(Contend(who, stem, marker));
    children.push_back(child);
  }
  int overlaps = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    overlaps += WEXITSTATUS(status);
  }
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(fs::is_empty(dir)) << "a flag or temporary file was left";
}

}  // namespace
}  // namespace kv
