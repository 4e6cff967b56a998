// A scratch outbound for the router-side outbound tests: settings with the
// main address 2:5020/1, OUTBOUND in a fresh directory, task number 1, a log
// file that takes every mark, and helpers to read and write whole files.
#ifndef KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_
#define KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_outbound_" + std::to_string(platform::ProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "out");
    ResetSettings();
    Settings& settings = MutableSettings();
    settings.addresses = {{2, 5020, 1, 0}};
    settings.outbound = Path("out/");
    settings.task_number = 1;
    LogInit("KVN", Path("korvane.log"), kAllMarks);
    kv::Run().exit_level = 0;
    SetRetryWaitForTest(1);
  }
  void TearDown() override {
    platform::SetFaultHooks(nullptr);
    LogClose();
    ResetSettings();
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }
  std::string Out() const { return Path("out/"); }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(dir_ / relative);
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << bytes;
  }
  int Entries(const std::string& relative) const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / relative)) {
      (void)entry;
      ++n;
    }
    return n;
  }

  std::filesystem::path dir_;
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_
