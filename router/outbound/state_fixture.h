// A scratch node for the outbound state tests: a temporary home with an
// outbound directory, the settings of main address 2:5020/1041 and task 1,
// and helpers to make and inspect files.
#ifndef KV_ROUTER_OUTBOUND_STATE_FIXTURE_H_
#define KV_ROUTER_OUTBOUND_STATE_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/config/events.h"
#include "router/config/settings.h"
#include "router/outbound/run_context.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {

inline void PutWord(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

// One packed message from 2:5020/1041 to 2:5030/1 with the given texts.
inline std::string PackedMessage(const std::string& to, const std::string& subject,
                                 const std::string& text, uint16_t attribute = 0x0001) {
  std::string m;
  PutWord(&m, 2);
  PutWord(&m, 1041);  // origNode
  PutWord(&m, 1);     // destNode
  PutWord(&m, 5020);  // origNet
  PutWord(&m, 5030);  // destNet
  PutWord(&m, attribute);
  PutWord(&m, 0);  // cost
  m += std::string("05 Mar 24  14:07:09", 19) + '\0';
  // A name that fills its 36 bytes has no terminating zero.
  m += to + (to.size() < 36 ? std::string(1, '\0') : "");
  m += std::string("Ivan Petrov") + '\0' + subject + '\0' + text + '\0';
  return m;
}

// A packet: a 58-byte header, the messages and the terminator.
inline std::string TestPacket(const std::string& messages) {
  return std::string(58, 'H') + messages + std::string(2, '\0');
}

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_state");
    dir_ = scratch_->Root();
    scratch_->Mkdir("out");
    kv::Run().home_directory = dir_.string() + "/";
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
    Settings& s = MutableSettings();
    s.addresses = {{2, 5020, 1041, 0}};
    s.outbound = Path("out") + "/";
    s.dynamic_path = Path("dyn") + "/";
    s.task_number = 1;
    s.use_busy_flags = true;
    LinkEntry catch_all;
    s.links = {catch_all};
    kv::Run() = RunState{};
    kv::Run().home_directory = dir_.string() + "/";
    kv::Run().task_number = 1;
    ProcessContext().event.SetForTest(kv::Run(), EventRecord{}, EventRecord{}, true);
    SetRetryWaitForTest(1);
    LogInit("TEST", Path("KORVANE.LOG"), "!*+:# >");
  }
  void TearDown() override {
    LogClose();
    scratch_.reset();
  }

  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }
  bool Exists(const std::string& relative) const { return scratch_->Exists(relative); }
  void MakeFile(const std::string& relative, const std::string& content = "") const {
    scratch_->Write(relative, content);
  }
  void MakeDir(const std::string& relative) const { scratch_->Mkdir(relative); }
  std::string Read(const std::string& relative) const { return scratch_->Read(relative); }
  std::string Log() const { return Read("KORVANE.LOG"); }

  std::optional<testing::ScratchDir> scratch_;
  std::filesystem::path dir_;
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_STATE_FIXTURE_H_
