// The pseudo-random generator of the run (packet names).
#ifndef KV_ROUTER_RUNTIME_RANDOM_H_
#define KV_ROUTER_RUNTIME_RANDOM_H_

#include <cstdint>

namespace kv {

// Seeds the generator from the clock and the process id, at start.
void SeedRandom();
// A number from 0 to range - 1 (0 when range is 0).
uint32_t RandomNumber(uint32_t range);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_RANDOM_H_
