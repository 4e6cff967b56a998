// The 58-byte record that carries one run's schedule state into the next:
// which event was current, whether its rules were used, when the run took
// place, the stamps and sizes of the route file and the nodelist index, and
// whether dynamic mail is still waiting. This file holds the record, its
// byte layout and the pure time arithmetic around it; reading the clock and
// the file system is left to the caller.
#ifndef KV_ROUTER_CONFIG_EVENT_RECORD_H_
#define KV_ROUTER_CONFIG_EVENT_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr std::size_t kEventRecordSize = 58;
inline constexpr uint8_t kEventRecordVersion = 1;

struct EventRecord {
  uint8_t version = kEventRecordVersion;  // 1
  std::string platform = "DOS";           // three characters, no length byte
  std::string event_name;                 // upper case, at most 31, empty for none
  bool event_rules_used = false;          // a rule of the event's schedule was chosen
  uint32_t last_run = 0;                  // DOS packed local date-time of the run
  uint32_t route_stamp = 0;               // DOS packed date-time of the route file
  int32_t route_size = -1;                // size of the route file, -1 when missing
  bool dynamic_mail_pending = false;      // the dynamic base still holds mail
  uint32_t index_stamp = 0;               // DOS packed date-time of NODEF.KVN
  int32_t index_size = -1;                // size of NODEF.KVN, -1 when missing
};

using EventRecordBytes = std::array<uint8_t, kEventRecordSize>;

EventRecordBytes EncodeEventRecord(const EventRecord& record);

// Decodes whatever bytes the file delivered. Answers true only for a full
// record of version 1 with the platform tag "DOS"; *record is filled from
// the bytes that were there in any case.
bool DecodeEventRecord(const uint8_t* bytes, std::size_t count, EventRecord* record);

// The previous-run state used when the event file is missing or unusable:
// every stored value counts as changed. `pending` is the dynamic-mail byte
// when the file delivered one, since even a foreign record still tells
// whether mail waits in the dynamic base.
EventRecord UnknownEventRecord(bool pending);

// Unsigned minutes of the local day; a window over midnight has end < start.
bool InTimeWindow(unsigned now, unsigned start, unsigned end);

// The half-hour slot of the UTC day in which the local DOS date-time
// `packed` lies, for a UTC offset in seconds (UTC minus local time).
int SlotOfPacked(uint32_t packed, int32_t utc_offset);

// Today's date word with the given minute of the day as time.
uint32_t PackedAtMinute(uint32_t today_packed, unsigned minute);
// The start of the occurrence of the window [start, end) that `now_packed`
// lies in: yesterday at `start` in the part of a window over midnight
// after it, else today at `start`.
uint32_t OccurrenceStart(uint32_t now_packed, unsigned start, unsigned end);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_EVENT_RECORD_H_
