// Routing's view of the current event, taken from the event selection: the
// current record's name, and its event-rules-used flag, which the event
// file carries into the next run's repack decision.
#include "router/routing/current_event.h"

#include "router/config/events.h"

namespace kv {
namespace {

int marks = 0;

}  // namespace

bool CurrentEventName(std::string* name) {
  *name = CurrentEventRecord().event_name;
  return !name->empty();
}

void MarkEventRulesUsed() {
  CurrentEventRecord().event_rules_used = true;
  ++marks;
}

void SetCurrentEventForTest(const std::string& name) {
  CurrentEventRecord() = EventRecord{};
  CurrentEventRecord().event_name = name;
  marks = 0;
}

int EventRulesUsedMarks() { return marks; }

}  // namespace kv
