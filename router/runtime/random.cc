// The generator of the run. See random.h.
#include "router/runtime/random.h"

#include <random>

#include "common/platform/platform.h"

namespace kv {
namespace {

// Holds one process-wide generator, which SeedRandom seeds and RandomNumber advances.
std::mt19937 g_random;

}  // namespace

void SeedRandom() {
  // The process id keeps runs started at the same instant apart.
  g_random.seed(static_cast<uint32_t>(platform::UnixNow()) ^
                (static_cast<uint32_t>(platform::ReadLocalClock().hundredths) << 16) ^
                static_cast<uint32_t>(platform::ProcessId()));
}

uint32_t RandomNumber(uint32_t range) {
  if (range == 0) return 0;
  // Both bounds are inclusive; a range of 0 would wrap here.
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(g_random);
}

}  // namespace kv
