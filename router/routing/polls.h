// Polls: files left in a node's outbound so that the mailer calls it even
// without mail. Once per event the polls of the current event's schedule
// (or the unscheduled ones when no event is current) are made, as empty
// flow files or as empty packets for mailers that call only for packets.
#ifndef KV_ROUTER_ROUTING_POLLS_H_
#define KV_ROUTER_ROUTING_POLLS_H_

#include <cstdint>

#include "router/config/settings.h"
#include "router/outbound/run_context.h"

namespace kv {

// Makes the polls of the current event unless a run within this event
// already made them. Needs the event selected (EventState::Select).
void MakePolls(const RunContext& context);

// One poll: prints and logs it, reports a busy node or an error code.
// Answers the code before the busy report (0, 1, 151, 152, 380 or 700).
uint16_t MakePoll(const RunContext& context, const PollEntry& poll);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_POLLS_H_
