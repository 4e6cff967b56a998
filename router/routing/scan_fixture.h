// Set-up of the area scan and message processing tests: the routing
// fixture's addresses and fake nodelist, a scratch home with a *.MSG area
// and an outbound, a log taking every mark, and the run context of the
// process. Messages are written as raw *.MSG files.
#ifndef KV_ROUTER_ROUTING_SCAN_FIXTURE_H_
#define KV_ROUTER_ROUTING_SCAN_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "router/msgbase/message_base.h"
#include "router/msgbase/msg_format.h"
#include "router/outbound/run_context.h"
#include "router/routing/area_scan.h"
#include "router/routing/routing_fixture.h"

namespace kv {

class ScanTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    scratch_.emplace("kv_scan");
    scratch_->Mkdir("area");
    scratch_->Mkdir("out");
    Settings& s = MutableSettings();
    s.outbound = scratch_->File("out/");
    s.dynamic_path = scratch_->File("dyn/");
    area_.kind = AreaKind::kFido;
    area_.path = scratch_->File("area/");
    kv::Run().exit_level = 0;
    kv::Run().console_header_shown = false;
    LogInit("KVN", scratch_->File("korvane.log"), kAllMarks);
    ConnectKludgeParser(GetSettings());
  }
  void TearDown() override {
    LogClose();
    scratch_.reset();
    RoutingTest::TearDown();
  }

  // Message `number` of the area from 2:5020/1 to `to` (a node of zone 2)
  // with the attribute word and text given.
  void WriteMessage(int number, const FidoAddress& to, uint16_t attributes,
                    const std::string& text = "Hello\r") {
    std::string h(msg_format::kHeaderSize, '\0');
    auto put = [&h](size_t at, const std::string& field) { h.replace(at, field.size(), field); };
    auto word = [&h](size_t at, uint16_t v) {
      h[at] = static_cast<char>(v & 0xFF);
      h[at + 1] = static_cast<char>(v >> 8);
    };
    put(msg_format::kFromOffset, "Ivan Petrov");
    put(msg_format::kToOffset, "Sysop");
    put(msg_format::kSubjectOffset, "Subject");
    put(msg_format::kDateOffset, "05 Mar 24  14:07:09");
    word(msg_format::kDestNodeOffset, to.node);
    word(msg_format::kOrigNodeOffset, 1);
    word(msg_format::kOrigNetOffset, 5020);
    word(msg_format::kDestNetOffset, to.net);
    word(msg_format::kAttributeOffset, attributes);
    scratch_->Write("area/" + std::to_string(number) + ".msg", h + text + '\0');
  }
  // The attribute word of message `number` as it is on disk.
  uint16_t Attributes(int number) const {
    const std::string bytes = scratch_->Read("area/" + std::to_string(number) + ".msg");
    constexpr int32_t kLow = msg_format::kAttributeOffset;
    if (bytes.size() < msg_format::kHeaderSize) return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[kLow]) |
                                 static_cast<unsigned char>(bytes[kLow + 1]) << 8);
  }
  std::string Log() const { return scratch_->Read("korvane.log"); }

  std::optional<testing::ScratchDir> scratch_;
  NetmailArea area_;
};

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_SCAN_FIXTURE_H_
