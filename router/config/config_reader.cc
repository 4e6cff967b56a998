// The main configuration file, from its first line to the route file.
#include "router/config/config_reader.h"

#include "common/text.h"
#include "router/config/config_errors.h"
#include "router/config/config_keywords.h"
#include "router/config/config_text.h"
#include "router/config/line_reader.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/config/values.h"
#include "router/main/runtime.h"

namespace kv {

namespace {

// A [LINK] or [STAT] section counts its entries under an own address.
void EnsureOwnAddress() {
  auto& akas = MutableSettings().addresses;
  if (akas.empty()) akas.push_back(FidoAddress{});
}

}  // namespace

bool HandleConfigLine(Section* section, const std::string& line) {
  std::string key = line, value;
  size_t eq = line.find('=');
  if (eq != std::string::npos) {
    key = line.substr(0, eq);
    value = StripBoth(line.substr(eq + 1), ' ');
  }
  key = UpperText(StripBoth(key, ' '));

  if (*section == Section::kNone) {
    if (key != "[MAIN]") return false;
    *section = Section::kMain;
    return true;
  }
  if (key == "[LINK]" || key == "[STAT]") {
    EnsureOwnAddress();
    *section = key == "[LINK]" ? Section::kLink : Section::kStat;
    return true;
  }
  if (key == "[FEXO]") {
    *section = Section::kFexo;
    return true;
  }
  switch (*section) {
    case Section::kMain:
      return HandleMainKeyword(key, value);
    case Section::kLink:
      return HandleLinkKeyword(key, value);
    case Section::kStat:
      return HandleStatKeyword(key, value);
    case Section::kFexo:
      return true;  // the outbound utility's section
    case Section::kNone:
      break;
  }
  return false;
}

std::string ConfigurationPath() {
  std::string path = Options().config_path;
  if (!HasDirectoryPart(path)) path = HomeDirectory() + path;
  return path;
}

void ReadConfiguration() {
  ResetSettings();
  const std::string path = ConfigurationPath();
  ConfigText file;
  if (file.Open(path) != 0) FailCantOpen(path);

  int32_t counter = 0;
  Section section = Section::kNone;
  for (;;) {
    std::string line = ReadLogicalLine(file, &counter);
    if (line.empty()) break;
    if (!HandleConfigLine(&section, line)) FailLine(counter, path);
  }

  CompleteSettings();
  OpenRunLog();
  if (file.Close() != 0) FailIoError(path);
  OpenNodelistIndex();
  ReadRouteFile();
}

}  // namespace kv
