// The packet writer's view of a stored *.MSG message: its attribute word
// and its date with the century of two-digit years.
#include "router/outbound/message_details.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/msgbase/msg_base.h"
#include "router/msgbase/msg_format.h"

namespace kv {
namespace {

TEST(MessageDetailsTest, MsgAttributeAndDate) {
  testing::ScratchDir dir("details");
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

// The date a *.MSG message is packed with: its own when that is a real
// moment, else the time the message file was written.
TEST(MessageDetailsTest, PackedDateIsAlwaysARealOne) {
  const DateTime file_time{2024, 3, 5, 10, 20, 30};
  struct Case {
    const char* field;  // the 20-byte date field of the header
    DateTime packed;
  } cases[] = {
      {"05 Jan 99  13:45:10", {1999, 1, 5, 13, 45, 10}},
      {"Sun  5 Jan 99 13:45", {1999, 1, 5, 13, 45, 0}},
      {"Garbage, not a date", file_time},
      {"31 Feb 26  10:00:00", file_time},  // no such day
      {"05 Xyz 26  10:00:00", file_time},  // no such month
      {"05 Jan 26  25:61:00", file_time},  // no such time
      {"", file_time},
  };
  testing::ScratchDir dir("packdate");
  for (const Case& c : cases) {
    std::string header(msg_format::kHeaderSize, '\0');
    header.replace(144, std::strlen(c.field), c.field);
    testing::WriteWholeFile(dir.File("1.msg"), header + "text\r" + '\0');
    ASSERT_EQ(platform::SetFileStampByPath(dir.File("1.msg"), PackDateTime(file_time)), 0);
    MsgBase base;
    base.SetPath(dir.Path());
    ASSERT_EQ(base.OpenArea(), 0);
    base.SeekFrom(1);
    ASSERT_TRUE(base.MessageFound());
    base.OpenMessage();
    const DateTime d = MessageDetailsOf(base, AreaKind::kFido).written;
    EXPECT_EQ(PackDateTime(d), PackDateTime(c.packed)) << c.field;
    EXPECT_EQ(d.second, c.packed.second) << c.field;
    base.CloseArea();
  }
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
