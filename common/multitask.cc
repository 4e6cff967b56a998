// Multitasker support on Linux: the description is the system's name and
// release, and the idle wait sleeps.
#include "common/multitask.h"

#include "common/platform/platform.h"

namespace kv {
namespace {

std::string g_description = "Linux";

}  // namespace

void DetectMultitasker() { g_description = platform::OsDescription(); }

const std::string& MultitaskerDescription() { return g_description; }

int MultitaskerType() { return 0; }

void WaitIdle(uint32_t ms) { platform::SleepMs(ms); }

std::string VersionText(int major, int minor) {
  std::string m = std::to_string(minor);
  if (m.size() == 1) m = "0" + m;
  if (m.size() == 2 && m[1] == '0') m.pop_back();
  return std::to_string(major) + "." + m;
}

}  // namespace kv
