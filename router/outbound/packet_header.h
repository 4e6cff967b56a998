// Packet headers of the three types the router writes: 2.0 (FTS-0001), 2+
// (FSC-0039) and 2.2 (FSC-0045), 58 bytes each, and new packets made of a
// header and the two-byte terminator. Also the one packet file object all
// packet writes share.
#ifndef KV_ROUTER_OUTBOUND_PACKET_HEADER_H_
#define KV_ROUTER_OUTBOUND_PACKET_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/files.h"
#include "common/text.h"
#include "router/config/settings.h"

namespace kv {

inline constexpr size_t kPacketHeaderSize = 58;
// A packet without messages: header and terminator.
inline constexpr int64_t kEmptyPacketSize = 60;

using PacketHeader = std::array<uint8_t, kPacketHeaderSize>;

// The type as the "Generated PKT " log line shows it, with a trailing blank:
// "v2.0 ", "v2+ " or "v2.2 ".
const char* PacketVersionText(PacketType type);

// The header bytes; `now` (local time) fills the time fields of 2.0 and 2+.
// Password and domains are cut to 8 bytes and padded with zero bytes.
PacketHeader BuildPacketHeader(PacketType type, const FidoAddress& origin,
                               const FidoAddress& destination, const std::string& origin_domain,
                               const std::string& destination_domain, const std::string& password,
                               const DateTime& now);

// Writes a new packet: opens `file_name` (read/write, deny all; created when
// missing), writes the header with the current local time and the terminator
// 0x0000 at its start, closes. True when all of it reached the file; a
// failed header in a file that was empty is cut back to nothing.
bool WritePacketHeader(PacketType type, const FidoAddress& origin, const FidoAddress& destination,
                       const std::string& origin_domain, const std::string& destination_domain,
                       const std::string& password, const std::string& file_name);

// The buffered file every packet write goes through. Like the log it is one
// per process, since it is only a buffer: kPacketBufferSize bytes unless
// set before (korvane's start-up sets kSmallPacketBufferSize for
// SMALLMEMORY).
inline constexpr size_t kPacketBufferSize = 65520;
inline constexpr size_t kSmallPacketBufferSize = 16;
BufferedFile& PacketFile();
void SetPacketBufferSize(size_t bytes);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_PACKET_HEADER_H_
