// Whether a packet is whole: a header, whole messages, and the terminator
// 0x0000 as its last two bytes. A packet that is not is damaged: nothing is
// appended to it and it is never unpacked, but kept beside its old name so
// that nothing in it is lost.
#ifndef KV_ROUTER_OUTBOUND_PACKET_CHECK_H_
#define KV_ROUTER_OUTBOUND_PACKET_CHECK_H_

#include <cstdint>
#include <string>

#include "router/runtime/console.h"

namespace kv {

enum class PacketState {
  kWhole,
  kDamaged,     // read to its end, and not whole
  kUnreadable,  // missing, or a read failed
};

// Reads the packet to its end with the rules of the unpacker. For a
// damaged packet that merely ends inside its last message (or lacks only
// its terminator), *torn_at is where that message begins; else -1. For
// any damaged packet *damage_at is where the damage begins, behind its
// last message that reads whole (-1 when even the header is damaged).
PacketState CheckPacket(const std::string& packet, int64_t* torn_at = nullptr,
                        int64_t* damage_at = nullptr);

// Cuts the packet to `size` bytes whose last two are then zero, the
// terminator, without writing (so a full disk cannot stop it).
bool CutPacketBack(const std::string& packet, int64_t size);

// Renames a damaged packet aside in its directory, lower case with ".bad"
// appended (a number after it when that name is taken), and reports it on
// the console and in the log ("!"). Answers the new name, or "" when the
// rename failed (also reported).
std::string SetAsideDamagedPacket(Console& console, const std::string& packet);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_PACKET_CHECK_H_
