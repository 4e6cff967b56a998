// --help and --version, the two options every Linux program answers before
// it reads anything else. The programs' own options stay as they are.
#ifndef KV_COMMON_LONG_OPTIONS_H_
#define KV_COMMON_LONG_OPTIONS_H_

namespace kv {

enum class LongOption { kNone, kHelp, kVersion };

// kHelp when any argument is "--help", else kVersion when one is
// "--version", else kNone.
LongOption FindLongOption(int argc, char** argv);

}  // namespace kv

#endif  // KV_COMMON_LONG_OPTIONS_H_
