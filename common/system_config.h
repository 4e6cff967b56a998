// Where a packaged node keeps its configuration: /etc/ftn, the directory
// binkd's and crashmail's Debian packages use beside it. korvane and fexo
// look there last, after KORVANE and the program's own directory.
#ifndef KV_COMMON_SYSTEM_CONFIG_H_
#define KV_COMMON_SYSTEM_CONFIG_H_

#include <string>

namespace kv {

// "/etc/ftn/", or the directory named by KORVANE_ETC (with a "/" added), so
// that tests can search a scratch tree instead of the machine's /etc.
std::string SystemConfigDirectory();

}  // namespace kv

#endif  // KV_COMMON_SYSTEM_CONFIG_H_
