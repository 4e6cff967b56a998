// The delivery class of outbound mail and its two extension tables, packet
// and flow file, shared by the configuration reader (which may replace the
// tables), the outbound layout and the outbound utility. Header-only so that
// every program can use it without linking the router's configuration.
#ifndef KV_ROUTER_CONFIG_FLAVOUR_H_
#define KV_ROUTER_CONFIG_FLAVOUR_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace kv {

enum class Flavour : uint8_t {
  kNormal = 0,
  kDirect = 1,
  kCrash = 2,
  kHold = 3,
  kImmediate = 4,
};

inline constexpr int kFlavourCount = 5;

// Indexed by Flavour. Replaced by FLAVOREXTENSIONS and IMMFLAVOR at start,
// read-only afterwards.
inline std::array<std::string, kFlavourCount> PacketExtensions = {"OUT", "DUT", "CUT", "HUT",
                                                                  "IUT"};
inline std::array<std::string, kFlavourCount> FlowExtensions = {"FLO", "DLO", "CLO", "HLO", "ILO"};

inline const std::string& PacketExtension(Flavour f) {
  return PacketExtensions[static_cast<int>(f)];
}
inline const std::string& FlowExtension(Flavour f) { return FlowExtensions[static_cast<int>(f)]; }

// The name shown in log and console lines, with its leading blank.
inline std::string FlavourName(Flavour f) {
  static const char* const kNames[kFlavourCount] = {" Normal", " Direct", " Crash", " Hold",
                                                    " Immediate"};
  int i = static_cast<int>(f);
  return i < kFlavourCount ? kNames[i] : " ?";
}

inline void ResetFlavourExtensions() {
  PacketExtensions = {"OUT", "DUT", "CUT", "HUT", "IUT"};
  FlowExtensions = {"FLO", "DLO", "CLO", "HLO", "ILO"};
}

// Takes the ten FLAVOREXTENSIONS words: packet extensions of Hold, Normal,
// Direct, Crash, Immediate, then flow extensions in the same order. Returns
// false and leaves the tables unchanged when there are not ten words, a word
// is longer than three characters, the Direct packet extension equals another
// packet extension, or a packet extension equals a flow extension. The
// Direct packet must stay apart because a direct packet is told from the
// others by its extension alone.
inline bool SetFlavourExtensions(const std::vector<std::string>& words) {
  if (words.size() != 10) return false;
  static const Flavour kOrder[kFlavourCount] = {Flavour::kHold, Flavour::kNormal, Flavour::kDirect,
                                                Flavour::kCrash, Flavour::kImmediate};
  std::array<std::string, kFlavourCount> packet, flow;
  for (int i = 0; i < 10; ++i) {
    if (words[i].size() > 3) return false;
    std::string ext = UpperText(words[i]);
    int slot = static_cast<int>(kOrder[i % kFlavourCount]);
    (i < kFlavourCount ? packet : flow)[slot] = ext;
  }
  const int direct = static_cast<int>(Flavour::kDirect);
  for (int i = 0; i < kFlavourCount; ++i) {
    if (i != direct && packet[i] == packet[direct]) return false;
    for (int j = 0; j < kFlavourCount; ++j) {
      if (packet[i] == flow[j]) return false;
    }
  }
  PacketExtensions = packet;
  FlowExtensions = flow;
  return true;
}

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_FLAVOUR_H_
