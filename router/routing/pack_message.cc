// The Via address and the originator note are settled only when the packet
// is ready to take the message, so a busy next hop gets no "Notify" line.
#include "router/routing/pack_message.h"

#include <optional>

#include "common/log.h"
#include "router/outbound/commit_batch.h"
#include "router/outbound/message_details.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/place_message.h"
#include "router/routing/generated_message.h"
#include "router/runtime/console.h"

namespace kv {
namespace {

// The decisions that wait for a packet ready to take the message: the Via
// address and, for mail from an unlisted originator, the note about it.
void SettleViaAndNotes(ScanState& scan, MessageWork& work, const LinkChoice& link,
                       PackedMessageArgs* args) {
  const ScanFacts& f = work.facts;
  const ComputedRoute& route = work.route;
  if (route.boss_routed) {
    args->via_address = f.o;
  } else if (f.local) {
    args->via_address = link.packet_origin;
  } else {
    args->via_address = AkaForZone(scan.context.settings, route.address);
  }
  args->via_domain = scan.context.settings.via_domain
                         ? DomainForZone(scan.context.settings, args->via_address.zone)
                         : "";
  work.via = args->via_address;
  work.via_known = true;
  if (scan.dynamic) return;
  const ListingCheck origin = CheckListed(scan.context.settings, f.o);
  if (origin.ok) return;
  args->second_note = OriginatorNote(f.o, origin.reason);
  work.originator_note = args->second_note;
  const std::string text =
      "Notify: The originator, " + FormatAddress(f.o) + ", is " + origin.reason;
  scan.context.Gap();
  scan.context.console.Line(text);
  LogLine(kMarkMessage, text);
}

}  // namespace

uint16_t PackMessage(ScanState& scan, MessageWork& work, const LinkChoice& link,
                     PackedMessageResult* result) {
  const ScanFacts& f = work.facts;
  const ComputedRoute& route = work.route;

  PackedMessageArgs args;
  args.follow_route_list = route.from_route_kludge;
  args.add_via = !(scan.dynamic && scan.base->IsSent());
  args.origin = f.o;
  args.destination = f.p;
  args.extra_tokens = work.extra_flags;
  args.first_note = work.loop_note;
  args.flags_line = scan.info->flags_found ? scan.info->flags_line : "";
  args.route_active = scan.info->route_found;
  args.route_hop_index = scan.hop.hop_index;

  PacketPlace place;
  const uint16_t chosen = ChoosePacket(scan.context, route.address, route.flavour, *link.link,
                                       link.packet_origin, &place, scan.batch);
  if (chosen == kOutboundBusy) scan.busy_node = place.busy_node();
  if (chosen != kOutboundDone) return chosen;
  SettleViaAndNotes(scan, work, link, &args);
  std::string bytes;
  RenderPackedMessage(*scan.base, MessageDetailsOf(*scan.base, scan.area->kind), args, &bytes,
                      result);
  // Without a batch of the scan's, the message is a batch of its own.
  std::optional<PendingBatch> alone;
  PendingBatch* batch = scan.batch;
  if (batch == nullptr) batch = &alone.emplace(scan.context);
  place.HandFlagTo(batch);
  batch->Add(place.path(), place.header(), std::move(bytes), work.mark, scan.dynamic);
  work.in_batch = true;
  // A message whose mark is made here, at once, must be durable first.
  if (!work.deferred && batch->CommitNow() != 0) return kOutboundPackFailed;
  return kOutboundDone;
}

}  // namespace kv
