// The main configuration file, from its first line to the route file.
#include "router/config/config_reader.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/system_config.h"
#include "common/text.h"
#include "router/config/config_errors.h"
#include "router/config/config_keywords.h"
#include "router/config/config_text.h"
#include "router/config/line_reader.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/config/values.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {

namespace {

// A [LINK] or [STAT] section counts its entries under an own address.
void EnsureOwnAddress(Settings& settings) {
  auto& akas = settings.addresses;
  if (akas.empty()) akas.push_back(FidoAddress{});
}

// The configuration line as the handlers judge it, with the problem noted
// when one refuses it without saying why.
bool HandleConfigLineNoted(const ConfigContext& config, Section* section, const std::string& line);

// Where the configuration was looked for and how to point at another, for
// a file that cannot be opened.
std::string WhereConfigurationIsLooked(const RunState& run) {
  if (run.options.config_path != RunOptions{}.config_path) {
    return "The file was given with /C; without /C korvane reads KORVANE.CFG in its home "
           "directory.";
  }
  std::string korvane;
  if (platform::GetEnv("KORVANE", &korvane) && !korvane.empty()) {
    return "Looked for in " + run.home_directory +
           ", the directory named by the environment variable KORVANE; give another file "
           "with /Cfile.";
  }
  return "Looked for in " + run.home_directory + ", the program's directory, and in " +
         SystemConfigDirectory() +
         ", because the environment variable KORVANE is not set; set KORVANE to the directory "
         "of KORVANE.CFG, or give the file with /Cfile.";
}

bool KorvaneVariableSet() {
  std::string korvane;
  return platform::GetEnv("KORVANE", &korvane) && !korvane.empty();
}

// A node installed from a package keeps its configuration in /etc/ftn, not
// beside the program: without KORVANE, that directory becomes the home when
// the program's own has no such file.
void SettleHomeDirectory(RunState& run) {
  const std::string& name = run.options.config_path;
  if (HasDirectoryPart(name) || KorvaneVariableSet()) return;
  if (FileExists(run.home_directory + name)) return;
  const std::string etc = SystemConfigDirectory();
  if (FileExists(etc + name)) run.home_directory = etc;
}

}  // namespace

bool HandleConfigLine(const ConfigContext& config, Section* section, const std::string& line) {
  std::string key = line, value;
  size_t eq = line.find('=');
  if (eq != std::string::npos) {
    key = line.substr(0, eq);
    value = StripBoth(line.substr(eq + 1), ' ');
  }
  key = UpperText(StripBoth(key, ' '));

  if (*section == Section::kNone) {
    if (key != "[MAIN]") {
      NoteLineProblem("The file must begin with [MAIN], not with " + key);
      return false;
    }
    *section = Section::kMain;
    return true;
  }
  if (key == "[LINK]" || key == "[STAT]") {
    EnsureOwnAddress(config.settings);
    *section = key == "[LINK]" ? Section::kLink : Section::kStat;
    return true;
  }
  if (key == "[FEXO]") {
    *section = Section::kFexo;
    return true;
  }
  switch (*section) {
    case Section::kMain:
      return HandleMainKeyword(config, key, value);
    case Section::kLink:
      return HandleLinkKeyword(config, key, value);
    case Section::kStat:
      return HandleStatKeyword(config, key, value);
    case Section::kFexo:
      return true;  // the outbound utility's section
    case Section::kNone:
      break;
  }
  return false;
}

namespace {

bool HandleConfigLineNoted(const ConfigContext& config, Section* section, const std::string& line) {
  ClearLineProblem();
  if (HandleConfigLine(config, section, line)) return true;
  if (LineProblem().empty()) NoteLineProblem("Not a valid line: " + line);
  return false;
}

}  // namespace

std::string ConfigurationPath(const RunState& run) {
  std::string path = run.options.config_path;
  if (!HasDirectoryPart(path)) path = run.home_directory + path;
  return path;
}

uint16_t ReadConfiguration(const ConfigContext& config) {
  ResetSettings(config.settings);
  SettleHomeDirectory(config.run);
  const std::string path = ConfigurationPath(config.run);
  ConfigText file;
  uint16_t rc = file.Open(path);
  if (rc != 0) return FailCantOpen(config, path, rc, WhereConfigurationIsLooked(config.run));

  int32_t counter = 0;
  Section section = Section::kNone;
  for (;;) {
    std::string line;
    rc = ReadLogicalLine(config, file, &counter, &line);
    if (rc != 0) return rc;
    if (line.empty()) break;
    if (!HandleConfigLineNoted(config, &section, line)) return FailLine(config, counter, path);
  }

  CompleteSettings(config);
  OpenRunLog(config.settings, config.run);
  if (file.Close() != 0) return FailIoError(config, path);
  rc = OpenNodelistIndex(config);
  if (rc != 0) return rc;
  return ReadRouteFile(config);
}

}  // namespace kv
