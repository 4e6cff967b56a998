// The route file target: the input is a route file, read through the line
// pipeline and each logical line handed to the statement handler with its
// SCHED block, as ReadRouteFile does; that function ends the process on the
// first bad statement, so the target runs its loop here and goes on after a
// refused line. The words of each line are also tried as schedule times
// and day lists.
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/logical_lines.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"

namespace kv::fuzz {

int FuzzRoute(const uint8_t* data, size_t size) {
  PrepareProcess();
  const std::string path = FreshScratchDir() + "ROUTE.CFG";
  WriteScratchFile(path, std::string(reinterpret_cast<const char*>(data), size));
  Settings settings;
  RunState run;
  RouteSet routes;
  const ConfigContext config{settings, run, routes};
  ResetSettings(settings);
  settings.addresses = {FidoAddress{2, 5020, 100, 0}};
  std::string schedule;
  ForEachLogicalLine(config, path, [&](const std::string& line) {
    (void)HandleRouteLine(config, line, &schedule);
    for (const std::string& word : RouteWords(line)) {
      uint16_t minute = 0;
      uint8_t days = 0;
      (void)ParseScheduleTime(word, false, run.utc_offset, &minute);
      (void)ParseScheduleTime(word, true, run.utc_offset, &minute);
      (void)ParseScheduleDays(word, &days);
    }
  });
  return 0;
}

}  // namespace kv::fuzz
