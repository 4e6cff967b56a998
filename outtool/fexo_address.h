// fexo's own address syntax: the forms an operator types on the command line
// and that the mailer's transfer log holds. Only decimal numbers, parts taken
// from the main address when left out, a domain after "@" ignored. It is
// stricter than the router's parser, which also reads hexadecimal and masks.
#ifndef KV_OUTTOOL_FEXO_ADDRESS_H_
#define KV_OUTTOOL_FEXO_ADDRESS_H_

#include <string>

#include "common/address.h"

namespace kv {

// Reads [zone ":"] [net "/"] node ["." point] ["@" domain], "/" node or
// "." point. Missing zone, net and (in the "." form) node come from `main`,
// a missing point is 0. On success stores the address and returns true.
// A number beyond 65535 makes the text no address.
bool ParseFexoAddress(const std::string& text, const FidoAddress& main, FidoAddress* result);

// zone:net/node.point, the point always shown.
std::string FexoAddressText(const FidoAddress& a);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_ADDRESS_H_
