// No event selection yet: nothing is current unless a test says so.
#include "router/routing/current_event.h"

namespace kv {
namespace {

std::string event_name;
int marks = 0;

}  // namespace

bool CurrentEventName(std::string* name) {
  *name = event_name;
  return !event_name.empty();
}

void MarkEventRulesUsed() { ++marks; }

void SetCurrentEventForTest(const std::string& name) {
  event_name = name;
  marks = 0;
}

int EventRulesUsedMarks() { return marks; }

}  // namespace kv
