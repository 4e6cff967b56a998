// Address tests over the own addresses, the link list and the nodelist.
#include "router/routing/address_tests.h"

#include "common/text.h"
#include "router/nodeidx/node_index.h"
#include "router/routing/node_lookup.h"

namespace kv {
namespace {

// Field 1 of a's nodelist line, upper-cased ("" for an ordinary node).
std::string NodelistStatus(const FidoAddress& a) {
  const std::string line = LookUpNode(a).line;
  const std::string starts = FieldStarts(line);
  return UpperText(FieldAt(line, starts, 1));
}

ListingCheck Listed(bool ok, const std::string& reason) { return ListingCheck{ok, reason}; }

}  // namespace

bool IsOwnAddress(const Settings& settings, const FidoAddress& a) {
  for (const FidoAddress& aka : settings.addresses) {
    if (SameAddress(aka, a)) return true;
  }
  return false;
}

// The point is left out of the comparison, so with 2:5020/1 as an own address 2:5020/1.7 passes
// here but fails IsOwnAddress.
bool IsOwnNode(const Settings& settings, const FidoAddress& a) {
  for (const FidoAddress& aka : settings.addresses) {
    if (aka.zone == a.zone && aka.net == a.net && aka.node == a.node) return true;
  }
  return false;
}

FidoAddress ChooseAka(const Settings& settings, const FidoAddress& a) {
  const auto& akas = settings.addresses;
  if (akas.empty()) return FidoAddress{};
  FidoAddress best = akas.front();
  int best_diff = AddressDifference(best, a);
  for (size_t i = 1; i < akas.size(); ++i) {
    const int diff = AddressDifference(akas[i], a);
    // The strict comparison keeps the earlier entry on equal distance, so list order settles ties
    // between later AKAs too.
    if (diff < best_diff) {
      best = akas[i];
      best_diff = diff;
    }
  }
  return best;
}

FidoAddress AkaForZone(const Settings& settings, const FidoAddress& a) {
  const auto& akas = settings.addresses;
  for (const FidoAddress& aka : akas) {
    if (aka.zone == a.zone) return aka;
  }
  return akas.empty() ? FidoAddress{} : akas.front();
}

LinkChoice FindLink(const Settings& settings, const FidoAddress& a) {
  LinkChoice choice;
  for (const LinkEntry& link : settings.links) {
    // The first match ends the search, so a narrow mask has to stand before a wider one that
    // covers it. The pointer refers into settings.links and holds only while that list is
    // unchanged.
    if (MatchMask(link.mask, a)) {
      choice.link = &link;
      break;
    }
  }
  if (choice.link == nullptr) {
    choice.packet_origin = AkaForZone(settings, a);
  } else if (choice.link->auto_origin) {
    // The automatic choice outranks an origin written in the link entry. kNoOrigin there means
    // none was given, and the zone's AKA is used as for an address without a link.
    choice.packet_origin = ChooseAka(settings, a);
  } else if (!SameAddress(choice.link->origin, kNoOrigin)) {
    choice.packet_origin = choice.link->origin;
  } else {
    choice.packet_origin = AkaForZone(settings, a);
  }
  return choice;
}

bool IsDownOrHold(const Settings& settings, const FidoAddress& a) {
  // An own address is settled before the nodelist is asked. IsUnreachable gives the opposite
  // answer for it, so the two are not interchangeable.
  if (IsOwnAddress(settings, a)) return false;
  const std::string status = NodelistStatus(a);
  return status == "DOWN" || status == "HOLD";
}

bool IsUnreachable(const Settings& settings, const FidoAddress& a) {
  if (IsOwnAddress(settings, a)) return true;
  const std::string status = NodelistStatus(a);
  return status == "DOWN" || status == "HOLD" || status == "PVT";
}

ListingCheck CheckListed(const Settings& settings, const FidoAddress& a) {
  if (a.zone == 0 || a.net == 0) return Listed(false, "INCORRECT");
  // These pass without a nodelist lookup, whatever the CHECKLISTED entries say.
  if (a.node == 65535 || a.node == 9999 || IsOwnNode(settings, a)) return Listed(true, "");
  for (const ChecklistedEntry& entry : settings.checklisted) {
    if (!MatchMask(entry.mask, a)) continue;
    // The first matching entry decides; one with check off exempts its addresses from wider
    // entries further down.
    if (!entry.check) return Listed(true, "");
    FidoAddress node = a;
    node.point = 0;
    const std::string line = LookUpNode(node).line;
    if (line.empty()) return Listed(false, "UNLISTED");
    // The comma makes the whole first field count, and substr from 0 is valid for a shorter line.
    // Hold and Pvt nodes pass.
    if (settings.downs_like_unlisted && UpperText(line.substr(0, 5)) == "DOWN,") {
      return Listed(false, "DOWN");
    }
    return Listed(true, "");
  }
  return Listed(true, "");
}

bool MatchesBounceLoopsDirect(const Settings& settings, const FidoAddress& a) {
  for (const FidoAddress& mask : settings.bounce_loops_direct) {
    if (MatchMask(mask, a)) return true;
  }
  return false;
}

bool CanRouteTo(const Settings& settings, const FidoAddress& via, const FidoAddress& origin) {
  for (const CanRouteToEntry& entry : settings.can_route_to) {
    // One entry has to match both; a via from one entry and an originator from another do not
    // combine.
    if (MatchMask(entry.via, via) && MatchMask(entry.originator, origin)) return true;
  }
  return false;
}

}  // namespace kv
