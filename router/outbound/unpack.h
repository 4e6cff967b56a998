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
// exactly once: the packet is read through first, its messages are staged
// under names the scan does not see, the packet is deleted, and then the
// messages get their numbers. A damaged packet is set aside (renamed to
// ".bad", reported) and nothing of it unpacked; a packet that cannot be
// read or staged (a full disk) stays, with nothing of it in the base
// ("Error in " + name). Answers true when the packet was taken apart.
// Prints and logs "Unpacking " + name first.
bool UnpackPacket(const std::string& packet, const FidoAddress& node, MsgBase* base);

// Finishes what a killed run's unpacking of `packet` left: while the packet
// is untouched (not `committed`, same size and stamp) the staged messages
// are removed; once it is gone they get their numbers in `dynamic`.
void RecoverUnpack(bool committed, const std::string& packet, int64_t size, uint32_t stamp,
                   const std::string& staging, const std::string& dynamic);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_UNPACK_H_
