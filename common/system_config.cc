// The system configuration directory. See system_config.h.
#include "common/system_config.h"

#include "common/platform/platform.h"

namespace kv {

std::string SystemConfigDirectory() {
  std::string dir;
  if (!platform::GetEnv("KORVANE_ETC", &dir) || dir.empty()) return "/etc/ftn/";
  dir = platform::SlashPath(dir);
  return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace kv
