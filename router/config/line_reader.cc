// The line pipeline of the router's configuration texts.
#include "router/config/line_reader.h"

#include <vector>

#include "common/config_comment.h"
#include "common/name_substitution.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/config_errors.h"
#include "router/config/settings.h"

namespace kv {

namespace {

// Runs each configuration line through fixed steps, where the order decides the result: names are
// replaced first, then tabs, comments and outer blanks go, then DEFINE lines are taken out, and
// only then is the rest cut. The names live in the caller's Settings, so a line sees just the
// DEFINEs above it. Whether a line was cut is kept in one flag for the whole program, so
// LineWasCut must be asked before the next line is processed.
constexpr size_t kMaxDefineName = 31;

std::string TrimBlanks(const std::string& s) { return StripBoth(s, ' '); }

// Compares exactly, so the caller must pass a name already upper-cased and cut to kMaxDefineName.
// The pointer goes stale once Define or Undefine changes the vector.
const DefineEntry* FindDefine(const Settings& settings, const std::string& upper_name) {
  for (const DefineEntry& d : settings.defines) {
    if (d.name == upper_name) return &d;
  }
  return nullptr;
}

void Define(Settings& settings, const std::string& name, const std::string& value) {
  for (DefineEntry& d : settings.defines) {
    if (d.name == name) {
      d.value = value;
      return;
    }
  }
  settings.defines.push_back({name, value});
}

void Undefine(Settings& settings, const std::string& name) {
  auto& defines = settings.defines;
  for (auto it = defines.begin(); it != defines.end(); ++it) {
    if (it->name == name) {
      defines.erase(it);
      return;
    }
  }
}

}  // namespace

std::string LookupDefine(const Settings& settings, const std::string& name) {
  std::string upper = UpperText(name);
  // An entry with an empty value still hides the environment variable, because the entry is tested
  // and not its value.
  if (const DefineEntry* d = FindDefine(settings, upper.substr(0, kMaxDefineName))) return d->value;
  std::string value;
  platform::GetEnv(upper, &value);
  return value;
}

namespace {

// The last line the pipeline gave was cut.
bool line_cut = false;

std::string SubstituteWhole(const Settings& settings, const std::string& line) {
  static const SubstitutionRules kRules{EmptyName::kOnePercent, true, false};
  return SubstituteNames(
      line, [&settings](const std::string& name) { return LookupDefine(settings, name); }, kRules);
}

}  // namespace

std::string SubstituteDefines(const Settings& settings, const std::string& line) {
  return Cut255(SubstituteWhole(settings, line));
}

std::string RemoveComment(const std::string& line) { return CutConfigComment(line); }

bool TakeDefineLine(Settings& settings, const std::string& line) {
  std::string starts = FieldStarts(line);
  int count = FieldCount(starts);
  if (count < 2) return false;
  std::string keyword = UpperText(FieldAt(line, starts, 1));
  std::string name = UpperText(FieldAt(line, starts, 2)).substr(0, kMaxDefineName);
  if (keyword == "DEFINE") {
    std::string value;
    if (count >= 3) {
      // FieldStarts gives one-based columns, one per byte: in "define two words here" the third
      // field has column 12, offset 11, and the value is "words here". The cast keeps columns
      // above 127 from turning negative where char is signed.
      size_t start = static_cast<unsigned char>(starts[2]) - 1;
      if (start < line.size()) value = StripTrailing(line.substr(start), ' ');
    }
    Define(settings, name, value);
    return true;
  }
  if (keyword == "UNDEFINE" && count == 2) {
    Undefine(settings, name);
    return true;
  }
  return false;
}

std::string ProcessPhysicalLine(Settings& settings, const std::string& line) {
  line_cut = false;
  std::string s = SubstituteWhole(settings, line);
  for (char& c : s) {
    if (c == '\t') c = ' ';
  }
  s = TrimBlanks(RemoveComment(s));
  // DEFINE lines leave before the cut below, which keeps their values whole.
  if (s.empty() || TakeDefineLine(settings, s)) return "";
  if (s.size() > kMaxText) {
    s = TrimBlanks(s.substr(0, kMaxText));
    line_cut = true;
  }
  return s;
}

bool LineWasCut() { return line_cut; }

uint16_t ReadLogicalLine(const ConfigContext& config, ConfigText& file, int32_t* counter,
                         std::string* line) {
  line->clear();
  for (;;) {
    std::string raw;
    bool end = false;
    if (file.ReadLine(&raw, &end) != 0) return FailIoError(config, file.path());
    if (end) return 0;
    ++*counter;
    *line = ProcessPhysicalLine(config.settings, raw);
    // ProcessPhysicalLine has just reset the flag, so a cut made by the file reader can only be
    // added after it.
    if (file.LineCut()) line_cut = true;
    if (!line->empty()) return 0;
  }
}

}  // namespace kv
