// The scan of one netmail area, or of the dynamic message base: every new
// outgoing or transit message is routed and packed into the outbound, its
// files attached or requested, bounced when it loops or cannot be
// delivered, answered when it asks for an audit receipt, and finally marked
// sent or deleted. Messages are taken one at a time from the lowest number
// up; no area is ever held in memory.
#ifndef KV_ROUTER_ROUTING_AREA_SCAN_H_
#define KV_ROUTER_ROUTING_AREA_SCAN_H_

#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/outbound/run_context.h"

namespace kv {

// Points the kludge hooks of the message bases at the kludge parser, which
// fills ScanKludges() by `settings` (kept by reference, so they may be read
// later). Called once at program start.
void ConnectKludgeParser(const Settings& settings);

// The kludge facts of the message being processed.
KludgeInfo& ScanKludges();

// Scans area; dynamic for the dynamic message base (a *.MSG area on
// DYNAMICPATH). Errors are reported on the console and in the log and end
// the scan of that area only.
void ScanArea(const RunContext& context, const NetmailArea& area, bool dynamic);

// The dynamic message base as an area.
NetmailArea DynamicArea(const Settings& settings);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_AREA_SCAN_H_
