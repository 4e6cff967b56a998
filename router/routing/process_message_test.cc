// ProcessMessage on one message of a *.MSG area, with the run context of
// the process: which messages are packed, how they are marked, and what a
// busy next hop leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "router/msgbase/msg_base.h"
#include "router/outbound/outbound_names.h"
#include "router/routing/scan_fixture.h"
#include "router/routing/scan_state.h"

namespace kv {
namespace {

class ProcessMessageTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    MutableSettings().task_number = 1;  // busy flags on
    AddRule(Flavour::kNormal, "2:5030/1", "2:5030/*");
  }

  // Processes the first message of the area; returns the scan's code and
  // stores what the console showed.
  uint16_t ProcessFirst(std::string* console) {
    const RunContext context = ProcessContext();
    ScanState scan{context};
    scan.area = &area_;
    scan.info = &ScanKludges();
    auto msg = std::make_unique<MsgBase>();
    msg->SetDefaultZone(2);
    msg->SetPath(area_.path);
    scan.msg = msg.get();
    scan.base = std::move(msg);
    EXPECT_EQ(scan.base->OpenArea(), 0);
    scan.base->SetAreaKind(kAreaNetmail);
    scan.base->SeekFrom(1);
    EXPECT_TRUE(scan.base->MessageFound());
    ::testing::internal::CaptureStdout();
    ProcessMessage(scan);
    *console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(scan.base->CloseArea(), 0);
    return scan.code;
  }
};

TEST_F(ProcessMessageTest, PackingMarkingAndBusyHops) {
  struct Case {
    const char* what;
    uint16_t attributes;
    bool hop_busy;
    bool packed;
    const char* console;  // a part of it; "" for none at all
    uint16_t exit_level;
  } cases[] = {
      {"local mail is packed and marked sent", msg_attr::kLocal | msg_attr::kPrivate, false, true,
       "Packed msg 2:5020/1 --> 2:5030/1\n", 0},
      {"sent mail is passed over", msg_attr::kLocal | msg_attr::kSent, false, false, "", 0},
      {"a busy hop gets nothing and the message stays", msg_attr::kLocal, true, false,
       "2:5030/1 is busy now\n", kExitBusy},
  };
  for (const Case& c : cases) {
    TearDown();  // a fresh area, outbound and run state for each case
    SetUp();
    WriteMessage(1, {2, 5030, 1, 0}, c.attributes);
    if (c.hop_busy) scratch_->Write("out/13a60001.bsy", "");
    std::string console;
    EXPECT_EQ(ProcessFirst(&console), 0) << c.what;
    EXPECT_EQ(scratch_->Exists("out/13a60001.out"), c.packed) << c.what;
    const uint16_t expected_attributes =
        c.packed ? static_cast<uint16_t>(c.attributes | msg_attr::kSent) : c.attributes;
    EXPECT_EQ(Attributes(1), expected_attributes) << c.what;
    if (*c.console == '\0') {
      EXPECT_EQ(console, "") << c.what;
    } else {
      EXPECT_NE(console.find(c.console), std::string::npos) << c.what << "\n" << console;
    }
    EXPECT_EQ(kv::Run().exit_level, c.exit_level) << c.what;
    EXPECT_EQ(scratch_->Exists("out/13a60001.bsy"), c.hop_busy) << c.what;
  }
}

}  // namespace
}  // namespace kv
