// Placing one message into the packet of its next hop, in two steps with
// the router's last decisions between them: the packet file of the hop and
// flavour (or a new one in the link's file box) with the node's busy flag
// and a header for a missing or empty packet, then the packed message.
#ifndef KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_
#define KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/message_base.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/packed_message.h"
#include "router/outbound/run_context.h"

namespace kv {

class PacketPlace;
class PendingBatch;

// Chooses the packet of `next_hop` and `flavour` by the link's FILEBOX and
// BUSYBOX, takes the node's busy flag, and writes a header by the link's
// TYPE and PASSWORD with `packet_origin` to a missing or empty packet.
// Returns 0 with *place ready for AppendToPacket; 1 when the node
// directory cannot be made; 185 when the file box cannot be made; 380
// when a new header could not be written; 381 when the zone has no
// outbound directory (printed and logged here); 700 when the node is busy
// (place->busy_node() names it); 381 too when the busy flag could not be
// written (reported). Logs "Generated PKT " for new packets.
// With a batch, a flag the batch holds is used again, and a flag taken
// here goes to the batch (HandFlagTo) once the message is added to it.
uint16_t ChoosePacket(const RunContext& context, const FidoAddress& next_hop, Flavour flavour,
                      const LinkEntry& link, const FidoAddress& packet_origin, PacketPlace* place,
                      PendingBatch* batch = nullptr);

// The packet chosen for one message. The node's busy flag is held from the
// choice until the place goes away, so the mailer never sends a packet
// that is being extended.
class PacketPlace final {
 public:
  PacketPlace() = default;
  PacketPlace(const PacketPlace&) = delete;
  PacketPlace& operator=(const PacketPlace&) = delete;

  const std::string& path() const { return path_; }
  // True when this run begins the packet: with a batch, `header` holds the
  // header bytes the batch writes when it makes the file.
  bool created() const { return created_; }
  const std::string& header() const { return header_; }
  // Hands a flag taken by the choice to `batch`, which holds it until the
  // packet's writes are done.
  void HandFlagTo(PendingBatch* batch);
  // The hop whose busy flag another program held.
  const FidoAddress& busy_node() const { return busy_node_; }

 private:
  friend uint16_t ChoosePacket(const RunContext&, const FidoAddress&, Flavour, const LinkEntry&,
                               const FidoAddress&, PacketPlace*, PendingBatch*);
  std::unique_ptr<NodeLock> lock_;
  std::string stem_;
  std::string path_;
  bool created_ = false;
  std::string header_;
  FidoAddress busy_node_;
};

// Appends `message` to the chosen packet. Returns 0, or 381 when it could
// not be packed (printed and logged here; the packet stays as it was).
uint16_t AppendToPacket(RunState& run, const PacketPlace& place, MessageBase& message,
                        const MessageDetails& details, const PackedMessageArgs& args,
                        PackedMessageResult* result);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_PLACE_MESSAGE_H_
