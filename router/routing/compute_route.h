// The whole routing decision for one message: zonegating, boss routing,
// the #ROUTE list, the HUB flag and the route rules give the next hop and
// the flavour; the message's own flavour request then overrides the rule's.
// Also the loop test over the message's Via lines.
#ifndef KV_ROUTER_ROUTING_COMPUTE_ROUTE_H_
#define KV_ROUTER_ROUTING_COMPUTE_ROUTE_H_

#include <vector>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"
#include "router/outbound/run_context.h"
#include "router/routing/route_kludge.h"

namespace kv {

// What the area scan knows of a message when it asks for its route.
struct MessageFacts {
  FidoAddress originator;          // o
  FidoAddress header_destination;  // h; zonegating and boss routing change it
  FidoAddress final_destination;   // F, from INTL
  bool zonegate = false;           // by INTL, or made so by the ZON flag
  bool local = false;
  bool direct = false;
  Flavour requested = Flavour::kNormal;  // R; Normal stands for "none requested"
  bool attach = false;
  bool request = false;
  bool update_request = false;
  bool files_handled = false;  // attach/requests already put into the outbound
  bool zon_flag = false;
  bool hub_flag = false;
  bool dynamic = false;
  FidoAddress unpacked_from;
  AreaKind base_kind = AreaKind::kFido;
};

struct ComputedRoute {
  FidoAddress address = NoSendTarget;  // w
  Flavour flavour = Flavour::kHold;    // V
  bool from_route_kludge = false;
  bool boss_routed = false;
};

// The next hop and flavour of the message described by facts. message, info
// and hop are the opened message and its kludge state; the body is searched
// for #ROUTE in JAM bases when JAMROUTENOKLUDGE is on (message may be null
// where no JAM base is involved).
ComputedRoute ComputeRoute(const RunContext& context, MessageFacts& facts, MessageBase* message,
                           KludgeInfo& info, RouteHopState& hop);

// True when the Via list shows that the message has already passed us on
// its way to next_hop (CHECKLOOPSCOUNT times), or that one of our systems
// handed it to the same system that often.
bool IsLoop(const Settings& settings, const std::vector<FidoAddress>& via_list,
            const FidoAddress& next_hop);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_COMPUTE_ROUTE_H_
