// FidoNet addresses zone:net/node.point: the record, its text forms, the
// lenient parser that fills missing parts from a default address, the mask
// parser of route rules and configuration lists, the strict forms used for
// addresses found in kludge lines, and comparisons. Matching an address
// against a mask lives with the nodelist lookup, because "#" needs the index.
#ifndef KV_COMMON_ADDRESS_H_
#define KV_COMMON_ADDRESS_H_

#include <cstdint>
#include <string>

namespace kv {

struct FidoAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;  // 0 is the node itself
};

inline constexpr uint16_t MaskAny = 65535;   // written "*"
inline constexpr uint16_t MaskBoss = 65534;  // written "#"

// Reads `text` (full or short form, blanks around components, "@domain"
// ignored), taking missing zone, net and node from `def` (never its point).
// Stores the result in *result even on failure; returns true on success.
bool ParseAddress(const std::string& text, const FidoAddress& def, FidoAddress* result);

// Reads an address mask. `point_dialect` false: "#" allowed for net and node;
// true: "#" allowed for node and point. Stores the mask in *result; returns
// true on success.
bool ParseAddressMask(const std::string& text, const FidoAddress& def, bool point_dialect,
                      FidoAddress* result);

// "zone:net/node" plus ".point" when the point is not 0.
std::string FormatAddress(const FidoAddress& a);
// "zone:net/node", the point left out whatever its value.
std::string FormatAddress3D(const FidoAddress& a);

bool SameAddress(const FidoAddress& a, const FidoAddress& b);
// 4 zones differ, 3 nets, 2 nodes, 1 points, 0 equal.
int AddressDifference(const FidoAddress& a, const FidoAddress& b);

// Strict forms for addresses in kludge lines.
bool IsAddress3D(const std::string& text);
bool IsAddress4D(const std::string& text);
// Finds the address after the first "#", else after the first ">", else at
// the start. On success stores it and returns true; on failure stores
// 0:0/0.0 and returns false.
bool ParseEmbeddedAddress(const std::string& text, FidoAddress* result);

// Reads one address number: optional sign, decimal digits or "$" and hex
// digits, blanks around ignored, stored modulo 65536. False when empty,
// malformed or beyond 32 bits.
bool ParseAddressNumber(const std::string& text, uint16_t* value);

}  // namespace kv

#endif  // KV_COMMON_ADDRESS_H_
