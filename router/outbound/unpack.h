// Taking one outbound packet apart again: every packed message becomes a
// *.MSG message of the dynamic message base, marked Local, Kill/Sent, In
// transit and Sent, with an "Unpacked from" kludge naming the node the
// packet was for, so that the next scan of that base routes it anew.
#ifndef KV_ROUTER_OUTBOUND_UNPACK_H_
#define KV_ROUTER_OUTBOUND_UNPACK_H_

#include <string>

#include "common/address.h"
#include "router/msgbase/msg_base.h"

namespace kv {

// Attributes every unpacked message gets besides its packed ones.
inline constexpr uint16_t kUnpackedAttributes =
    msg_attr::kLocal | msg_attr::kKillSent | msg_attr::kInTransit | msg_attr::kSent;

// The kludge line (with ^A, without CR) naming the packet's node.
std::string UnpackedFromLine(const FidoAddress& node);

// Unpacks `packet` (for the node `node`) into `base`, an open *.MSG area,
// and deletes the packet when every message was saved. On a damaged packet
// reports "Error in " + name, leaves the packet where it is and keeps the
// messages saved before the damage; answers false. Prints and logs
// "Unpacking " + name first.
bool UnpackPacket(const std::string& packet, const FidoAddress& node, MsgBase* base);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_UNPACK_H_
