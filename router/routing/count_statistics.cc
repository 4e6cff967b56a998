// Only the first matching entry counts, so a narrow mask placed before a
// wide one of the same kind takes its addresses out of the wide one.
#include "router/routing/count_statistics.h"

#include "router/nodeidx/node_index.h"

namespace kv {

void CountStatistics(const Settings& settings, StatisticsFile& stats, StatKind kind,
                     const FidoAddress& originator, const FidoAddress& destination,
                     const FidoAddress& packed_to, uint32_t size) {
  auto pick = [&](StatSelector selector) -> const FidoAddress& {
    switch (selector) {
      case StatSelector::kOrig:
        return originator;
      case StatSelector::kDest:
        return destination;
      case StatSelector::kPack:
        break;
    }
    return packed_to;
  };
  for (const StatEntry& entry : settings.stats) {
    if (entry.kind != kind || !MatchMask(entry.mask, pick(entry.match_by))) continue;
    stats.Update(pick(entry.count_by), static_cast<uint16_t>(entry.counter), size);
    return;
  }
}

}  // namespace kv
