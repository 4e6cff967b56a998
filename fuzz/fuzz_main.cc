// The libFuzzer entry of one target; the build compiles this file once per
// target with KV_FUZZ_TARGET set to the target's function.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kv::fuzz::KV_FUZZ_TARGET(data, size);
}
