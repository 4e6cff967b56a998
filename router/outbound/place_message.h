// Placing one message into the packet of its next hop: the packet file of
// the hop and flavour (or a new one in the link's file box), the node's busy
// flag held over the whole write, a new header for a missing or empty
// packet, then the packed message.
#ifndef KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_
#define KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_

#include <cstdint>
#include <functional>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/message_base.h"
#include "router/outbound/packed_message.h"

namespace kv {

// Called once the packet is ready, just before the message is written, so
// that notes and the Via address are worked out only for messages that are
// really packed (never for a busy node).
using BeforePacking = std::function<void(PackedMessageArgs* args)>;

// What placing a message gives back.
struct PlaceResult {
  PackedMessageResult packed;  // of the message written
  FidoAddress busy_node;       // the hop whose busy flag was held by another
};

// Packs `message` for `next_hop` with `flavour`, using the link's TYPE,
// PASSWORD, FILEBOX and BUSYBOX and `packet_origin` for a new header.
// Returns 0; 1 when the node directory cannot be made; 185 when the file
// box cannot be made; 380 when a new header could not be written; 381 when
// the message could not be packed (printed and logged here); 700 when the
// node is busy (result->busy_node names it). Logs "Generated PKT " for new
// packets.
uint16_t PlaceMessage(MessageBase& message, const MessageDetails& details,
                      const FidoAddress& next_hop, Flavour flavour, const LinkEntry& link,
                      const FidoAddress& packet_origin, PackedMessageArgs args,
                      const BeforePacking& before_packing, PlaceResult* result);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_
