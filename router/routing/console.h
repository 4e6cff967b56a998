// Console output of the routing engine: whole lines on standard output.
// Error lines carry the bell byte themselves.
#ifndef KV_ROUTER_ROUTING_CONSOLE_H_
#define KV_ROUTER_ROUTING_CONSOLE_H_

#include <string>

namespace kv {

inline constexpr char kBell = '\x07';

// Writes text and a line end to the console.
void ConsoleLine(const std::string& text);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_CONSOLE_H_
