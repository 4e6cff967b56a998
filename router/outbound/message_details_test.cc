// The packet writer's view of a stored *.MSG message: its attribute word
// and its date with the century of two-digit years.
#include "router/outbound/message_details.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "router/msgbase/msg_base.h"
#include "router/msgbase/test_dir.h"

namespace kv {
namespace {

TEST(MessageDetailsTest, MsgAttributeAndDate) {
  testing::TestDir dir("details");
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(dir.Path());
  ASSERT_EQ(base.OpenArea(), 0);
  base.SetAreaKind(kAreaNetmail);
  base.CreateMessage();
  base.SetFrom("A");
  base.SetTo("B");
  base.SetOrig({2, 5020, 1, 0});
  base.SetDest({2, 5030, 1, 0});
  base.SetDate("03-09-79");
  base.SetTime("07:03");
  base.SetPrivate(true);
  base.SetLocal(true);
  base.SetSent(true);
  base.SetKillSent(true);
  base.WriteLine("text");
  ASSERT_EQ(base.SaveMessage(), 0);
  base.SeekFrom(1);
  ASSERT_TRUE(base.MessageFound());
  base.OpenMessage();
  const MessageDetails details = MessageDetailsOf(base, AreaKind::kFido);
  EXPECT_EQ(details.msg_attribute, 0x0001 | 0x0100 | 0x0008 | 0x0080);
  EXPECT_EQ(PackedAttribute(details), 0x0001);
  EXPECT_EQ(details.written.year, 2079);
  EXPECT_EQ(details.written.month, 3);
  EXPECT_EQ(details.written.day, 9);
  EXPECT_EQ(details.written.hour, 7);
  EXPECT_EQ(details.written.minute, 3);
}

TEST(MessageDetailsTest, TwoDigitYears) {
  EXPECT_EQ(MessageDate("01-02-79", "10:11:12").year, 2079);
  EXPECT_EQ(MessageDate("01-02-80", "10:11:12").year, 1980);
  const DateTime d = MessageDate("12-31-99", "23:59:58");
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.second, 58);
}

}  // namespace
}  // namespace kv
