// Busy flags taken, refused while any program's flag of any case exists,
// released, and a flag that cannot be written told from a busy node.
#include "router/outbound/busy_flag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Tests work on one stem in a scratch directory and look at the files CreateBusyFlag and
// RemoveBusyFlag leave there, so a test that needs a free node must first take away the flag it
// made.
class BusyFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_busy");
    dir_ = scratch_->Root();
    fs::create_directories(dir_);
    stem_ = (dir_ / "139c0411").string();
    // Keeps the retries on sharing errors short; RemoveBusyFlag may otherwise wait for seconds.
    SetRetryWaitForTest(1);
  }
  void TearDown() override {
    // The hooks are locals of a test body, so the pointer must not outlive a body that ended
    // before its own reset.
    platform::SetFaultHooks(nullptr);
    scratch_.reset();
  }
  // Counts entries whatever their names, so a forgotten temporary file shows up as well as a flag.
  int Entries() const { return static_cast<int>(std::distance(fs::directory_iterator(dir_), {})); }
  // A file that cannot be opened reads as an empty string, so an empty result does not prove that
  // the file exists.
  static std::string Content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  std::string stem_;
};

// Spelled out here instead of calling BusyFlagContent, so that a change of the format on disk
// fails the tests. For task 17 in process 4242 it is "17", CR LF, "pid 4242 korvane", CR LF.
std::string Ours(int32_t task) {
  return std::to_string(task) + "\r\npid " + std::to_string(platform::ProcessId()) +
         " korvane\r\n";
}

TEST_F(BusyFlagTest, TakenOnceHoldsTheTaskNumberAndIsReleased) {
  OwnedFile held;
  // `held` keeps the owner lock through the second attempt; without it that attempt would find a
  // dead flag and take it over.
  ASSERT_TRUE(CreateBusyFlag(stem_, 17, &held));
  EXPECT_EQ(Content(dir_ / "139c0411.bsy"), Ours(17));
  EXPECT_EQ(Entries(), 1);  // no temporary file left
  EXPECT_FALSE(CreateBusyFlag(stem_, 18));
  EXPECT_EQ(Content(dir_ / "139c0411.bsy"), Ours(17));
  EXPECT_EQ(Entries(), 1);
  RemoveBusyFlag(stem_, &held);
  EXPECT_EQ(Entries(), 0);
  EXPECT_TRUE(CreateBusyFlag(stem_, 18));
}

TEST_F(BusyFlagTest, AFlagOfAnyCaseCountsAndAStaleTemporaryIsReplaced) {
  // Both names differ from the stem's own flag name in case alone, so an exact name comparison
  // would miss them.
  for (const char* name : {"139C0411.BSY", "139c0411.Bsy"}) {
    std::ofstream(dir_ / name) << "";
    std::ofstream(dir_ / "139c0411.$$$") << "stale";
    EXPECT_FALSE(CreateBusyFlag(stem_, 1)) << name;
    EXPECT_FALSE(fs::exists(dir_ / "139c0411.$$$")) << name;
    fs::remove(dir_ / name);
  }
  // The leftover differs in case from the name CreateBusyFlag writes; a single entry afterwards
  // shows that it did not stay beside the new flag.
  std::ofstream(dir_ / "139C0411.$$$") << "stale";
  EXPECT_TRUE(CreateBusyFlag(stem_, 1));
  EXPECT_EQ(Content(dir_ / "139c0411.bsy"), Ours(1));
  EXPECT_EQ(Entries(), 1);
}

// No process has this id (above any pid_max Linux allows).
constexpr char kDeadPid[] = "99999999";

TEST_F(BusyFlagTest, OnlyADeadFlagOfOursIsRemoved) {
  struct Case {
    const char* what;
    std::string content;
    bool taken;
  };
  const std::string self = std::to_string(platform::ProcessId());
  // Nobody holds these flags' owner locks: the lock, not the process id,
  // says whether the owner is alive.
  const Case cases[] = {
      {"our korvane, process gone", std::string("3\r\npid ") + kDeadPid + " korvane\r\n", true},
      {"our fexo, process gone", std::string("pid ") + kDeadPid + " fexo\r\n", true},
      {"our flag, its pid now a live process", "3\r\npid " + self + " korvane\r\n", true},
      {"our flag, its pid now init", "3\r\npid 1 korvane\r\n", true},
      {"our flag whose content a power cut lost", std::string(24, '\0'), true},
      {"empty flag of another program", "", false},
      {"binkd-like flag", std::string(kDeadPid) + "\n", false},
      {"task number only", "3\r\n", false},
      {"text with a zero byte", std::string("3\0\r\n", 4), false},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the flag is tried.
    std::ofstream(dir_ / "139c0411.bsy", std::ios::binary) << c.content;
    EXPECT_EQ(CreateBusyFlag(stem_, 1), c.taken) << c.what;
    // A refused flag must keep its bytes exactly, since it belongs to another program.
    EXPECT_EQ(Content(dir_ / "139c0411.bsy"), c.taken ? Ours(1) : c.content) << c.what;
    EXPECT_EQ(Entries(), 1) << c.what;
    fs::remove(dir_ / "139c0411.bsy");
  }
}

TEST_F(BusyFlagTest, AHeldFlagIsLiveWhateverItsText) {
  OwnedFile holder;
  ASSERT_EQ(holder.Create((dir_ / "139c0411.bsy").string(),
                          std::string("pid ") + kDeadPid + " korvane\r\n"),
            0);
  EXPECT_FALSE(CreateBusyFlag(stem_, 1)) << "its owner lock is held";
  holder.Release();
  EXPECT_TRUE(CreateBusyFlag(stem_, 1)) << "the lock went with its holder";
}

TEST_F(BusyFlagTest, AFlagThatCannotBeWrittenIsAWriteErrorNotBusy) {
  struct Case {
    const char* what;
    uint16_t open_error;   // of the temporary file
    uint16_t write_error;  // of its content
    uint16_t expected;
  };
  const Case cases[] = {
      {"directory without write permission", platform::kDosAccessDenied, 0,
       platform::kDosAccessDenied},
      {"disk full", 0, 39, 39},
  };
  for (const Case& c : cases) {
    platform::FaultHooks hooks;
    // Fails just the opening of the temporary file; a 0 from a hook lets the call go on.
    hooks.open = [&c](const std::string& path, uint8_t) -> uint16_t {
      return path.find(".$$$") != std::string::npos ? c.open_error : 0;
    };
    hooks.write = [&c](platform::FileHandle, size_t) -> uint16_t { return c.write_error; };
    platform::SetFaultHooks(&hooks);
    uint16_t error = 0;
    // A denied create leaves rc nonzero, so it is reported as a write error, whereas a denied
    // rename after a good create counts as busy. The directory must hold no flag here, because an
    // existing one also makes the result busy.
    EXPECT_FALSE(CreateBusyFlag(stem_, 1, nullptr, nullptr, &error)) << c.what;
    platform::SetFaultHooks(nullptr);
    EXPECT_EQ(error, c.expected) << c.what;
    // In the disk full row the temporary file was opened before its write failed, so
    // CreateBusyFlag has to remove it again.
    EXPECT_EQ(Entries(), 0) << c.what;
  }
  // A flag another program holds is busy, not an error.
  std::ofstream(dir_ / "139c0411.bsy") << "";
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint16_t error = 1;
  EXPECT_FALSE(CreateBusyFlag(stem_, 1, nullptr, nullptr, &error));
  EXPECT_EQ(error, 0);
}

TEST_F(BusyFlagTest, RemoveWaitsOutASharingError) {
  ASSERT_TRUE(CreateBusyFlag(stem_, 1));
  int refusals = 3;
  platform::FaultHooks hooks;
  hooks.remove = [&refusals](const std::string&) -> uint16_t {
    // Calls one to three see 3, 2 and 1 and are refused; the fourth sees 0, goes through and
    // leaves -1, which is why the test ends by expecting a value below 0.
    return refusals-- > 0 ? platform::kDosSharingViolation : 0;
  };
  platform::SetFaultHooks(&hooks);
  RemoveBusyFlag(stem_);
  platform::SetFaultHooks(nullptr);
  EXPECT_EQ(Entries(), 0);
  EXPECT_LT(refusals, 0);
}

}  // namespace
}  // namespace kv
