// The outbound root of a zone: OUTBOUND, or with MULTIPLYOUTBOUNDS a sibling
// named after the zone's domain when that differs from DOMAIN.
#ifndef KV_ROUTER_OUTBOUND_OUTBOUND_ROOT_H_
#define KV_ROUTER_OUTBOUND_OUTBOUND_ROOT_H_

#include <cstdint>
#include <string>

#include "router/config/settings.h"
#include "router/outbound/outbound_names.h"

namespace kv {

// The root directory (ending in a separator) under which `zone`'s mail
// lives; the zone directory rule of outbound_names.h applies below it.
std::string OutboundRootForZone(const Settings& settings, uint16_t zone);

// The reading-side description of the configured outbound (OUTBOUND, the
// domain names, the main zone), for scans of the tree.
OutboundLayout ConfiguredLayout(const Settings& settings);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_OUTBOUND_ROOT_H_
