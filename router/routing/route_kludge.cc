// Route list words are separated by blanks, tabs and ";" like every word
// list of the router; each names an address relative to the originator.
#include "router/routing/route_kludge.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"
#include "router/routing/address_tests.h"

namespace kv {

// Walks the words of a route line and leaves the first foreign address, or else the last own one,
// in the hop state that FindRouteLineInText also fills. A word that is no address ends the walk,
// keeping the hop found so far.
void AdvanceRouteKludge(const Settings& settings, const FidoAddress& origin, const KludgeInfo& info,
                        RouteHopState* hop) {
  if (!info.route_found) return;
  const std::vector<std::string> words = RouteWords(info.route_line);
  for (size_t i = 1; i < words.size(); ++i) {
    FidoAddress a;
    if (!ParseAddress(words[i], origin, &a)) return;
    if (settings.route_3d) a.point = 0;
    hop->hop = a;
    // Indexes count from 1 with "#ROUTE" itself, so the address at i = 1 is stored as 2.
    hop->hop_index = static_cast<uint16_t>(i + 1);
    if (!IsOwnAddress(settings, a)) {
      hop->foreign = true;
      return;
    }
  }
}

void FindRouteLineInText(const Settings& settings, MessageBase& message, const FidoAddress& origin,
                         KludgeInfo* info, RouteHopState* hop) {
  message.RewindText();
  while (true) {
    const std::string line = message.ReadTextLine(255);
    const std::string upper = UpperText(line.substr(0, 8));
    // Both spellings match in any case; a match has at least seven characters, so substr(6) stays
    // in range.
    if (upper.substr(0, 7) == "#ROUTE " || upper == "#ROUTE: ") {
      ParseRouteLine("#ROUTE" + line.substr(6), info);
      AdvanceRouteKludge(settings, origin, *info, hop);
      break;
    }
    if (message.EndOfText()) break;
  }
  message.RewindText();
}

}  // namespace kv
