// The outbound roots as they are on disk: the directories beside OUTBOUND
// whose name is OUTBOUND's or a domain's and whose extension is OUTBOUND's
// or a zone number. Repacking and the empty outbound cleanup both walk them.
#ifndef KV_ROUTER_OUTBOUND_OUTBOUND_ROOTS_H_
#define KV_ROUTER_OUTBOUND_OUTBOUND_ROOTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "router/outbound/outbound_names.h"

namespace kv {

struct OutboundRoot {
  std::string path;             // parent + name as on disk + "/"
  std::string name;             // the directory's name as on disk
  uint16_t zone = 0;            // the zone its name stands for
  bool main_extension = false;  // its extension is OUTBOUND's (never removed)
};

// The roots found in OUTBOUND's parent directory, in directory order.
std::vector<OutboundRoot> ListOutboundRoots(const OutboundLayout& layout);

// `file` split at its last "." into name and extension (with the dot; a
// lone "." counts as no extension).
void SplitFileName(const std::string& file, std::string* name, std::string* extension);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_OUTBOUND_ROOTS_H_
