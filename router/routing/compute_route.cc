// The routing decision in the order its cases take precedence.
#include "router/routing/compute_route.h"

#include "router/routing/address_tests.h"
#include "router/routing/route_rules.h"

namespace kv {
namespace {

bool IsFileMessage(const MessageFacts& f) { return f.attach || f.request || f.update_request; }

FidoAddress WithoutPoint(FidoAddress a) {
  a.point = 0;
  return a;
}

}  // namespace

ComputedRoute ComputeRoute(const RunContext& context, MessageFacts& facts, MessageBase* message,
                           KludgeInfo& info, RouteHopState& hop) {
  const Settings& s = context.settings;
  ComputedRoute route;
  // A reference into the caller's facts: zonegating and boss routing below change the header
  // destination the caller sees afterwards.
  FidoAddress& h = facts.header_destination;
  const FidoAddress& o = facts.originator;
  if (facts.files_handled) {
    // The flavour stays at the default Hold here; the requested one is not applied.
    route.address = h;
    return route;
  }

  // A ZON flag makes an interzone message go through the zonegate.
  if (facts.zon_flag && !facts.zonegate && h.zone != o.zone) {
    facts.zonegate = true;
    // Net is the sender's zone and node the destination's: from zone 2 to 3:100/1 this gives 2/3,
    // and the next step sets zone 2, making 2:2/3.
    h.net = o.zone;
    h.node = facts.final_destination.zone;
  }
  if (facts.zonegate) {
    h.zone = o.zone;
    h.point = 0;
  }

  if (s.boss_route && facts.local && !facts.direct && o.point != 0 && !IsFileMessage(facts)) {
    const FidoAddress boss = WithoutPoint(o);
    // If the boss is one of our own addresses, h is kept, since routing there would send the mail
    // to ourselves.
    if (!IsOwnAddress(s, boss)) {
      h = boss;
      route.boss_routed = true;
    }
  }

  const Flavour r = facts.requested;
  if (IsFileMessage(facts)) {
    route.address = facts.unpacked_from;
    route.flavour = r;
  } else if (facts.local && facts.direct) {
    route.address = h;
    route.flavour = Flavour::kDirect;
  } else {
    if (s.jam_route_no_kludge && !info.route_found && facts.base_kind == AreaKind::kJam &&
        message != nullptr) {
      // Reached only when no kludge has supplied a route; what is found lands in the caller's info
      // and hop, tested next.
      FindRouteLineInText(s, *message, o, &info, &hop);
    }
    // A route list that names only us, or nothing, leaves the choice to the
    // rules: packing for an own address would put mail in our own outbound.
    if (info.route_found && hop.foreign && CanRouteTo(s, hop.hop, o) && !IsDownOrHold(s, hop.hop)) {
      route.address = hop.hop;
      route.flavour = Flavour::kDirect;
      route.from_route_kludge = true;
    } else if (facts.hub_flag && facts.local && !route.boss_routed) {
      route.address = ResolveTarget(FidoAddress{MaskAny, MaskAny, MaskBoss, 0}, h);
      // When we are the hub ourselves, the mail goes straight to the node. If that node is ours
      // too, h is one of our points and is addressed in full.
      if (IsOwnAddress(s, route.address)) route.address = WithoutPoint(h);
      if (IsOwnAddress(s, route.address)) route.address = h;
      route.flavour = r;
    } else {
      const RouteChoice choice = SelectRule(context, o, h);
      route.address = choice.address;
      route.flavour = choice.flavour;
      if (SameAddress(route.address, NoSendTarget)) ReportNoRule(context, o, h);
    }
  }

  // A requested Direct replaces only Normal, while other requests replace the rule's flavour: Hold
  // beats Crash, but Direct leaves Crash in place. A #ROUTE hop stays Direct.
  if (!route.from_route_kludge && r != Flavour::kNormal &&
      (r != Flavour::kDirect || route.flavour == Flavour::kNormal)) {
    route.flavour = r;
  }
  return route;
}

bool IsLoop(const Settings& settings, const std::vector<FidoAddress>& via,
            const FidoAddress& next_hop) {
  if (!settings.check_loops) return false;
  const int limit = settings.check_loops_count;
  int c1 = 0;
  bool after_own = false;
  for (size_t i = 0; i < via.size(); ++i) {
    const FidoAddress& e = via[i];
    if (IsOwnAddress(settings, e)) {
      after_own = true;
      if (i + 2 < via.size() && !IsOwnAddress(settings, via[i + 1])) {
        int c2 = 0;
        for (size_t j = i + 2; j + 1 < via.size(); ++j) {
          // Counts later repeats of the pair at i, not the pair itself. With limit 2, own y own y
          // own y is a loop: from i = 0, the pairs at j = 2 and j = 4 bring c2 to 2.
          if (IsOwnAddress(settings, via[j]) && SameAddress(via[j + 1], via[i + 1])) {
            if (++c2 >= limit) return true;
          }
        }
      }
    } else if (after_own && SameAddress(e, next_hop)) {
      if (++c1 >= limit) return true;
      // Another own address has to appear before next_hop counts again, so a repeated entry for it
      // is not taken as a second passage.
      after_own = false;
    }
  }
  return false;
}

}  // namespace kv
