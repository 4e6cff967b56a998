// The current event and the memory of the previous run. At the start of a
// mail run EventState::Select picks the event whose window holds the clock
// (or the one named by /E), reads what the previous run left in the event
// file, and prepares the values that repacking, polling, cleanup and the
// fast rescan compare; WriteFile leaves this run's record for the next.
#ifndef KV_ROUTER_CONFIG_EVENTS_H_
#define KV_ROUTER_CONFIG_EVENTS_H_

#include <cstdint>
#include <string>

#include "router/config/event_record.h"
#include "router/config/settings.h"
#include "router/runtime/run_state.h"

namespace kv {

// Home directory + "KOREVENT.000" with COMMONSCHEDULING, else
// "KOREVENT." + the task extension.
std::string EventFileName(const Settings& settings, const RunState& run);

// What one run knows of its event and of the run before it. The run owns
// it; until Select has run (the node query) no event is current.
class EventState {
 public:
  // Selects the current event, reads the event file and reports the event.
  // Needs the configuration, the route file and the clock state. Waits out
  // another task writing the event file for up to about five seconds.
  void Select(const Settings& settings, const RouteSet& routes, RunState& run);

  // Writes this run's record, with the dynamic-mail-pending flag of the run
  // state. Reports "Can't write current event" on failure; the run goes on.
  void WriteFile(const Settings& settings, RunState& run);

  // Some route rule belongs to the current event's schedule.
  bool HasRules(const RouteSet& routes) const;

  // The scheduled rules of the previous and the current event are the
  // same, in order and content. On a positive answer for two differently
  // named events, event-rules-used of the current record takes the
  // previous value.
  bool SameRules(const RouteSet& routes);

  // This run's record. Routing sets its event-rules-used flag when it
  // chooses a rule of the current event's schedule.
  EventRecord& Current() { return current_; }
  const EventRecord& Current() const { return current_; }
  const EventRecord& Previous() const { return previous_; }

  // The previous record was read from a valid event file (else it holds
  // the unknown values).
  bool PreviousKnown() const { return previous_known_; }

  // Today at the current event's start minute (midnight without an event).
  uint32_t Start() const { return start_; }

  // Half-hour slot of the UTC day of the previous run.
  int PreviousSlot() const { return previous_slot_; }

  // The previous run's time when *.MSG areas may be rescanned fast, else 0.
  uint32_t FastRescanTime() const { return fast_rescan_time_; }

  // For tests: the records as Select would leave them (the previous slot
  // follows from the previous record).
  void SetForTest(const RunState& run, const EventRecord& previous, const EventRecord& current,
                  bool previous_known, uint32_t start = 0);

 private:
  EventRecord previous_ = UnknownEventRecord(false);
  EventRecord current_;
  bool previous_known_ = false;
  uint32_t start_ = 0;     // packed local time the event's occurrence began
  int previous_slot_ = 0;  // CurrentSlot of the previous run
  uint32_t fast_rescan_time_ = 0;
};

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_EVENTS_H_
