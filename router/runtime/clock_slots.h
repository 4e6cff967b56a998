// The clock of the run: UTC offset, the packed local now and the half-hour
// slot of the UTC day that schedules and events are judged by.
#ifndef KV_ROUTER_RUNTIME_CLOCK_SLOTS_H_
#define KV_ROUTER_RUNTIME_CLOCK_SLOTS_H_

#include <cstdint>

namespace kv {

struct RunState;

// Recomputes utc_offset, now_packed and current_slot of `run` from the
// zone rule and the local clock.
void RefreshClock(RunState& run);
// The slot for local minutes of the day and UTC offset (seconds).
int SlotOf(int local_minutes, int32_t utc_offset);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_CLOCK_SLOTS_H_
