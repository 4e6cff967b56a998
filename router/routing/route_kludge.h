// The #ROUTE kludge: a route list written by the sender, whose first word
// after "#ROUTE" that is not one of our addresses becomes the next hop when
// CANROUTETO allows it. The hop state lives beside KludgeInfo and is reset
// with it before each message; the packet writer rewrites the line from it.
#ifndef KV_ROUTER_ROUTING_ROUTE_KLUDGE_H_
#define KV_ROUTER_ROUTING_ROUTE_KLUDGE_H_

#include <cstdint>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"

namespace kv {

struct RouteHopState {
  FidoAddress hop;         // RouteHop: the current hop of the route line
  uint16_t hop_index = 0;  // RouteHopIndex: word number (1 = "#ROUTE") that gave it
  bool foreign = false;    // hop is not one of our addresses: the list names a next hop

  void Reset() { *this = RouteHopState(); }
};

// Chooses the hop from info.route_line (when route_found), missing address
// parts taken from origin. A list of only our own addresses, or of none,
// leaves foreign false: it names no next hop.
void AdvanceRouteKludge(const Settings& settings, const FidoAddress& origin, const KludgeInfo& info,
                        RouteHopState* hop);

// Looks for a "#ROUTE" line in the body of message (JAM bases keep no such
// kludge), takes the first one as the route line and advances the hop.
void FindRouteLineInText(const Settings& settings, MessageBase& message, const FidoAddress& origin,
                         KludgeInfo* info, RouteHopState* hop);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_ROUTE_KLUDGE_H_
