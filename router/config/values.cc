// Value syntaxes of configuration keywords.
#include "router/config/values.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/config_errors.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {
// Strips blanks only, not quotes, which RemoveQuotes takes off afterwards.
std::string Trim(const std::string& s) { return StripBoth(s, ' '); }

// Notes why a value is refused; false, for the caller to return.
bool Refuse(const std::string& what, const std::string& value) {
  NoteLineProblem(what + ": " + Trim(value));
  return false;
}
}  // namespace

// Removes one pair of quotes and only when both ends have one. The size test keeps a lone quote,
// which is first and last character at once, from being taken for a pair.
std::string RemoveQuotes(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A colon counts as well, so a name with just a drive letter, such as C:ROUTE.CFG, is taken to
// have a directory.
bool HasDirectoryPart(const std::string& path) {
  return path.find_first_of("/\\:") != std::string::npos;
}

// On refusal *result is left alone, so the caller's earlier value stays in force.
bool ParseBoolean(const std::string& value, bool* result) {
  std::string v = UpperText(Trim(value));
  if (v == "YES" || v == "ON" || v == "1" || v == "TRUE") {
    *result = true;
    return true;
  }
  if (v == "NO" || v == "OFF" || v == "0" || v == "FALSE") {
    *result = false;
    return true;
  }
  return Refuse("Not Yes or No", value);
}

bool ParseNumber(const std::string& value, int32_t* result) {
  // Refuse returns false, so the right side both notes the reason and supplies the failing result.
  return ParseInt32(Trim(value), result) || Refuse("Not a number", value);
}

bool ParseSmallNumber(const std::string& value, int16_t* result) {
  int32_t n = 0;
  // Read as 32 bits and checked before the cast, so 40000 is refused and not wrapped to a negative
  // number.
  if (!ParseInt32(Trim(value), &n) || n < -32768 || n > 32767) {
    return Refuse("Not a number from -32768 to 32767", value);
  }
  *result = static_cast<int16_t>(n);
  return true;
}

// Accepts any value, so the result is always true. Trimming comes before the quotes are removed,
// which keeps blanks written inside the quotes.
bool ParseDirectory(const std::string& value, std::string* result) {
  std::string v = platform::SlashPath(RemoveQuotes(Trim(value)));
  *result = AddBackslash(v);
  return true;
}

bool ParsePath(const std::string& value, std::string* result) {
  std::string v = RemoveQuotes(Trim(value));
  // Tested after the quotes are gone, so a bare pair of quotes is refused too.
  if (v.empty()) return Refuse("A path is missing", value);
  *result = platform::SlashPath(v);
  return true;
}

bool ParseFile(const std::string& value, std::string* result) {
  std::string path;
  if (!ParsePath(value, &path)) return false;
  // Only an existing path that is not a file is refused. A path that does not exist yet passes, so
  // a file still to be created can be named.
  if (PathExists(path) && !FileExists(path)) return Refuse("A directory, not a file", path);
  *result = path;
  return true;
}

// Reads the address list as it is at the time of the call, so values parsed before the first
// address is stored get a default FidoAddress as their base.
FidoAddress MainAddress(const Settings& settings) {
  const auto& akas = settings.addresses;
  return akas.empty() ? FidoAddress{} : akas.front();
}

bool ParseConfigAddress(const Settings& settings, const std::string& value, FidoAddress* result) {
  return ParseAddress(value, MainAddress(settings), result) || Refuse("Not an address", value);
}

bool ParseConfigMask(const Settings& settings, const std::string& value, FidoAddress* result) {
  return ParseAddressMask(value, MainAddress(settings), true, result) ||
         Refuse("Not an address mask", value);
}

// The forbidden characters are looked for in the whole value before it is cut, so one after the
// eighth character still refuses it. A longer name is shortened without a note: "fidonetwork"
// becomes "fidonetw".
bool ParseDomainName(const std::string& value, std::string* result) {
  std::string v = Trim(value);
  if (v.find_first_of(" .,@") != std::string::npos) {
    return Refuse("Not a domain name (no blank, \".\", \",\" or \"@\")", value);
  }
  *result = v.substr(0, 8);
  return true;
}

bool ParsePacketType(const std::string& value, PacketType* result) {
  // The text must match exactly; a plain "2" is refused.
  std::string v = Trim(value);
  if (v == "2+") {
    *result = PacketType::k2Plus;
  } else if (v == "2.2") {
    *result = PacketType::k22;
  } else if (v == "2.0") {
    *result = PacketType::k20;
  } else {
    return Refuse("Not a packet type (2.0, 2+ or 2.2)", value);
  }
  return true;
}

bool ParseStatSelector(const std::string& value, StatSelector* result) {
  std::string v = UpperText(Trim(value));
  if (v == "ORIG") {
    *result = StatSelector::kOrig;
  } else if (v == "DEST") {
    *result = StatSelector::kDest;
  } else if (v == "PACK") {
    *result = StatSelector::kPack;
  } else {
    return Refuse("Not ORIG, DEST or PACK", value);
  }
  return true;
}

bool ParseAreaKind(const std::string& value, AreaKind* result) {
  std::string v = UpperText(Trim(value));
  if (v == "FIDO") {
    *result = AreaKind::kFido;
  } else if (v == "JAM") {
    *result = AreaKind::kJam;
  } else {
    return Refuse("Not FIDO or JAM", value);
  }
  return true;
}

// Turns an hour or half hour into a slot of the UTC day, two slots to the hour. "*2:30" is slot 5
// whatever the offset, since "*" marks a time already in UTC.
bool ParseHalfHour(const std::string& text, int32_t utc_offset, uint8_t* slot) {
  std::string t = Trim(text);
  bool utc = !t.empty() && t[0] == '*';
  if (utc) t.erase(0, 1);
  std::string hour_text = t;
  bool half = false;
  size_t colon = t.find(':');
  if (colon != std::string::npos) {
    std::string minutes = t.substr(colon + 1);
    // The text is compared, not a number, so "2:0" and "2:3" are refused. Without a colon the
    // whole hour is meant.
    if (minutes == "30") {
      half = true;
    } else if (minutes != "00") {
      return Refuse("Not a whole or half hour", text);
    }
    hour_text = t.substr(0, colon);
  }
  int32_t hour = 0;
  // The length limit refuses padded forms such as "012", which would otherwise pass as 12.
  if (hour_text.size() > 2 || !ParseInt32(hour_text, &hour) || hour < 0 || hour >= 24) {
    return Refuse("Not an hour from 0 to 23", text);
  }
  int32_t s = hour * 2 + (half ? 1 : 0);
  // Moves local time to UTC in half hours and wraps at midnight: 23:30 with an offset of 3600 is
  // 47 + 2 + 48 = 97, slot 1. The added 48 keeps the sum from going negative, since % keeps the
  // sign: 0:00 with -3600 gives 46.
  if (!utc) s = (s + utc_offset / 1800 + 48) % 48;
  *slot = static_cast<uint8_t>(s);
  return true;
}

}  // namespace kv
