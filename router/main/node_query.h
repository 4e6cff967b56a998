// The /# query: what the nodelist index knows of one node (region, hub,
// system, sysop, phone, flags, status or work time) and how the route file
// would route mail to it, printed on the console instead of a mail run.
#ifndef KV_ROUTER_MAIN_NODE_QUERY_H_
#define KV_ROUTER_MAIN_NODE_QUERY_H_

#include <cstdint>
#include <string>

#include "router/outbound/run_context.h"

namespace kv {

// Prints the node block and route line for the /# address of the options.
// Needs the configuration, the route file and the nodelist index read.
void NodeQuery(const RunContext& context);

// Every "_" of a nodelist field as a blank.
std::string UnderscoresToBlanks(const std::string& text);

// "HH:M0": the local time at which half-hour slot `slot` of the UTC day
// begins, for a UTC offset in seconds (UTC minus local time).
std::string SlotTimeText(int slot, int32_t utc_offset);

}  // namespace kv

#endif  // KV_ROUTER_MAIN_NODE_QUERY_H_
