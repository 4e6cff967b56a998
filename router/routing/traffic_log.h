// The traffic log: one block of lines for every message the area scan
// packs, appended line by line so that several router tasks may share the
// file. Off while TRAFFICLOG is "NUL"; a file that cannot be written is
// reported once and the log is off for the rest of the run.
#ifndef KV_ROUTER_ROUTING_TRAFFIC_LOG_H_
#define KV_ROUTER_ROUTING_TRAFFIC_LOG_H_

#include <cstdint>
#include <string>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/message_base.h"
#include "router/outbound/run_context.h"
#include "router/routing/traffic_block.h"

namespace kv {

// Appends the block for the current message of `base`: its sender,
// addressee and subject, its written and received dates (from the JAM
// header, or the *.MSG date text and file stamp), the given addresses,
// the optional X-By, X-Fr and X-To texts and the closing number.
void WriteTrafficRecord(const RunContext& context, MessageBase& base, AreaKind kind,
                        const FidoAddress& origin, const FidoAddress& destination,
                        const FidoAddress& via, const FidoAddress& next_hop,
                        const std::string& x_by, const std::string& x_fr, const std::string& x_to,
                        uint32_t number);

// The written and received dates of the opened message of `base` (a MsgBase
// for kind FIDO, a JamBase for JAM): JAM's DateWritten and DateProcessed, or
// the *.MSG date text with its seconds and the message file's stamp. The
// quote of a bounced or receipted message shows the same.
void ReadMessageDates(MessageBase& base, AreaKind kind, DateTime* written, DateTime* received);

// The date of a *.MSG header: "MM-DD-YY" (80 and later 19xx, else 20xx)
// and "HH:MM:SS".
DateTime HeldDate(const std::string& mm_dd_yy, const std::string& hh_mm_ss);

// Appends the block for `facts` (its `now` and `weekday` are read from the
// clock here) to the TRAFFICLOG file, in PRETTYMAIL style. After a failed
// write the run's traffic log is off (run.traffic_log_off).
void AppendTrafficBlock(const RunContext& context, TrafficFacts facts);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_TRAFFIC_LOG_H_
