// Taking one outbound packet apart again: every packed message becomes a
// *.MSG message of the dynamic message base, marked Local, Kill/Sent, In
// transit and Sent, with an "Unpacked from" kludge naming the node the
// packet was for, so that the next scan of that base routes it anew.
#ifndef KV_ROUTER_OUTBOUND_UNPACK_H_
#define KV_ROUTER_OUTBOUND_UNPACK_H_

#include <string>

#include "common/address.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/run_context.h"

namespace kv {

// Attributes every unpacked message gets besides its packed ones.
inline constexpr uint16_t kUnpackedAttributes =
    msg_attr::kLocal | msg_attr::kKillSent | msg_attr::kInTransit | msg_attr::kSent;

// The kludge line (with ^A, without CR) naming the packet's node.
std::string UnpackedFromLine(const FidoAddress& node);

// Unpacks `packet` (for the node `node`) into `base`, an open *.MSG area,
// exactly once: the packet is read through first, its messages are staged
// under names the scan does not see and made durable with their journal
// record, the packet is deleted, and then the messages get their numbers
// (a message whose rename fails keeps its staged name for a later run,
// reported, exit 3). A damaged packet is set aside (renamed to ".bad" with
// every byte) after the messages that read whole before the damage are
// salvaged the same way; that is reported with their count and exit 3. A
// packet that cannot be read or staged (a full disk) stays, with nothing
// of it in the base ("Error in " + name, and the file and the system's
// reason, exit 3). Answers true when the packet was taken apart.
// Prints and logs "Unpacking " + name first.
bool UnpackPacket(const RunContext& context, const std::string& packet, const FidoAddress& node,
                  MsgBase* base);

// For a damaged packet met outside repacking (the packet for `node` that
// mail was to be appended to): salvages what reads whole into the dynamic
// base and sets the packet aside, as UnpackPacket does. True when the
// packet is out of the way.
bool SalvageDamagedPacket(const RunContext& context, const std::string& packet,
                          const FidoAddress& node);

// Finishes what a killed run's unpacking of `packet` left, by the files
// rather than the record's state: while the packet is untouched (same
// size and stamp) the staged messages are removed; once it is gone (or set
// aside) they get their numbers in `dynamic`. False when some could not,
// and the record must stay.
bool RecoverUnpack(const RunContext& context, const std::string& packet, int64_t size,
                   uint32_t stamp, const std::string& staging, const std::string& dynamic);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_UNPACK_H_
