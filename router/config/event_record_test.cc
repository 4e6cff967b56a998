// Tests of the event file record layout and the window and slot arithmetic.
#include "router/config/event_record.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Checks the record bytes at their literal offsets, then the refusal of foreign or short records,
// the unknown values, and the window and slot arithmetic. Offsets are written as numbers on
// purpose of comparison with the file format, so a change of the layout constants shows up here
// even when encoding and decoding still agree with each other.
TEST(EventRecordTest, LayoutIsFixed) {
  EventRecord r;
  r.event_name = "NIGHT";
  r.event_rules_used = true;
  r.last_run = 0x11223344;
  r.route_stamp = 0x55667788;
  r.route_size = -1;
  r.dynamic_mail_pending = true;
  r.index_stamp = 0x01020304;
  r.index_size = 1000;
  EventRecordBytes b = EncodeEventRecord(r);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "DOS");
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 10), "NIGHT");
  // The name field is 31 characters wide; what NIGHT leaves free must be zero, not leftover
  // memory.
  for (int i = 10; i < 36; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[36], 1);
  EXPECT_EQ(b[37], 0x44);
  EXPECT_EQ(b[40], 0x11);
  EXPECT_EQ(b[41], 0x88);
  // A size of -1 is stored as its two's complement, four bytes of 0xFF, and must decode to -1
  // again.
  for (int i = 45; i < 49; ++i) EXPECT_EQ(b[i], 0xFF);
  EXPECT_EQ(b[49], 1);
  EXPECT_EQ(b[50], 0x04);
  // 1000 is 0x3E8, so 0xE8 comes first and 0x03 after it.
  EXPECT_EQ(b[54], 1000 & 0xFF);
  EXPECT_EQ(b[55], 1000 >> 8);

  EventRecord back;
  ASSERT_TRUE(DecodeEventRecord(b.data(), b.size(), &back));
  EXPECT_EQ(back.event_name, "NIGHT");
  EXPECT_TRUE(back.event_rules_used);
  EXPECT_EQ(back.last_run, 0x11223344u);
  EXPECT_EQ(back.route_size, -1);
  EXPECT_EQ(back.index_size, 1000);
  EXPECT_TRUE(back.dynamic_mail_pending);
}

TEST(EventRecordTest, ForeignRecordsAreRefusedButKeepPendingByte) {
  EventRecordBytes b = EncodeEventRecord(EventRecord{});
  b[49] = 1;
  // Only the version is wrong here; the pending byte must come through although the record is
  // refused.
  b[0] = 2;
  EventRecord r;
  EXPECT_FALSE(DecodeEventRecord(b.data(), b.size(), &r));
  EXPECT_TRUE(r.dynamic_mail_pending);
  b[0] = 1;
  // With the version put right again, the platform tag alone causes the refusal.
  b[1] = 'O';
  EXPECT_FALSE(DecodeEventRecord(b.data(), b.size(), &r));
  b[1] = 'D';
  EXPECT_FALSE(DecodeEventRecord(b.data(), 10, &r));  // short file
  EXPECT_FALSE(r.dynamic_mail_pending);               // byte 49 never came
  EXPECT_TRUE(DecodeEventRecord(b.data(), b.size(), &r));
}

TEST(EventRecordTest, UnknownValuesCountAsChanged) {
  EventRecord u = UnknownEventRecord(false);
  EXPECT_TRUE(u.event_rules_used);
  EXPECT_EQ(u.last_run, 0u);
  EXPECT_EQ(u.route_stamp, 0xFFFFFFFFu);
  EXPECT_EQ(u.route_size, -1);
  EXPECT_EQ(u.index_stamp, 0xFFFFFFFFu);
  EXPECT_EQ(u.index_size, -1);
  EXPECT_TRUE(u.event_name.empty());
}

TEST(EventRecordTest, TimeWindows) {
  struct Case {
    unsigned now, start, end;
    bool in;
  } cases[] = {
      {23 * 60 + 30, 23 * 60, 6 * 60, true}, {5 * 60 + 59, 23 * 60, 6 * 60, true},
      {6 * 60, 23 * 60, 6 * 60, false},      {12 * 60, 23 * 60, 6 * 60, false},
      {8 * 60, 8 * 60, 8 * 60, false},       {8 * 60, 8 * 60, 17 * 60, true},
      {17 * 60, 8 * 60, 17 * 60, false},     {23 * 60 + 59, 23 * 60, 1440, true},
  };
  // The cases probe both edges: the start minute belongs to the window, the end minute does not,
  // and an end of 1440 lets a window reach the last minute of the day.
  for (const Case& c : cases) {
    EXPECT_EQ(InTimeWindow(c.now, c.start, c.end), c.in) << c.now << " " << c.start;
  }
}

TEST(EventRecordTest, SlotsAndEventStart) {
  uint32_t date = 0x5A2C0000u;
  uint32_t at_0815 = date | (8u << 11) | (15u << 5);
  EXPECT_EQ(SlotOfPacked(at_0815, 0), 16);
  EXPECT_EQ(SlotOfPacked(at_0815, -3 * 3600), 10);  // three hours east
  // 01:00 local is 22:00 UTC of the day before: 60 - 180 + 1440 = 1320 minutes, slot 44.
  EXPECT_EQ(SlotOfPacked(date | (1u << 11), -3 * 3600), 44);
  EXPECT_EQ(SlotOfPacked(date | (23u << 11), 2 * 3600), 2);  // wraps past midnight
  EXPECT_EQ(PackedAtMinute(at_0815, 23 * 60), date | (23u << 11));
  // Minute 0 clears the old time of 08:15 and leaves the bare date word.
  EXPECT_EQ(PackedAtMinute(at_0815, 0), date);
}

}  // namespace
}  // namespace kv
