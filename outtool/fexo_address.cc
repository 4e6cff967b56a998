// fexo's address parser. See fexo_address.h.
#include "outtool/fexo_address.h"

#include <cstdint>

namespace kv {
namespace {

// A present part: one or more decimal digits, at most 65535.
bool ParseNumber(const std::string& s, uint16_t* value) {
  if (s.empty()) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so v stays below 655360 and a long run of digits cannot wrap 32
    // bits.
    if (v > 65535) return false;
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// Cuts the text at the first colon, slash and dot and reads the pieces with ParseNumber. The
// address is built in a local and stored only at the end, so a failed parse leaves *result as it
// was.
bool ParseFexoAddress(const std::string& text, const FidoAddress& main, FidoAddress* result) {
  std::string s = text.substr(0, text.find('@'));
  size_t colon = s.find(':');
  size_t slash = s.find('/');
  size_t dot = s.find('.');
  if (colon != std::string::npos && slash == std::string::npos) return false;
  if (colon != std::string::npos && slash < colon) return false;
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) return false;

  FidoAddress a{main.zone, main.net, main.node, 0};
  size_t pos = 0;
  if (colon != std::string::npos) {
    if (!ParseNumber(s.substr(0, colon), &a.zone)) return false;
    pos = colon + 1;
  }
  if (slash != std::string::npos) {
    // "/" node alone keeps the main net; "zone:/node" is no address.
    std::string net = s.substr(pos, slash - pos);
    // "/77" gets here with pos 0 and keeps the main net; "2:/5" has pos 2, so its empty net goes
    // to ParseNumber and fails.
    if (!(net.empty() && pos == 0) && !ParseNumber(net, &a.net)) return false;
    pos = slash + 1;
  }
  std::string node = dot == std::string::npos ? s.substr(pos) : s.substr(pos, dot - pos);
  // The node may be left out only in the ".7" form; "5020/.7" and an empty text go on to
  // ParseNumber, which refuses them.
  if (!node.empty() || dot == std::string::npos || slash != std::string::npos) {
    if (!ParseNumber(node, &a.node)) return false;
  }
  // Takes all after the first dot, so "1:2/3.4.5" gives "4.5" here and fails.
  if (dot != std::string::npos && !ParseNumber(s.substr(dot + 1), &a.point)) return false;
  *result = a;
  return true;
}

std::string FexoAddressText(const FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

}  // namespace kv
