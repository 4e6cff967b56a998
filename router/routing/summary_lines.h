// The block of lines that describes one message in the traffic log and in
// the quoted copy of a bounced message: a separator line and the From, To
// and Subj lines with the message's written and received dates.
#ifndef KV_ROUTER_ROUTING_SUMMARY_LINES_H_
#define KV_ROUTER_ROUTING_SUMMARY_LINES_H_

#include <string>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/message_base.h"

namespace kv {

struct SummaryLines {
  std::string separator;  // 76 line characters (0xC4, or "-" without PRETTYMAIL)
  std::string from;       // "From : " name, origin, written date
  std::string to;         // "To   : " name, destination [via next hop], received date
  std::string subject;    // "Subj : " subject
};

// The lines for the opened message m, sent by origin to destination and
// handed to next_hop (" via " net/node shown when it is not the destination).
SummaryLines BuildSummaryLines(const Settings& settings, MessageBase& m, const FidoAddress& origin,
                               const FidoAddress& destination, const FidoAddress& next_hop);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_SUMMARY_LINES_H_
