// Work time and flag normalisation of nodelist lines. The nodelist line is
// split into fields the way every comma list of the system is split; field
// 1 is the status keyword and fields 8 on are the flags, where a field
// starting with "U" opens the user flags for itself and all later fields.
#include "router/routing/work_time.h"

#include <vector>

#include "common/text.h"
#include "router/config/settings.h"

namespace kv {
namespace {

constexpr uint64_t kAllSlots = (uint64_t{1} << 48) - 1;

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  const std::string starts = FieldStarts(text);
  const int count = FieldCount(starts);
  for (int k = 1; k <= count; ++k) fields.push_back(FieldAt(text, starts, k));
  return fields;
}

bool IsSlotLetter(char c) { return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x'); }

int SlotOfLetter(char c) { return c <= 'X' ? 2 * (c - 'A') : 2 * (c - 'a') + 1; }

// Txy with x and y letters from A to X (either case).
bool IsTimeFlag(const std::string& f) {
  return f.size() == 3 && (f[0] == 'T' || f[0] == 't') && IsSlotLetter(f[1]) && IsSlotLetter(f[2]);
}

void AddHour(uint64_t& slots, int slot) {
  slots |= uint64_t{1} << (slot % 48);
  slots |= uint64_t{1} << ((slot + 1) % 48);
}

// Adds the zone mail hour of the first ZMH entry that pred accepts.
template <typename Pred>
void AddZoneMailHour(const Settings& settings, uint64_t& slots, Pred pred) {
  for (const ZmhEntry& z : settings.zmh) {
    if (pred(z)) {
      AddHour(slots, z.slot);
      return;
    }
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One flag in the normalised form of NodeFlagList; empty when it is skipped.
std::string NormaliseFlag(std::string field, bool& user_flags) {
  bool user_here = user_flags;
  if (!user_flags && !field.empty() && (field[0] == 'U' || field[0] == 'u')) {
    user_flags = true;
    user_here = true;
    field.erase(0, 1);
  }
  if (field.empty()) return "";
  if (user_here && IsTimeFlag(field)) return "UT" + field.substr(1);
  return (user_here ? "U" : "") + UpperText(field);
}

}  // namespace

WorkTime NodeWorkTime(const Settings& settings, const FidoAddress& address,
                      const std::string& line) {
  WorkTime wt;
  const std::vector<std::string> fields = Fields(line);
  const std::string status = fields.empty() ? "" : UpperText(fields[0]);
  if (status == "DOWN" || status == "HOLD" || status == "PVT") return wt;

  bool user_flags = false;
  bool hour_flag_seen = false;
  for (size_t i = 7; i < fields.size(); ++i) {
    std::string f = fields[i];
    if (!user_flags) {
      if (UpperText(f) == "CM") {
        wt.slots = kAllSlots;
        wt.t_start = wt.t_end = 0;
        return wt;
      }
      if (!f.empty() && (f[0] == 'U' || f[0] == 'u')) {
        user_flags = true;
        f.erase(0, 1);
      } else if (f.size() == 3 && (f[0] == '#' || f[0] == '!') && IsDigit(f[1]) && IsDigit(f[2])) {
        const int hour = (f[1] - '0') * 10 + (f[2] - '0');
        if (hour < 24) hour_flag_seen = true;
        AddZoneMailHour(settings, wt.slots,
                        [hour](const ZmhEntry& z) { return z.slot / 2 == hour; });
        continue;
      }
    }
    if (user_flags && IsTimeFlag(f)) {
      const int start = SlotOfLetter(f[1]);
      const int end = SlotOfLetter(f[2]);
      wt.t_start = static_cast<uint8_t>(start);
      wt.t_end = static_cast<uint8_t>(end);
      if (start < end) {
        for (int s = start; s < end; ++s) wt.slots |= uint64_t{1} << s;
      } else {
        for (int s = 0; s < end; ++s) wt.slots |= uint64_t{1} << s;
        for (int s = start; s < 48; ++s) wt.slots |= uint64_t{1} << s;
      }
    }
  }
  if (!hour_flag_seen) {
    AddZoneMailHour(settings, wt.slots,
                    [&address](const ZmhEntry& z) { return z.zone == address.zone; });
  }
  return wt;
}

std::string NodeFlagList(const std::string& line) {
  const std::vector<std::string> fields = Fields(line);
  std::string list;
  bool user_flags = false;
  for (size_t i = 7; i < fields.size(); ++i) {
    const std::string flag = NormaliseFlag(fields[i], user_flags);
    if (flag.empty()) continue;
    if (!list.empty()) list += ",";
    list += flag;
  }
  return list.substr(0, 255);
}

bool FlagsMatch(const std::string& node_flags, const std::string& wanted) {
  std::vector<std::string> present;
  size_t from = 0;
  while (from <= node_flags.size()) {
    const size_t comma = node_flags.find(',', from);
    const size_t end = comma == std::string::npos ? node_flags.size() : comma;
    present.push_back(node_flags.substr(from, end - from));
    from = end + 1;
  }
  bool user_flags = false;
  for (std::string field : Fields(wanted)) {
    if (field.empty()) continue;
    const bool must_be_absent = field[0] == '!';
    if (must_be_absent) field.erase(0, 1);
    const std::string flag = NormaliseFlag(field, user_flags);
    if (flag.empty()) continue;
    bool found = false;
    for (const std::string& p : present) found = found || p == flag;
    if (found == must_be_absent) return false;
  }
  return true;
}

}  // namespace kv
