// Reads what the packet writer needs from the concrete message base of a
// message: the *.MSG attribute word and date with seconds, or the JAM
// attribute, DateWritten and kludge text.
#ifndef KV_ROUTER_OUTBOUND_MESSAGE_DETAILS_H_
#define KV_ROUTER_OUTBOUND_MESSAGE_DETAILS_H_

#include "router/config/settings.h"
#include "router/msgbase/message_base.h"
#include "router/outbound/packed_message.h"

namespace kv {

// `message` must be a MsgBase for kind FIDO and a JamBase for kind JAM,
// opened on the message to pack.
MessageDetails MessageDetailsOf(MessageBase& message, AreaKind kind);

// "MM-DD-YY" and "HH:MM[:SS]" as a date; two-digit years below 80 are
// 20yy, the others 19yy.
DateTime MessageDate(const std::string& mm_dd_yy, const std::string& time);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_MESSAGE_DETAILS_H_
