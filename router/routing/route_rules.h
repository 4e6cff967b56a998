// Evaluation of the route file's rules for one destination: resolving a
// rule's target template against the destination (with "#" for the hub or
// the region from the nodelist), the choice of the rule by file order and
// current event with its ?A/?P/?F condition, and the "No routing rule"
// report.
#ifndef KV_ROUTER_ROUTING_ROUTE_RULES_H_
#define KV_ROUTER_ROUTING_ROUTE_RULES_H_

#include "common/address.h"
#include "router/config/settings.h"
#include "router/outbound/run_context.h"

namespace kv {

// The template t made concrete for destination d: "*" components take d's,
// a "#" node d's hub (0 unlisted or under its host), a "#" net d's region.
// SendNulTarget stays as it is.
FidoAddress ResolveTarget(const FidoAddress& t, const FidoAddress& d);

struct RouteChoice {
  FidoAddress address = NoSendTarget;  // next hop, or NoSendTarget/SendNulTarget
  Flavour flavour = Flavour::kHold;
};

// The first matching global rule, overridden by the first matching rule of
// the current event's schedule; NoSendTarget with Hold when none matches.
RouteChoice SelectRule(const RunContext& context, const FidoAddress& origin,
                       const FidoAddress& destination);

// Prints (after ConsoleGap) and logs "No routing rule for " o arrow d.
void ReportNoRule(const RunContext& context, const FidoAddress& origin,
                  const FidoAddress& destination);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_ROUTE_RULES_H_
