// Tamrel.cfg reader.
#include "nodelist/compiler_config.h"

#include "common/files.h"
#include "common/log.h"
#include "common/name_substitution.h"
#include "common/text.h"
#include "nodelist/list_file_search.h"

namespace kv {
namespace {

// Reads the configuration file into CompilerSettings. ReadCompilerConfig finds and opens the file
// and takes its lines from ConfigLines; ApplyConfigLine substitutes names, picks the keyword and
// hands the value to the matching setter. Lines act in file order on the same settings, so BASEDIR
// and NUMBER affect just the list files named after them. The first line that yields a stop ends
// the reading, and what earlier lines have set stays set.
constexpr char kConfigName[] = "Tamrel.cfg";

enum class Keyword {
  kBaseDir,
  kForced,
  kScreen,
  kNodelist,
  kNetworkList,
  kRegionList,
  kZoneList,
  kDebug,
  kNumber,
  kLogFile
};

// The text must be in upper case, because it is compared with the upper-cased line.
struct KeywordName {
  const char* text;
  Keyword keyword;
};

// Matching order: the first keyword the line starts with counts.
constexpr KeywordName kKeywords[] = {
    {"BASEDIR", Keyword::kBaseDir},         {"FORCED", Keyword::kForced},
    {"SCREEN", Keyword::kScreen},           {"NODELIST", Keyword::kNodelist},
    {"NETWORKLIST", Keyword::kNetworkList}, {"REGIONLIST", Keyword::kRegionList},
    {"ZONELIST", Keyword::kZoneList},       {"DEBUG", Keyword::kDebug},
    {"NUMBER", Keyword::kNumber},           {"LOGFILE", Keyword::kLogFile},
};

std::string StripValue(const std::string& rest) {
  size_t start = rest.find_first_not_of(" =");
  if (start == std::string::npos) return "";
  size_t end = rest.find_last_not_of(" \t");
  return rest.substr(start, end - start + 1);
}

// A bare keyword turns its flag on, since an empty value counts as yes. The value must be
// upper-cased already; an unknown word leaves the flag as it was.
StopRequest SetBoolean(const std::string& upper_value, bool* flag) {
  if (upper_value.empty() || upper_value == "YES" || upper_value == "ON" || upper_value == "1" ||
      upper_value == "TRUE") {
    *flag = true;
  } else if (upper_value == "NO" || upper_value == "OFF" || upper_value == "0" ||
             upper_value == "FALSE") {
    *flag = false;
  } else {
    return StopWith(kExitConfig, "Incorrect use boolean keyword: " + upper_value);
  }
  return {};
}

// A relative path is taken from the current directory, as DOS expands it;
// "." and ".." components are folded away.
std::string FullDirectory(const std::string& value) {
  std::string path = platform::SlashPath(value);
  if (path.empty() || path[0] != '/') path = platform::CurrentDirectory() + "/" + path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // "/kv/nl/../old" leaves the parts kv and old and gives "/kv/old/". The closing slash lets
  // callers append a file name directly.
  std::string text = "/";
  for (const std::string& part : parts) text += part + "/";
  return text;
}

StopRequest SetBaseDir(const std::string& value, CompilerSettings* settings) {
  std::string dir = FullDirectory(value);
  // Checked before it is stored, so a failing line keeps the earlier base_dir.
  if (!PathExists(dir)) return StopWith(kExitConfig, "Nodelist dir " + dir + " not exist");
  settings->base_dir = dir;
  return {};
}

// Network and region lists take "name zone"; for the other kinds the whole value is the name,
// blanks included. The search uses base_dir and number as they stand at this line.
StopRequest AddListFile(const std::string& value, uint16_t kind, CompilerSettings* settings) {
  std::string name = value;
  uint16_t zone = 0;
  if (kind == kListNetwork || kind == kListRegion) {
    size_t blank = value.find(' ');
    // For "NET.LST 2" blank is 7 and zone_start 8. Without a blank, npos is carried on, so that
    // the one test below is enough.
    size_t zone_start = blank == std::string::npos ? blank : value.find_first_not_of(' ', blank);
    if (zone_start == std::string::npos)
      return StopWith(kExitConfig,
                      "Zone number must be used with override list: \"" + value + "\"");
    name = value.substr(0, blank);
    // Anything after the number is ignored: "NET.LST 2 x" gives "2".
    std::string zone_text = value.substr(zone_start, value.find(' ', zone_start) - zone_start);
    int32_t n = 0;
    // The range is checked before the cast to 16 bits, which would turn 65536 into 0.
    if (!ParseInt32(zone_text, &n) || n < 1 || n > 65535)
      return StopWith(kExitConfig, "Incorrect zone number: \"" + value + "\"");
    zone = uint16_t(n);
  }
  platform::DirEntry found;
  if (!FindListFile(settings->base_dir, name, settings->number, &found)) {
    StopRequest stop = StopWith(kExitConfig, "Nodelist file " + name + " was not found");
    stop.detail = "Looked for in " +
                  (settings->base_dir.empty() ? FullDirectory(".") : settings->base_dir) +
                  " (BASEDIR)";
    return stop;
  }
  std::string full = settings->base_dir + found.name;
  if (settings->base_dir.empty()) full = FullDirectory(".") + found.name;
  CompilerLogLine("Found " + full, 1, 0);
  FileListEntry entry;
  entry.name = found.name;
  entry.kind = kind;
  // Stays 0 for nodelists and zone lists, which get their zone from their own zone lines.
  entry.zone = zone;
  entry.stamp = found.stamp;
  entry.size = uint32_t(found.size);
  // The order of entries matters: CompileNodelists numbers the files in this order, nodelists
  // first and overrides after them.
  settings->files.push_back(entry);
  // Any name longer than the 13-byte field holds needs the long form; a
  // cut name would name no file at all.
  if (found.name.size() > 12) settings->name_form = kLongNames;
  return {};
}

// Reads the next line of the file, without its line end, cut at 255.
class ConfigLines {
 public:
  // The file must be open already and outlive this object, which keeps just the pointer.
  explicit ConfigLines(DosFile* file) : file_(file) {}
  // False at the end; *error set on a read failure.
  bool Next(std::string* line, bool* error) {
    line->clear();
    // Tells a last line without a line end from the end of the file: such a line is still returned
    // as true, and the next call returns false.
    bool any = false;
    for (;;) {
      if (pos_ == length_) {
        if (!ReadRetry(file_, buffer_, sizeof buffer_, &length_)) {
          *error = true;
          return false;
        }
        pos_ = 0;
        if (length_ == 0) return any;
      }
      char c = buffer_[pos_++];
      any = true;
      if (c == '\n') return true;
      // Byte 26, the DOS end-of-file mark, is skipped like a CR and does not end the reading.
      if (c == '\r' || c == 26) continue;
      // The rest of an overlong line is still consumed, so the next call starts at a real line
      // start.
      if (line->size() < kMaxText) line->push_back(c);
    }
  }

 private:
  DosFile* file_;
  char buffer_[4096];
  // Equal to length_ at the start, which makes the first call fill the buffer.
  size_t pos_ = 0;
  size_t length_ = 0;
};

// The current directory wins over the program's own and gives a bare name; an empty result means
// that neither holds the file.
std::string FindConfigFile(const std::string& program_dir) {
  if (FileExists(kConfigName)) return kConfigName;
  std::string dir = platform::SlashPath(program_dir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!dir.empty() && FileExists(dir + kConfigName)) return dir + kConfigName;
  return "";
}

}  // namespace

// Maps byte to byte and keeps the length, so ApplyConfigLine can cut the keyword off both forms of
// a line at the same place. The lower-case Cyrillic letters lie in two ranges with different
// offsets: 0xAF becomes 0x8F, and 0xE0 becomes 0x90.
std::string UpperCp866(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
      c -= 32;
    else if (c >= 0xA0 && c <= 0xAF)
      c -= 0x20;  // а..п
    else if (c >= 0xE0 && c <= 0xEF)
      c -= 0x50;  // р..я
    else if (c == 0xF1)
      c = 0xF0;  // ё
    ch = static_cast<char>(c);
  }
  return out;
}

std::string PrepareConfigLine(const std::string& line) {
  // The byte after a closing "%" is copied unchanged, as the DOS compiler
  // did.
  static const SubstitutionRules kRules{EmptyName::kLookUp, true, true};
  // Substitution comes first, so blanks and tabs brought in by a variable are treated like those
  // of the line itself.
  std::string out = SubstituteNames(line, EnvironmentValue, kRules);
  // A TAB separates as a blank does, as in the router's and fexo's files.
  for (char& c : out)
    if (c == 8 || c == '\t') c = ' ';
  size_t start = out.find_first_not_of(' ');
  return start == std::string::npos ? "" : out.substr(start);
}

StopRequest ApplyConfigLine(const std::string& raw_line, CompilerSettings* settings) {
  std::string line = PrepareConfigLine(raw_line);
  if (line.empty()) return {};
  std::string upper = UpperCp866(line);
  for (const KeywordName& k : kKeywords) {
    std::string key = k.text;
    // A plain prefix test that needs no separator: "forcedyes" sets the flag just as "forced =
    // yes" does.
    if (upper.compare(0, key.size(), key) != 0) continue;
    // Paths and file names keep their case; the upper-cased twin serves the boolean keywords.
    std::string value = StripValue(line.substr(key.size()));
    std::string upper_value = StripValue(upper.substr(key.size()));
    switch (k.keyword) {
      case Keyword::kBaseDir:
        return SetBaseDir(value, settings);
      case Keyword::kForced:
        return SetBoolean(upper_value, &settings->forced);
      case Keyword::kScreen:
        return SetBoolean(upper_value, &settings->screen);
      case Keyword::kNodelist:
        return AddListFile(value, kListNodelist, settings);
      case Keyword::kNetworkList:
        return AddListFile(value, kListNetwork, settings);
      case Keyword::kRegionList:
        return AddListFile(value, kListRegion, settings);
      case Keyword::kZoneList:
        return AddListFile(value, kListZone, settings);
      case Keyword::kDebug:
        return SetBoolean(upper_value, &settings->debug);
      case Keyword::kNumber:
        return SetBoolean(upper_value, &settings->number);
      case Keyword::kLogFile:
        CompilerLogOpen(value);
        return {};
    }
  }
  return StopWith(kExitConfig, "Unknown keyword " + upper);
}

StopRequest ReadCompilerConfig(const std::string& program_dir, CompilerSettings* settings) {
  std::string path = FindConfigFile(program_dir);
  if (path.empty()) {
    StopRequest stop = StopWith(kExitUsage, "Config file was not found.");
    stop.detail = std::string("Looked for ") + kConfigName + " (in any case) in " +
                  FullDirectory(".") +
                  (program_dir.empty() ? "" : " and in " + platform::SlashPath(program_dir)) +
                  "; run tamreld where its configuration is";
    return stop;
  }
  // CheckAlreadyCompiled compares this file's time with the index; a configuration newer than both
  // index files leads to a new compilation.
  settings->config_path = path;
  std::string shown = path[0] == '/' ? path : FullDirectory(".") + path;
  (void)platform::ResolvePath(shown, &shown);  // the name as it is on disk
  DosFile file;
  AssignName(&file, path);
  if (!ResetRetry(&file, platform::kModeReadDenyWrite))
    return StopWith(kExitIo,
                    "Can't open file " + shown + ": " + platform::ErrorText(LastIoError()));
  ConfigLines lines(&file);
  std::string line;
  bool error = false;
  StopRequest stop;
  int line_number = 0;
  while (!stop.set && lines.Next(&line, &error)) {
    ++line_number;
    // A byte order mark would stand before the first keyword and defeat the prefix match.
    if (line_number == 1) SkipByteOrderMark(&line);
    // The ";" is tested on the raw line, so it marks a comment in the first column only.
    if (line.empty() || line[0] == ';') continue;
    stop = ApplyConfigLine(line, settings);
    // A list file that was not found already carries its search directory as detail and keeps it.
    if (stop.set && stop.code == kExitConfig && stop.detail.empty())
      stop.detail = "In line " + NumText(line_number) + " of " + shown;
  }
  CloseFile(&file);
  // Next returns false on a read failure as it does at the end, so without this test a partly read
  // configuration would pass as complete.
  if (!stop.set && error) return StopWith(kExitIo, "Disk error while reading config Tamrel");
  return stop;
}

}  // namespace kv
