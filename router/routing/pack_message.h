// Packing one message of the scan for its next hop: the arguments the
// packet writer needs (Via address, notes, FLAGS tokens, route list state),
// decided here and handed to PlaceMessage of the outbound.
#ifndef KV_ROUTER_ROUTING_PACK_MESSAGE_H_
#define KV_ROUTER_ROUTING_PACK_MESSAGE_H_

#include <cstdint>

#include "router/outbound/place_message.h"
#include "router/routing/address_tests.h"
#include "router/routing/scan_state.h"

namespace kv {

// Packs the current message for work.route with link; returns the code of
// PlaceMessage (0, 1, 185, 380, 381, 700). Records the Via address used in
// work.via; *result gets the byte count and the FROM:/TO: texts written,
// or the busy hop.
uint16_t PackMessage(ScanState& scan, MessageWork& work, const LinkChoice& link,
                     PlaceResult* result);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_PACK_MESSAGE_H_
