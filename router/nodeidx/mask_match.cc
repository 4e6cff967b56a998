// Address masks with "*" and "#" components: matching (where "#" is
// resolved through the region and hub tests of the index) and the text
// form of route targets.
#include "common/text.h"
#include "router/nodeidx/node_index.h"

namespace kv {

bool MatchMask(const FidoAddress& mask, const FidoAddress& address) {
  auto fits = [](uint16_t m, uint16_t a) { return m == a || m == MaskAny; };
  if (fits(mask.zone, address.zone) && fits(mask.net, address.net) &&
      fits(mask.node, address.node) && fits(mask.point, address.point))
    return true;
  if (mask.node == MaskBoss && InRegion(mask, address)) return true;
  return mask.point == MaskBoss && UnderHub(mask, address);
}

std::string FormatMaskComponent(uint16_t value) {
  if (value == MaskAny) return "*";
  if (value == MaskBoss) return "#";
  return NumText(value);
}

std::string FormatTarget(const FidoAddress& mask) {
  if (mask.zone == MaskBoss && mask.net == MaskBoss && mask.node == MaskBoss &&
      mask.point == MaskBoss)
    return "NUL";
  if (mask.zone == 0 && mask.net == 0 && mask.node == 0 && mask.point == 0) return "UNKNOWN";
  std::string text = FormatMaskComponent(mask.zone) + ":" + FormatMaskComponent(mask.net) + "/" +
                     FormatMaskComponent(mask.node);
  if (mask.point != 0) text += "." + FormatMaskComponent(mask.point);
  return text;
}

}  // namespace kv
