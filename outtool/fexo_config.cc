// fexo's configuration reader. See fexo_config.h.
#include "outtool/fexo_config.h"

#include <cstdint>

#include "common/config_comment.h"
#include "common/files.h"
#include "common/name_substitution.h"
#include "common/platform/platform.h"
#include "common/system_config.h"
#include "common/text.h"
#include "outtool/fexo_address.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"

namespace kv {
namespace {

// Locates the configuration, prepares each line in two copies and stores the values in
// FexoSettings. ReadFexoConfig takes the path from FindConfigFile and hands it to
// ReadFexoConfigFile, or falls back on UseDefaults when the path is empty. For each line
// ConfigReader matches a keyword on the upper-case copy and lets a handler check and store the
// value. The first status that stops ends the reading, and whatever earlier lines stored stays in
// the settings.
constexpr char kConfigName[] = "korvane.cfg";

// Upper case in code page 866: ASCII, then a-p, r-ya and yo.
char Upper866(char ch) {
  // Where char is signed, bytes from 0x80 up are negative and would miss the ranges below, hence
  // the unsigned copy.
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<char>(c - 0x20);
  // The small letters lie in two blocks but the capitals in one run, so this block moves by 0x50,
  // not 0x20: 0xE0 becomes 0x90, right after 0xAF, which becomes 0x8F.
  if (c >= 0xE0 && c <= 0xEF) return static_cast<char>(c - 0x50);
  if (c == 0xF1) return static_cast<char>(0xF0);
  return ch;
}

// The carriage return goes too, so lines ending in CR LF match like those ending in LF.
std::string TrimTrailing(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// A range-checked decimal value.
bool ParseRange(const std::string& value, int low, int high, int* result) {
  int32_t v;
  // Both bounds are inclusive, and *result keeps its old value when the check fails.
  if (!ParseInt32(value, &v) || v < low || v > high) return false;
  *result = v;
  return true;
}

// One line of the file in the two forms the reader needs.
struct ConfigLine {
  std::string upper;  // for keywords, words and messages
  std::string plain;  // the same bytes in their own case, for paths
};

// The value after `keyword`: leading blanks and "=" removed.
std::string ValueAfter(const std::string& line, size_t keyword_length) {
  // The "=" is optional: "BACKEXT = x" and "BACKEXT x" give the same value. The caller has matched
  // the keyword, so this position is at most the line's length and a bare keyword yields an empty
  // value.
  size_t pos = keyword_length;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '=')) ++pos;
  return TrimTrailing(line.substr(pos));
}

// Holds the state of one pass over a file. Is() leaves the value of the matched keyword in value_
// and plain_value_, and the handlers read it from there, so a handler may run only after a
// successful Is().
class ConfigReader {
 public:
  explicit ConfigReader(FexoSettings* settings) : s_(settings) {}

  FexoStatus Line(const ConfigLine& line, bool in_section) {
    // Only the pointer is kept, so the line has to live until this call returns.
    line_ = &line;
    return in_section ? SectionLine() : MainLine();
  }

 private:
  bool Is(const char* keyword) {
    std::string k(keyword);
    if (line_->upper.compare(0, k.size(), k) != 0) return false;
    // Upper-casing changes bytes one for one, so the keyword's length fits both copies of the
    // line.
    value_ = ValueAfter(line_->upper, k.size());
    plain_value_ = ValueAfter(line_->plain, k.size());
    return true;
  }

  FexoStatus Boolean(bool* target) {
    // An unknown word leaves *target as it was.
    if (ParseFexoBoolean(value_, target)) return FexoContinue();
    return FexoStop(kFexoConfigError, "Incorrect use boolean keyword: " + line_->upper);
  }

  FexoStatus Number(const char* keyword, int low, int high, int* target) {
    if (ParseRange(value_, low, high, target)) return FexoContinue();
    return FexoStop(kFexoConfigError,
                    std::string("Incorrect use ") + keyword + " keyword: " + line_->upper);
  }

  // A directory that must exist; stored as it is named on disk.
  FexoStatus Directory(std::string* target) {
    // Taken from the copy in its own case, since an upper-cased path could miss the directory on a
    // case-sensitive disk.
    std::string path = platform::SlashPath(plain_value_);
    // The size test keeps a lone "/" whole; without it the root would turn into an empty path and
    // be refused.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || !DirectoryExists(path)) {
      return FexoStop(kFexoIoError, "Dir " + plain_value_ + " not found");
    }
    *target = NameOnDisk(path);
    return FexoContinue();
  }

  FexoStatus Address() {
    // The first ADDRESS wins, whether it stands inside or outside the section. Later ones are not
    // even parsed, so a malformed one there raises no error.
    if (s_->have_address) return FexoContinue();
    FidoAddress a;
    if (!ParseFexoAddress(value_, s_->main_address, &a)) {
      return FexoStop(kFexoConfigError, "Incorrect address " + value_);
    }
    // The main address is kept as a node address: 2:5020/100.5 is stored as 2:5020/100.0.
    a.point = 0;
    s_->main_address = a;
    s_->have_address = true;
    return FexoContinue();
  }

  FexoStatus TaskNumber() {
    int task;
    FexoStatus status = Number("TASKNUMBER", 0, 4095, &task);
    // On failure task was never set, so the return has to come before its use below.
    if (status.stop) return status;
    // Zero turns the busy flag off; 1 to 4095 turn it on.
    s_->use_busy = task != 0;
    s_->busy_attempts = 1;
    return status;
  }

  // Handles the lines before the first header and those of each section other than [FEXO], not
  // only [MAIN].
  FexoStatus MainLine() {
    if (Is("ADDRESS")) return Address();
    if (Is("OUTBOUND")) return Directory(&s_->outbound);
    if (Is("INBOUND")) {
      // The first INBOUND names the plain directory and the second the protected one. A third
      // would replace the protected one again.
      bool first = !s_->inbound_seen;
      s_->inbound_seen = true;
      return Directory(first ? &s_->inbound : &s_->protected_inbound);
    }
    if (Is("TASKNUMBER")) return TaskNumber();
    if (Is("XENIAMODE")) return Boolean(&s_->xenia);
    // Other keywords are passed over, because the router shares the file and has keywords of its
    // own.
    return FexoContinue();
  }

  FexoStatus Flavour() {
    if (value_ == "NORMAL")
      s_->flavour = "f";
    else if (value_ == "HOLD")
      s_->flavour = "h";
    else if (value_ == "CRASH")
      s_->flavour = "c";
    else if (value_ == "IMM")
      s_->flavour = "i";
    else if (value_.size() == 1 && std::string("FCHIQ").find(value_[0]) != std::string::npos)
      s_->flavour = LowerText(value_);
    else
      return FexoStop(kFexoConfigError, "Incorrect use FLAVOUR keyword: " + line_->upper);
    return FexoContinue();
  }

  FexoStatus BusyFlags() {
    FexoStatus status = Boolean(&s_->use_busy);
    s_->busy_attempts = 1;
    return status;
  }

  FexoStatus Bink() {
    bool bink;
    FexoStatus status = Boolean(&bink);
    s_->xenia = !bink;
    return status;
  }

  FexoStatus Slash() {
    bool slash;
    FexoStatus status = Boolean(&slash);
    s_->switch_char = slash ? '/' : '-';
    return status;
  }

  FexoStatus Rescan() {
    std::string path = platform::SlashPath(plain_value_);
    // Only the directory has to exist, since the file itself is created when the program ends. A
    // bare name has no directory part and passes unchecked.
    std::string dir = DirectoryPart(path);
    if (!dir.empty() && !DirectoryExists(dir)) {
      return FexoStop(kFexoIoError, "Dir " + dir + " not found");
    }
    s_->rescan = path;
    return FexoContinue();
  }

  FexoStatus DelBadPkt() { return Boolean(&s_->del_bad_pkt); }

  // The first match decides, so a new keyword that begins with another one must be tested before
  // the shorter one.
  FexoStatus SectionLine() {
    if (Is("ADDRESS")) return Address();
    if (Is("FLAVOUR")) return Flavour();
    if (Is("OUTBOUND")) return Directory(&s_->outbound);
    if (Is("CREATELO")) return Boolean(&s_->create_lo);
    if (Is("USEBSY")) return BusyFlags();
    if (Is("RECOVER")) return Boolean(&s_->recover);
    // This also catches XENIAMODE, which is a keyword only outside the section: "XENIAMODE yes"
    // leaves "MODE YES" as the value and ends as a boolean error.
    if (Is("XENIA")) return Boolean(&s_->xenia);
    if (Is("BINK")) return Bink();
    if (Is("INBOUND")) return Directory(&s_->inbound);
    if (Is("PROTINBOUND")) return Directory(&s_->protected_inbound);
    if (Is("SLASH")) return Slash();
    // Longer extensions are cut to three characters: "xyzw" is stored as ".xyz".
    if (Is("BACKEXT")) {
      // ".sav" is taken as "sav", not as "..sa".
      s_->backup_extension = "." + LowerText(StripLeading(value_, '.').substr(0, 3));
      return FexoContinue();
    }
    if (Is("RESCAN")) return Rescan();
    if (Is("RESTPOLL")) return Boolean(&s_->rest_poll);
    if (Is("MAILDAYS")) return Number("MAILDAYS", 0, 365, &s_->mail_days);
    if (Is("FILEDAYS")) return Number("FILEDAYS", 0, 365, &s_->file_days);
    if (Is("DELBADPKT")) return DelBadPkt();
    if (Is("BSYTIME")) return Number("BSYTIME", 0, 65535, &s_->busy_wait_seconds);
    if (Is("SYNC")) return Boolean(&s_->sync);
    // Unlike MainLine, the section accepts no foreign keywords, so a misspelt one stops the run.
    return FexoStop(kFexoConfigError, "Unknown keyword " + line_->upper);
  }

  FexoSettings* s_;
  const ConfigLine* line_ = nullptr;
  std::string value_;        // upper case
  std::string plain_value_;  // own case
};

// The configuration file to read: stores its path in *path, or "" when none
// was found and the defaults hold.
FexoStatus FindConfigFile(std::string* path) {
  path->clear();
  std::string home;
  // A KORVANE that is set settles the matter: if the file is missing there, the run stops instead
  // of trying the other places. An empty value counts as not set.
  if (platform::GetEnv("KORVANE", &home) && !home.empty()) {
    std::string file = AddBackslash(platform::SlashPath(home)) + kConfigName;
    if (!FileExists(file)) {
      return FexoStop(kFexoConfigError, "Korvane config " + file + " not found");
    }
    *path = NameOnDisk(file);
    return FexoContinue();
  }
  std::string exe_dir = DirectoryPart(platform::ExecutablePath());
  // The first directory that holds the file wins, so a copy in the current directory hides the
  // other two.
  for (const std::string& dir : {CurrentDirectory(), exe_dir, SystemConfigDirectory()}) {
    if (dir.empty()) continue;
    std::string file = AddBackslash(dir) + kConfigName;
    if (FileExists(file)) {
      *path = NameOnDisk(file);
      return FexoContinue();
    }
  }
  return FexoContinue();
}

FexoStatus CheckDefaultDirectory(const std::string& dir) {
  if (DirectoryExists(platform::SlashPath(dir))) return FexoContinue();
  return FexoStop(kFexoIoError, "Default dir " + dir + " not found");
}

FexoStatus UseDefaults(FexoSettings* settings) {
  FexoPrintLine("Warning: config file was not found, defaults will be used");
  FexoPrintLine("Looked for korvane.cfg (in any case) in " + CurrentDirectory() + ", in " +
                DirectoryPart(platform::ExecutablePath()) + " and in " + SystemConfigDirectory() +
                "; set KORVANE to the directory of KORVANE.CFG");
  FexoPrintLine("");
  FexoStatus status = CheckDefaultDirectory(settings->outbound);
  // The inbound directories matter here only with recover on; the outbound is checked in either
  // case.
  if (status.stop || !settings->recover) return status;
  status = CheckDefaultDirectory(settings->inbound);
  if (status.stop) return status;
  return CheckDefaultDirectory(settings->protected_inbound);
}

}  // namespace

std::string PrepareConfigLine(const std::string& raw, bool upper) {
  // A "%" that opens no name stays as it is.
  static const SubstitutionRules kRules{EmptyName::kLiteral, false, false};
  // Backspaces are replaced before the names, so text from the environment keeps its bytes. The
  // comment is cut after the names, so a comment sign inside a replaced value counts as well.
  // Upper-casing comes last and covers the replaced text too.
  std::string blanked = raw;
  for (char& c : blanked) {
    if (c == 8) c = ' ';
  }
  std::string line = SubstituteNames(blanked, EnvironmentValue, kRules);
  // The router reads the same file; a comment after a value is no part of
  // it for either program.
  line = CutConfigComment(line);
  size_t start = line.find_first_not_of(" \t");
  // A line of nothing but blanks becomes empty, and the reader skips it.
  line = start == std::string::npos ? "" : line.substr(start);
  line = TrimTrailing(line);
  if (upper) {
    for (char& c : line) c = Upper866(c);
  }
  return line;
}

// The words are accepted in any case, and *result is left alone when false is returned.
bool ParseFexoBoolean(const std::string& value, bool* result) {
  std::string v = UpperText(value);
  if (v == "YES" || v == "ON" || v == "1" || v == "TRUE") {
    *result = true;
    return true;
  }
  if (v == "NO" || v == "OFF" || v == "0" || v == "FALSE") {
    *result = false;
    return true;
  }
  return false;
}

FexoStatus ReadFexoConfigFile(const std::string& path, FexoSettings* settings) {
  FexoLineReader reader;
  if (reader.Open(path) != 0) {
    return FexoStop(kFexoIoError, "Oops - disk error while reading config.");
  }
  ConfigReader config(settings);
  // Starts as false, so a file without headers is read as router keywords.
  bool in_section = false;
  std::string raw;
  int line_number = 0;
  while (reader.ReadLine(&raw)) {
    // Blank lines and comments count too, so the number in the error detail is the one an editor
    // shows.
    ++line_number;
    // A mark left in place would stand before the "[" and hide a header on the first line.
    if (line_number == 1) SkipByteOrderMark(&raw);
    ConfigLine line{PrepareConfigLine(raw, true), PrepareConfigLine(raw, false)};
    if (line.upper.empty() || line.upper[0] == ';') continue;
    if (line.upper[0] == '[') {
      // The name must match in full, though in any case. Each other header ends the section, and a
      // later [FEXO] opens it again.
      in_section = line.upper == "[FEXO]";
      continue;
    }
    FexoStatus status = config.Line(line, in_section);
    if (status.stop) {
      status.detail = "In line " + std::to_string(line_number) + " of " + path;
      return status;
    }
  }
  // ReadLine gives false at the end and on a failure alike; without this test a half-read file
  // would pass as complete.
  if (reader.Error() != 0) {
    return FexoStop(kFexoIoError, "Oops - disk error while reading config.");
  }
  return FexoContinue();
}

FexoStatus ReadFexoConfig(FexoSettings* settings) {
  std::string path;
  FexoStatus status = FindConfigFile(&path);
  if (status.stop) return status;
  if (path.empty()) return UseDefaults(settings);
  status = ReadFexoConfigFile(path, settings);
  if (status.stop) return status;
  // A configuration without OUTBOUND leaves the default, which is rarely
  // there; name the keyword rather than fail later on a path nobody wrote.
  if (!DirectoryExists(platform::SlashPath(settings->outbound))) {
    return FexoStop(kFexoIoError, "OUTBOUND is not set in " + path);
  }
  return FexoContinue();
}

}  // namespace kv
