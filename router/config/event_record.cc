// Byte layout of the event file record and the time arithmetic that
// compares one run with the previous one.
#include "router/config/event_record.h"

#include <algorithm>

#include "common/timezone.h"

namespace kv {
namespace {

// Turns an EventRecord into 58 bytes at fixed offsets and back, and does the minute, slot and day
// arithmetic on DOS packed times. Encoding and decoding must agree on the offsets, since one run
// writes the bytes that the next one reads. The time functions keep no state and take the clock
// value from the caller.
constexpr std::size_t kNameOffset = 4;
constexpr std::size_t kNameField = 32;
constexpr std::size_t kPendingOffset = 49;

// Lowest byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22 11. Get32
// reads it back from the top byte down.
void Put32(EventRecordBytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

EventRecordBytes EncodeEventRecord(const EventRecord& r) {
  EventRecordBytes b{};
  b[0] = r.version;
  for (std::size_t i = 0; i < 3 && i < r.platform.size(); ++i) b[1 + i] = r.platform[i];
  // The field is one length byte plus 31 characters, offsets 4 to 35; a longer name is cut so that
  // it cannot run into the flag at 36.
  std::size_t len = std::min<std::size_t>(r.event_name.size(), kNameField - 1);
  b[kNameOffset] = static_cast<uint8_t>(len);
  std::copy_n(r.event_name.begin(), len, b.begin() + kNameOffset + 1);
  b[36] = r.event_rules_used ? 1 : 0;
  Put32(b, 37, r.last_run);
  Put32(b, 41, r.route_stamp);
  Put32(b, 45, static_cast<uint32_t>(r.route_size));
  b[kPendingOffset] = r.dynamic_mail_pending ? 1 : 0;
  Put32(b, 50, r.index_stamp);
  Put32(b, 54, static_cast<uint32_t>(r.index_size));
  return b;
}

bool DecodeEventRecord(const uint8_t* bytes, std::size_t count, EventRecord* r) {
  uint8_t full[kEventRecordSize] = {};
  // Short input is padded with zeros, so the fields below can be read at their offsets without
  // further length checks.
  std::copy_n(bytes, std::min(count, kEventRecordSize), full);
  r->version = full[0];
  r->platform.assign(reinterpret_cast<const char*>(full + 1), 3);
  // The length byte comes from the file and may be up to 255; the cap keeps the name inside its
  // field.
  std::size_t len = std::min<std::size_t>(full[kNameOffset], kNameField - 1);
  r->event_name.assign(reinterpret_cast<const char*>(full + kNameOffset + 1), len);
  r->event_rules_used = full[36] != 0;
  r->last_run = Get32(full, 37);
  r->route_stamp = Get32(full, 41);
  r->route_size = static_cast<int32_t>(Get32(full, 45));
  r->dynamic_mail_pending = count > kPendingOffset && full[kPendingOffset] != 0;
  r->index_stamp = Get32(full, 50);
  r->index_size = static_cast<int32_t>(Get32(full, 54));
  return count >= kEventRecordSize && r->version == kEventRecordVersion && r->platform == "DOS";
}

EventRecord UnknownEventRecord(bool pending) {
  EventRecord r;
  r.event_rules_used = true;
  r.last_run = 0;
  r.route_stamp = 0xFFFFFFFFu;
  r.route_size = -1;
  r.index_stamp = 0xFFFFFFFFu;
  r.index_size = -1;
  r.dynamic_mail_pending = pending;
  return r;
}

bool InTimeWindow(unsigned now, unsigned start, unsigned end) {
  if (start < end) return start <= now && now < end;
  // For 23:00 to 06:00 (1380 to 360), 1410 passes the first test and 359 the second, while 360
  // fails both. Equal start and end make an empty window.
  if (end < start) return now >= start || now < end;
  return false;
}

int SlotOfPacked(uint32_t packed, int32_t utc_offset) {
  int hour = static_cast<int>((packed >> 11) & 0x1F);
  int minute = static_cast<int>((packed >> 5) & 0x3F);
  int local = hour * 60 + minute;
  // Adding a day keeps the sum positive before the modulo: 08:15 at offset -10800 gives 495 - 180
  // + 1440 = 1755, then 315, slot 10.
  return ((local + utc_offset / 60 + 1440) % 1440) / 30;
}

uint32_t PackedAtMinute(uint32_t today_packed, unsigned minute) {
  uint32_t time = ((minute / 60) << 11) | ((minute % 60) << 5);
  return (today_packed & 0xFFFF0000u) | time;
}

uint32_t OccurrenceStart(uint32_t now_packed, unsigned start, unsigned end) {
  const uint32_t today = PackedAtMinute(now_packed, start);
  const unsigned now = ((now_packed >> 11) & 0x1F) * 60 + ((now_packed >> 5) & 0x3F);
  if (!(end < start && now < end)) return today;
  // The day is taken off in seconds because the packed date cannot simply be decremented across a
  // month's end: from 1 March 2024 it must reach 29 February.
  return SecondsToLocal(LocalToSeconds(today) - 86400);
}

}  // namespace kv
