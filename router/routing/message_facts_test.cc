// Message facts read from stored *.MSG messages: the Crash and Hold rule,
// FLAGS tokens, and the zones that INTL, DOMAIN and MSGID kludges give.
#include "router/routing/message_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "router/msgbase/msg_base.h"
#include "router/msgbase/msg_format.h"
#include "router/routing/routing_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class MessageFactsTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    scratch_.emplace("kvfacts");
    dir_ = scratch_->Root();
    MsgBase::SetKludgeHook(
        [this](const std::string& line) { ParseKludge(line, KludgeOptions{}, &info_); });
  }
  void TearDown() override {
    MsgBase::SetKludgeHook(nullptr);
    scratch_.reset();
    RoutingTest::TearDown();
  }

  // Facts of a message from 5020/1 to 5030/7 (zone 2 unless kludges say
  // otherwise) with the attribute word and text given.
  ScanFacts Facts(uint16_t attributes, const std::string& text, bool dynamic = false) {
    std::string h(msg_format::kHeaderSize, '\0');
    auto word = [&h](size_t at, uint16_t v) {
      h[at] = static_cast<char>(v & 0xFF);
      h[at + 1] = static_cast<char>(v >> 8);
    };
    word(msg_format::kDestNodeOffset, 7);
    word(msg_format::kOrigNodeOffset, 1);
    word(msg_format::kOrigNetOffset, 5020);
    word(msg_format::kDestNetOffset, 5030);
    word(msg_format::kAttributeOffset, attributes);
    std::ofstream(dir_ / "1.msg", std::ios::binary | std::ios::trunc) << h << text << '\0';
    info_.Reset();
    base_ = std::make_unique<MsgBase>();
    base_->SetDefaultZone(2);
    base_->SetPath(dir_.string());
    EXPECT_EQ(base_->OpenArea(), 0);
    base_->SeekFrom(1);
    base_->OpenMessage();
    return ReadScanFacts(kv::GetSettings(), *base_, AreaKind::kFido, dynamic, info_);
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  KludgeInfo info_;
  std::unique_ptr<MsgBase> base_;
};

TEST_F(MessageFactsTest, AttributesAndTokens) {
  ScanFacts f = Facts(0x0100 | 0x0002, "");
  EXPECT_TRUE(f.local);
  EXPECT_TRUE(f.crash);
  EXPECT_FALSE(f.direct);
  // Crash and Hold together: direct, and neither counts by itself.
  f = Facts(0x0100 | 0x0002 | 0x0200, "");
  EXPECT_TRUE(f.direct);
  EXPECT_FALSE(f.crash);
  EXPECT_FALSE(f.hold);
  f = Facts(0x0002 | 0x0200,
            "\x01"
            "FLAGS HLD\r");
  EXPECT_TRUE(f.hold);
  f = Facts(0x0020 | 0x0008,
            "\x01"
            "FLAGS IMM LOK KFS ZON HUB\r");
  EXPECT_TRUE(f.in_transit);
  EXPECT_TRUE(f.sent);
  EXPECT_TRUE(f.immediate && f.locked && f.kill_file && f.zon_flag && f.hub_flag);
  EXPECT_FALSE(f.local);
  // Sent never counts in the dynamic base; there "local" is an own originator.
  f = Facts(0x0008, "", true);
  EXPECT_FALSE(f.sent);
  EXPECT_TRUE(f.local);
  f = Facts(0x8000 | 0x4000 | 0x0040, "");
  EXPECT_TRUE(f.update_request && f.audit_request && f.orphan);
}

TEST_F(MessageFactsTest, TransitWithoutFlag) {
  MutableSettings().transit_without_flag = true;
  EXPECT_FALSE(Facts(0, "").in_transit);  // from our own 2:5020/1
  EXPECT_FALSE(Facts(0,
                     "\x01"
                     "FMPT 1\r")
                   .in_transit);  // our point 2:5020/1.1
  EXPECT_TRUE(Facts(0,
                    "\x01"
                    "FMPT 3\r")
                  .in_transit);  // someone else's point
  MutableSettings().addresses = {Addr("2:5020/2")};
  EXPECT_TRUE(Facts(0, "").in_transit);
}

TEST_F(MessageFactsTest, ZonesFromKludges) {
  // INTL with the same node: no zonegate, F = h.
  ScanFacts f = Facts(0x0100, "\x01INTL 3:5030/7 2:5020/1\r\x01TOPT 4\r");
  EXPECT_EQ(FormatAddress(f.h), "3:5030/7.4");
  EXPECT_EQ(FormatAddress(f.f), "3:5030/7.4");
  EXPECT_FALSE(f.zonegate);
  // Header to the zonegate 2:2/3, INTL to 3:100/1: a zonegate message.
  f = Facts(0x0100, "\x01INTL 3:100/1 2:5020/1\r\x01TOPT 4\r");
  EXPECT_TRUE(f.zonegate);
  EXPECT_EQ(FormatAddress(f.f), "3:100/1.4");
  EXPECT_EQ(FormatAddress(f.p), "2:5030/7");  // o's zone, no point

  // DOMAIN kludge without INTL gives the zones of matching addresses.
  f = Facts(0x0100,
            "\x01"
            "DOMAIN fidonet 4:5030/7 fidonet 5:5020/1\r");
  EXPECT_EQ(FormatAddress(f.h), "4:5030/7");
  EXPECT_EQ(FormatAddress(f.o), "5:5020/1");
  f = Facts(0x0100,
            "\x01"
            "DOMAIN fidonet 4:5030/8 fidonet 5:5020/1\r");
  EXPECT_EQ(FormatAddress(f.h), "2:5030/7");  // net/node differ: not taken

  // USEMSGIDADDRESS takes the MSGID's zone for both.
  f = Facts(0x0100, "\x01MSGID: 6:5020/1 12345678\r");
  EXPECT_EQ(f.o.zone, 2);
  MutableSettings().use_msgid_address = true;
  f = Facts(0x0100, "\x01MSGID: 6:5020/1 12345678\r");
  EXPECT_EQ(FormatAddress(f.o), "6:5020/1");
  EXPECT_EQ(FormatAddress(f.h), "6:5030/7");
  f = Facts(0x0100, "\x01MSGID: 6:5020/9 12345678\r");
  EXPECT_EQ(f.o.zone, 2);
}

}  // namespace
}  // namespace kv
