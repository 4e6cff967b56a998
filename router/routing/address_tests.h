// The address tests the router relies on: own address and own node, the
// AKA chosen for a destination, the link and packet origin of a next hop,
// Down/Hold/Pvt status from the nodelist, the listing check with its last
// reason, and the two configuration lists consulted for loops and #ROUTE.
#ifndef KV_ROUTER_ROUTING_ADDRESS_TESTS_H_
#define KV_ROUTER_ROUTING_ADDRESS_TESTS_H_

#include <string>

#include "common/address.h"
#include "router/config/settings.h"

namespace kv {

// Equal to one of the own addresses in all four fields.
bool IsOwnAddress(const Settings& settings, const FidoAddress& a);
// Equal to an own address in zone, net and node.
bool IsOwnNode(const Settings& settings, const FidoAddress& a);
// The own address closest to a; the main address wins ties.
FidoAddress ChooseAka(const Settings& settings, const FidoAddress& a);
// The first own address in a's zone, else the main address.
FidoAddress AkaForZone(const Settings& settings, const FidoAddress& a);

struct LinkChoice {
  const LinkEntry* link = nullptr;  // never null once the configuration is read
  FidoAddress packet_origin;
};
// The first link whose mask matches a, and the packet origin it gives.
LinkChoice FindLink(const Settings& settings, const FidoAddress& a);

// Listed Down or Hold (never an own address).
bool IsDownOrHold(const Settings& settings, const FidoAddress& a);
// An own address, or listed Down, Hold or Pvt.
bool IsUnreachable(const Settings& settings, const FidoAddress& a);

struct ListingCheck {
  bool ok = true;
  std::string reason;  // "INCORRECT", "UNLISTED" or "DOWN" when not ok
};
// Checks a against the nodelist under the CHECKLISTED list. Each caller
// keeps the reason of the check it made, so texts never show the reason of
// another address's check.
ListingCheck CheckListed(const Settings& settings, const FidoAddress& a);

// Some BOUNCELOOPSDIRECT mask matches a.
bool MatchesBounceLoopsDirect(const Settings& settings, const FidoAddress& a);
// Some CANROUTETO entry lets origin route via via.
bool CanRouteTo(const Settings& settings, const FidoAddress& via, const FidoAddress& origin);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_ADDRESS_TESTS_H_
