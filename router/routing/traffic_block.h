// The block of lines the traffic log gets for every packed message: a
// headline with the packing time, sender, addressee, optional extra
// headers, subject, Via address and a closing line with a number. Building
// the lines is kept apart from the message base and the file so that the
// layout can be checked on its own.
#ifndef KV_ROUTER_ROUTING_TRAFFIC_BLOCK_H_
#define KV_ROUTER_ROUTING_TRAFFIC_BLOCK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/text.h"

namespace kv {

inline constexpr std::size_t kTrafficLineWidth = 76;

// Everything one block shows, already taken from the message.
struct TrafficFacts {
  DateTime now;           // moment of packing
  int weekday = 0;        // of `now`, 0 = Sunday
  std::string from_name;  // sender
  FidoAddress origin;
  DateTime written;     // date the message was written
  std::string to_name;  // addressee
  FidoAddress destination;
  FidoAddress next_hop;          // shown after " via " when not the destination
  DateTime received;             // date the message reached this node
  std::string x_by, x_fr, x_to;  // each line only when not empty
  std::string subject;
  FidoAddress via;
  uint32_t number = 0;  // shown in the closing line
};

// The separator byte: a box-drawing line on the DOS code page when pretty
// output is on, "-" otherwise.
char TrafficSeparator(bool pretty);

// The lines of one block, each at most 76 characters, without line ends.
std::vector<std::string> BuildTrafficBlock(const TrafficFacts& facts, bool pretty);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_TRAFFIC_BLOCK_H_
