// The kludge target: the input's lines (ended by CR or LF, an optional ^A
// dropped) go through the kludge parser with and without CHECKLOOPS, the
// #ROUTE handler and both FLAGS forms, collected into one record as the
// router collects the kludges of one message. Every address found must come
// back unchanged through the router's own "Unpacked from" kludge.
#include <string>

#include "fuzz/fuzz_targets.h"
#include "router/msgbase/kludge.h"

namespace kv::fuzz {
namespace {

void CheckRoundTrip(const FidoAddress& a) {
  KludgeInfo back;
  ParseKludge(UnpackedFromKludge(a).substr(1), KludgeOptions{}, &back);
  if (!SameAddress(back.unpacked_from, a)) Fault("address lost through \"Unpacked from\"");
}

}  // namespace

int FuzzKludge(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  KludgeInfo checked, unchecked;
  FlagsTokens tokens;
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find_first_of("\r\n", at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    if (!line.empty() && line[0] == '\x01') line.erase(0, 1);
    ParseKludge(line, KludgeOptions{true}, &checked);
    ParseKludge(line, KludgeOptions{false}, &unchecked);
    KludgeInfo route;
    ParseRouteLine(line, &route);
    ParseFlagsTokens(line, &tokens);
    at = end + 1;
  }
  CheckRoundTrip(checked.unpacked_from);
  CheckRoundTrip(checked.intl_dest);
  CheckRoundTrip(checked.domain_dest);
  CheckRoundTrip(checked.domain_orig);
  CheckRoundTrip(checked.reply_to_addr);
  for (const FidoAddress& a : checked.via_list) CheckRoundTrip(a);
  ClearViaList(&checked);
  return 0;
}

}  // namespace kv::fuzz
