// What routing needs to know of the current event: its name, and a way to
// tell the event file that a scheduled rule was used. Both go to the event
// selection (router/config/events.h); before it has run (the node query)
// no event is current.
#ifndef KV_ROUTER_ROUTING_CURRENT_EVENT_H_
#define KV_ROUTER_ROUTING_CURRENT_EVENT_H_

#include <string>

namespace kv {

// True when an event is current; its name (upper case) in *name.
bool CurrentEventName(std::string* name);

// Routing chose a rule of the current event's schedule.
void MarkEventRulesUsed();

// For tests: makes name the current event ("" for none) and counts marks.
void SetCurrentEventForTest(const std::string& name);
int EventRulesUsedMarks();

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_CURRENT_EVENT_H_
