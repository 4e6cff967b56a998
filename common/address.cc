// FidoNet address parsing, formatting and comparison. The lenient parser
// fills missing parts from a default; the mask parser knows "*" and "#";
// the strict forms accept only what kludge lines may carry.
#include "common/address.h"

#include <cctype>

#include "common/text.h"

namespace kv {
namespace {

// Only the space character counts as a blank; a tab survives and later makes ParseAddressNumber
// fail.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Inner spaces go too, so ParseAddress reads a node written "1 0" as 10, while its zone and net
// are only trimmed and "2 0/5" fails.
std::string RemoveBlanks(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c != ' ') r += c;
  }
  return r;
}

// Upper case, trim, drop "@" and what follows.
std::string Prepare(const std::string& text) {
  std::string s = UpperText(text);
  size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  return TrimBlanks(s);
}

// A mask component: "*", "#" (when allowed) or a number below 65534.
enum class Part { kNumber, kAny, kBoss, kError };

Part MaskPart(const std::string& raw, bool boss_allowed, uint16_t* value) {
  std::string s = RemoveBlanks(raw);
  if (s == "*") {
    *value = MaskAny;
    return Part::kAny;
  }
  if (s == "#") {
    // Leaves *value as it was, so the caller's mask keeps the default for this part.
    if (!boss_allowed) return Part::kError;
    *value = MaskBoss;
    return Part::kBoss;
  }
  // The range test sees the value after reduction modulo 65536: "70000" passes as 4464, while
  // "65534" and "-1" (65535) are refused because they would read as wildcards. By then *value has
  // already been overwritten, even though the part is an error.
  if (!ParseAddressNumber(s, value) || *value >= MaskBoss) return Part::kError;
  return Part::kNumber;
}

}  // namespace

// Writes *value only on success; ParseAddress relies on this to keep the default for a part that
// fails.
bool ParseAddressNumber(const std::string& text, uint16_t* value) {
  std::string s = TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  // The sign comes before the "$": "-$10" is read, "$-10" is not.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  // Refuses empty text and a lone sign or "$", so at least one digit is needed.
  if (i >= s.size()) return false;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (hex && std::isxdigit(c)) {
      digit = std::toupper(c) - 'A' + 10;
    } else {
      return false;
    }
    n = n * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the text is.
    if (n > (hex ? 0xFFFFFFFFLL : 2147483648LL)) return false;
  }
  // The loop lets 2147483648 through because it is valid with a minus sign; without one it is
  // refused here.
  if (!hex && !negative && n > 2147483647LL) return false;
  if (negative) n = -n;
  *value = static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFF);
  return true;
}

// Cuts parts off the text in the order zone, net, point, and what remains is the node. A bad part
// does not stop the rest: "1:2x0/5" returns false but still stores zone 1, the default net and
// node 5.
bool ParseAddress(const std::string& text, const FidoAddress& def, FidoAddress* result) {
  std::string s = Prepare(text);
  FidoAddress a = def;
  a.point = 0;
  bool ok = true;
  size_t colon = s.find(':');
  if (colon != std::string::npos) {
    // A separator makes its part mandatory: with no ":" the default zone stands, but ":200/5"
    // hands over an empty string and fails.
    ok &= ParseAddressNumber(s.substr(0, colon), &a.zone);
    s.erase(0, colon + 1);
  }
  size_t slash = s.find('/');
  if (slash != std::string::npos) {
    ok &= ParseAddressNumber(s.substr(0, slash), &a.net);
    s.erase(0, slash + 1);
  }
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    ok &= ParseAddressNumber(s.substr(dot + 1), &a.point);
    s.erase(dot);
  }
  s = RemoveBlanks(s);
  // An empty node is not an error, so ".7" and "1:200/" both take the default node.
  if (!s.empty()) ok &= ParseAddressNumber(s, &a.node);
  *result = a;
  return ok;
}

bool ParseAddressMask(const std::string& text, const FidoAddress& def, bool point_dialect,
                      FidoAddress* result) {
  std::string s = Prepare(text);
  FidoAddress m = def;
  m.point = 0;
  *result = m;
  // A lone "*" or "#" covers all zones, so it is handled before the default zone in m can apply.
  if (RemoveBlanks(s) == "*") {
    *result = {MaskAny, MaskAny, MaskAny, MaskAny};
    return true;
  }
  if (RemoveBlanks(s) == "#") {
    *result = {MaskAny, MaskAny, MaskBoss, 0};
    return true;
  }
  bool ok = true;
  size_t colon = s.find(':');
  if (colon != std::string::npos) {
    ok &= MaskPart(s.substr(0, colon), false, &m.zone) != Part::kError;
    s.erase(0, colon + 1);
  }
  size_t slash = s.find('/');
  if (slash != std::string::npos) {
    ok &= MaskPart(s.substr(0, slash), !point_dialect, &m.net) != Part::kError;
    s.erase(0, slash + 1);
  } else {
    // Without a "/", a wildcard after the zone stands for the net and settles the parts below it:
    // "1:*" matches any net, node and point, "1:#" becomes net MaskBoss with node and point 0.
    // Both dialects accept this short form; a bad zone still makes the result false through ok.
    std::string rest = RemoveBlanks(s);
    if (rest == "*") {
      m.net = m.node = m.point = MaskAny;
      *result = m;
      return ok;
    }
    if (rest == "#") {
      m.net = MaskBoss;
      m.node = m.point = 0;
      *result = m;
      return ok;
    }
  }
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    std::string p = RemoveBlanks(s.substr(dot + 1));
    if (p == "#") {
      // A "#" point needs a definite zone and net, so "*:200/5.#" fails; m.point then stays 0.
      if (!point_dialect || m.zone == MaskAny || m.net == MaskAny) {
        ok = false;
      } else {
        m.point = MaskBoss;
      }
    } else {
      ok &= MaskPart(p, false, &m.point) != Part::kError;
    }
    s.erase(dot);
  }
  std::string node = RemoveBlanks(s);
  if (node == "*") {
    m.node = MaskAny;
    if (m.point == MaskBoss) ok = false;
  } else if (node == "#") {
    if (point_dialect) {
      if (m.zone == MaskAny || m.net == MaskAny || m.point == MaskAny || m.point == MaskBoss)
        ok = false;
      m.node = MaskBoss;
      // A plain point number beside a "#" node is accepted and dropped: "1:200/#.3" gives point 0.
      // In the other dialect the point is kept.
      m.point = 0;
    } else {
      m.node = MaskBoss;
    }
  } else if (!node.empty()) {
    ok &= MaskPart(node, false, &m.node) != Part::kError;
  }
  *result = m;
  return ok;
}

std::string FormatAddress3D(const FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string FormatAddress(const FidoAddress& a) {
  std::string s = FormatAddress3D(a);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

bool SameAddress(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// The highest differing part decides: 1:200/5 against 2:300/5 gives 4, although the nets differ
// too.
int AddressDifference(const FidoAddress& a, const FidoAddress& b) {
  if (a.zone != b.zone) return 4;
  if (a.net != b.net) return 3;
  if (a.node != b.node) return 2;
  if (a.point != b.point) return 1;
  return 0;
}

bool IsAddress3D(const std::string& text) {
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  // 1-based positions: ":" at 2 or later, "/" at 4 or later.
  if (colon == std::string::npos || colon < 1) return false;
  // The shortest form, "1:2/3", has its "/" at index 3; the order test refuses "1/200:5".
  if (slash == std::string::npos || slash < 3 || slash < colon) return false;
  if (slash + 1 >= text.size()) return false;
  uint16_t v;
  // The parts go through ParseAddressNumber, so signs, "$" numbers and outer blanks pass: "1:200/5
  // " is accepted here but refused by ParseEmbeddedAddress.
  return ParseAddressNumber(text.substr(0, colon), &v) &&
         ParseAddressNumber(text.substr(colon + 1, slash - colon - 1), &v) &&
         ParseAddressNumber(text.substr(slash + 1), &v);
}

bool IsAddress4D(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return IsAddress3D(text);
  uint16_t v;
  return IsAddress3D(text.substr(0, dot)) && ParseAddressNumber(text.substr(dot + 1), &v);
}

bool ParseEmbeddedAddress(const std::string& text, FidoAddress* result) {
  *result = FidoAddress{};
  size_t start = text.find('#');
  if (start == std::string::npos) start = text.find('>');
  bool prefix = start != std::string::npos;
  start = prefix ? start + 1 : 0;
  auto digit = [&](size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
  };
  // The lambdas below share and advance this index, so the order of calls in the condition is the
  // grammar itself.
  size_t i = start;
  // digits ":" digits "/" digits ["." digits] ["@" ...]
  auto digits = [&]() {
    size_t from = i;
    while (digit(i)) ++i;
    return i > from;
  };
  // Steps over the separator only when another character follows it.
  auto separator = [&](char c) {
    if (i >= text.size() || text[i] != c || i + 1 >= text.size()) return false;
    ++i;
    return true;
  };
  if (!digits() || !separator(':') || !digits() || !separator('/') || !digits()) return false;
  if (i < text.size() && text[i] == '.') {
    if (!separator('.') || !digits()) return false;
  }
  if (i < text.size()) {
    // A domain is allowed only when no "#" or ">" came before the address, and it needs at least
    // one character: "1:200/5@f" passes, "#1:200/5@f" does not.
    if (text[i] != '@' || prefix || i + 1 >= text.size()) return false;
  }
  FidoAddress a;
  // The scan checks only the shape; a run of digits beyond the 32-bit limit still fails here,
  // leaving the zero address stored at the top.
  if (!ParseAddress(text.substr(start), FidoAddress{}, &a)) return false;
  *result = a;
  return true;
}

}  // namespace kv
