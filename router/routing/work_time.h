// A node's work time and flags as the routing rules see them: the half-hour
// slots of the UTC day in which the node takes mail (from its nodelist
// flags and the zone mail hours), the normalised flag list that ?F rule
// conditions are tested against, and that test itself.
#ifndef KV_ROUTER_ROUTING_WORK_TIME_H_
#define KV_ROUTER_ROUTING_WORK_TIME_H_

#include <cstdint>
#include <string>

#include "common/address.h"
#include "router/config/settings.h"

namespace kv {

// The 48 half-hour slots of the UTC day; bit n is slot n (00:00 is slot 0).
struct WorkTime {
  uint64_t slots = 0;     // the set of working slots
  uint8_t t_start = 255;  // slot of the last T flag's start; 255 unknown, 0 for CM
  uint8_t t_end = 255;    // slot of the last T flag's end; 255 unknown, 0 for CM

  bool Contains(int slot) const { return slot >= 0 && slot < 48 && ((slots >> slot) & 1) != 0; }
};

// The work time of the node at address whose nodelist line is line (empty
// when unlisted): CM all day, #nn/!nn and Txy flags, else its zone mail hour.
WorkTime NodeWorkTime(const Settings& settings, const FidoAddress& address,
                      const std::string& line);

// The flags of a nodelist line (fields 8 on) joined by ",", upper-cased,
// user flags prefixed with "U": CM,XA,U,TAB,V32B gives CM,XA,UTAB,UV32B.
std::string NodeFlagList(const std::string& line);

// True when every flag of wanted (blank or comma separated, "!" for
// "must be absent") is met by the normalised node flags.
bool FlagsMatch(const std::string& node_flags, const std::string& wanted);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_WORK_TIME_H_
