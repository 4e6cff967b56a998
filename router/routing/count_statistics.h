// Choosing the statistics counter for a packed message or an attached file:
// the first [STAT] entry of the kind whose mask matches the address it
// tests decides which address is counted and in which counter.
#ifndef KV_ROUTER_ROUTING_COUNT_STATISTICS_H_
#define KV_ROUTER_ROUTING_COUNT_STATISTICS_H_

#include <cstdint>

#include "common/address.h"
#include "router/config/settings.h"
#include "router/routing/statistics.h"

namespace kv {

// Adds size to the counter of the first matching entry of kind, in the
// open statistics file `stats`; nothing when no entry matches.
void CountStatistics(const Settings& settings, StatisticsFile& stats, StatKind kind,
                     const FidoAddress& originator, const FidoAddress& destination,
                     const FidoAddress& packed_to, uint32_t size);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_COUNT_STATISTICS_H_
