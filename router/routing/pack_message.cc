// The Via address and the originator note are settled only when the packet
// is ready to take the message, so a busy next hop gets no "Notify" line.
#include "router/routing/pack_message.h"

#include "common/log.h"
#include "router/outbound/message_details.h"
#include "router/outbound/place_message.h"
#include "router/routing/generated_message.h"
#include "router/runtime/console.h"

namespace kv {
uint16_t PackMessage(ScanState& scan, MessageWork& work, const LinkChoice& link,
                     PlaceResult* result) {
  const Settings& s = scan.context.settings;
  const ScanFacts& f = work.facts;
  const ComputedRoute& route = work.route;

  PackedMessageArgs args;
  args.follow_route_list = route.from_route_kludge;
  args.add_via = !(scan.dynamic && scan.base->IsSent());
  args.origin = f.o;
  args.destination = f.p;
  args.extra_tokens = work.extra_flags;
  args.first_note = work.loop_note;
  args.dynamic = scan.dynamic;
  args.flags_line = scan.info->flags_found ? scan.info->flags_line : "";
  args.route_active = scan.info->route_found;
  args.route_hop_index = scan.hop.hop_index;

  const BeforePacking complete = [&](PackedMessageArgs* a) {
    if (route.boss_routed) {
      a->via_address = f.o;
    } else if (f.local) {
      a->via_address = link.packet_origin;
    } else {
      a->via_address = AkaForZone(route.address);
    }
    a->via_domain = s.via_domain ? DomainForZone(a->via_address.zone) : "";
    work.via = a->via_address;
    work.via_known = true;
    if (!scan.dynamic) {
      const ListingCheck origin = CheckListed(f.o);
      if (!origin.ok) {
        a->second_note = OriginatorNote(f.o, origin.reason);
        work.originator_note = a->second_note;
        const std::string text =
            "Notify: The originator, " + FormatAddress(f.o) + ", is " + origin.reason;
        scan.context.Gap();
        scan.context.console.Line(text);
        LogLine(kMarkMessage, text);
      }
    }
  };
  return PlaceMessage(*scan.base, MessageDetailsOf(*scan.base, scan.area->kind), route.address,
                      route.flavour, *link.link, link.packet_origin, args, complete, result);
}

}  // namespace kv
