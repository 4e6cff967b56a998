// Writing one message into a packet: the FTS-0001 packed message header, the
// text streamed line by line from the message base with the kludge lines the
// router adds, rewrites or drops (FLAGS, #ROUTE, notifications, the JAM
// addressing, Via, PATH and SEEN-BY lines), a Via line of its own, and the
// packet's end. A failed write leaves the packet as it was before.
#ifndef KV_ROUTER_OUTBOUND_PACKED_MESSAGE_H_
#define KV_ROUTER_OUTBOUND_PACKED_MESSAGE_H_

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"

namespace kv {

// What the packer reads from the concrete base beyond MessageBase
// (MessageDetailsOf in message_details.h fills it).
struct MessageDetails {
  AreaKind kind = AreaKind::kFido;
  uint16_t msg_attribute = 0;  // *.MSG attribute word
  uint32_t jam_attribute = 0;  // JAM attribute
  DateTime written;            // *.MSG date and time; JAM DateWritten
  // JAM kludge lines, each ended by CR. When empty, the packer takes them
  // from the text as it goes: they are the part of a JAM message's text at
  // negative text positions.
  std::string jam_kludge_text;
};

// The caller's decisions for one packed message.
struct PackedMessageArgs {
  FidoAddress via_address;         // shown in notes and the Via line
  std::string via_domain;          // "@" + it in the Via line when not empty
  bool follow_route_list = false;  // the next hop came from the #ROUTE line
  bool add_via = true;
  FidoAddress origin;  // packed message header addresses
  FidoAddress destination;
  FlagsTokens extra_tokens;  // added to the message's own
  std::string first_note;    // notifications; empty: none
  std::string second_note;
  // From the kludge parser and the route hop state of the message.
  std::string flags_line;     // ^A + the message's FLAGS line; empty: none
  bool route_active = false;  // the message has a route list
  int route_hop_index = 0;    // word of the route line that gave the next hop
};

struct PackedMessageResult {
  uint32_t text_bytes = 0;  // bytes after the header fields, final zero included
  std::string from_value;   // first "FROM: " line, trimmed, at most 255
  std::string to_value;     // first "TO: " line
};

// The packed message attribute word of the message.
uint16_t PackedAttribute(const MessageDetails& details);

// The Via line (with ^A, without CR) for `address` and `domain` at `utc`,
// with the local zone `east_seconds` ahead of UTC.
std::string ViaLine(const FidoAddress& address, const std::string& domain, const DateTime& utc,
                    int32_t east_seconds);

// Builds the packed message of the open message in *bytes: the packed
// message header, the text and its NUL, as it goes into a packet over the
// packet's terminator (which the writer of the packet puts after it).
void RenderPackedMessage(MessageBase& message, const MessageDetails& details,
                         const PackedMessageArgs& args, std::string* bytes,
                         PackedMessageResult* result);

// Appends the open message to the packet `file_name` (read/write, deny all),
// which must be at least 60 bytes long. Returns false when the packet cannot
// be opened, is too short, or a write fails; after a failed write the packet
// is cut back to its length before the message.
bool WritePackedMessage(MessageBase& message, const MessageDetails& details,
                        const std::string& file_name, const PackedMessageArgs& args,
                        PackedMessageResult* result);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_PACKED_MESSAGE_H_
