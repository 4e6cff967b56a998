// What every fuzz target needs around the code it drives: a scratch
// directory of this process that each run starts empty (the readers work on
// files), and the framing by which one fuzz input carries several files.
// Parts of an input are separated by the six bytes "@@KV@@"; a missing part
// is an empty file.
#ifndef KV_FUZZ_FUZZ_INPUT_H_
#define KV_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::fuzz {

inline constexpr char kPartSeparator[] = "@@KV@@";

// Splits the input at each separator into at most `max_parts` parts (the
// last keeps any further separators); always `max_parts` entries.
std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t max_parts);

// The scratch directory of this process, ending in "/", emptied of its
// files; created on first use under the system temporary directory.
std::string FreshScratchDir();

// Writes `bytes` to `path`, replacing the file; false when it fails.
bool WriteScratchFile(const std::string& path, const std::string& bytes);

// The bytes of the file `path`; "" when it cannot be read.
std::string ReadScratchFile(const std::string& path);

// The first time it is called: retries of the file helpers stop waiting,
// so one run never sleeps.
void PrepareProcess();

}  // namespace kv::fuzz

#endif  // KV_FUZZ_FUZZ_INPUT_H_
