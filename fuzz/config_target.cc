// The configuration target: the input is the main configuration file, read
// through the line pipeline (DEFINE names, %name% substitution, comments)
// and each logical line handed to the section and keyword handlers, as
// ReadConfiguration does. ReadConfiguration itself ends the process on the
// first bad line and then opens logs and the nodelist index, so the target
// runs its loop here instead, goes on after a refused line, and completes
// the settings at the end. Every value is also tried by each value parser.
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/logical_lines.h"
#include "router/config/config_reader.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/config/values.h"

namespace kv::fuzz {
namespace {

void TryValueParsers(const ConfigContext& config, const std::string& value) {
  bool flag = false;
  int32_t number = 0;
  int16_t small = 0;
  std::string text;
  FidoAddress address;
  PacketType packet_type;
  StatSelector selector;
  AreaKind area_kind;
  uint8_t slot = 0;
  (void)ParseBoolean(value, &flag);
  (void)ParseNumber(value, &number);
  (void)ParseSmallNumber(value, &small);
  (void)ParseDirectory(value, &text);
  (void)ParsePath(value, &text);
  (void)ParseFile(value, &text);
  (void)ParseConfigAddress(config.settings, value, &address);
  (void)ParseConfigMask(config.settings, value, &address);
  (void)ParseDomainName(value, &text);
  (void)ParsePacketType(value, &packet_type);
  (void)ParseStatSelector(value, &selector);
  (void)ParseAreaKind(value, &area_kind);
  (void)ParseHalfHour(value, config.run.utc_offset, &slot);
  (void)RemoveQuotes(value);
  (void)HasDirectoryPart(value);
}

}  // namespace

int FuzzConfig(const uint8_t* data, size_t size) {
  PrepareProcess();
  const std::string path = FreshScratchDir() + "KORVANE.CFG";
  WriteScratchFile(path, std::string(reinterpret_cast<const char*>(data), size));
  // Settings and a run of the input's own: nothing is left for the next one.
  Settings settings;
  RunState run;
  RouteSet routes;
  const ConfigContext config{settings, run, routes};
  ResetSettings(settings);
  Section section = Section::kNone;
  ForEachLogicalLine(config, path, [&](const std::string& line) {
    (void)HandleConfigLine(config, &section, line);
    const size_t eq = line.find('=');
    TryValueParsers(config, eq == std::string::npos ? line : line.substr(eq + 1));
  });
  CompleteSettings(config);
  ResetSettings(settings);
  return 0;
}

}  // namespace kv::fuzz
