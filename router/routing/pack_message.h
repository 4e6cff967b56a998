// Packing one message of the scan for its next hop: the arguments the
// packet writer needs (Via address, notes, FLAGS tokens, route list state)
// are decided here, around the outbound's ChoosePacket and the batch.
#ifndef KV_ROUTER_ROUTING_PACK_MESSAGE_H_
#define KV_ROUTER_ROUTING_PACK_MESSAGE_H_

#include <cstdint>

#include "router/outbound/packed_message.h"
#include "router/routing/address_tests.h"
#include "router/routing/scan_state.h"

namespace kv {

// Packs the current message for work.route with link into the scan's
// batch; returns the code of ChoosePacket, or 381 when the commit failed
// (0, 1, 185, 380, 381, 700; with 700 scan.busy_node names the hop). A
// message whose mark is not deferred (work.deferred) is committed at once.
// Records the Via address used in work.via; *result gets the byte count
// and the FROM:/TO: texts written.
uint16_t PackMessage(ScanState& scan, MessageWork& work, const LinkChoice& link,
                     PackedMessageResult* result);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_PACK_MESSAGE_H_
