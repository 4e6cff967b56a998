// A scratch outbound for the router-side outbound tests: settings with the
// main address 2:5020/1, OUTBOUND in a fresh directory, task number 1, a log
// file that takes every mark, and helpers to read and write whole files.
#ifndef KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_
#define KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_outbound");
    dir_ = scratch_->Root();
    scratch_->Mkdir("out");
    ResetSettings(kv::MutableSettings());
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
    ResetSettings(kv::MutableSettings());
    scratch_.reset();
  }

  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }
  std::string Out() const { return Path("out/"); }
  bool Exists(const std::string& relative) const { return scratch_->Exists(relative); }
  std::string Read(const std::string& relative) const { return scratch_->Read(relative); }
  void Write(const std::string& relative, const std::string& bytes) const {
    scratch_->Write(relative, bytes);
  }
  int Entries(const std::string& relative) const { return scratch_->Entries(relative); }

  std::optional<testing::ScratchDir> scratch_;
  std::filesystem::path dir_;
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_OUTBOUND_TEST_FIXTURE_H_
