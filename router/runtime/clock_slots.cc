// The clock of the run. See clock_slots.h.
#include "router/runtime/clock_slots.h"

#include "common/text.h"
#include "common/timezone.h"
#include "router/runtime/run_state.h"

namespace kv {

// Shifts local minutes by the offset to UTC and wraps them into one day; the added 1440 keeps the
// remainder non-negative for westward results below zero.
int SlotOf(int local_minutes, int32_t utc_offset) {
  int utc_minutes = (local_minutes + utc_offset / 60 + 1440) % 1440;
  return utc_minutes / 30;
}

void RefreshClock(RunState& run) {
  int32_t before, after;
  uint32_t now;
  // Reads the offset on both sides of the clock and retries on a change, so that the stored time
  // and offset belong together.
  do {
    before = UtcOffsetNow();
    now = NowPacked();
    after = UtcOffsetNow();
  } while (before != after);
  run.utc_offset = after;
  run.now_packed = now;
  DateTime dt = UnpackDateTime(now);
  run.current_slot = SlotOf(dt.hour * 60 + dt.minute, after);
}

}  // namespace kv
