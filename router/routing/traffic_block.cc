// Layout of one traffic log block.
#include "router/routing/traffic_block.h"

namespace kv {
namespace {

// Turns one TrafficFacts into finished text lines without touching clock or file, so equal facts
// give equal lines. BuildTrafficBlock fixes the order of the lines; WithDate aligns the two dated
// ones, and Cut holds them all to kTrafficLineWidth.
constexpr std::size_t kNameColumn = 50;
const char kDateTemplate[] = "DD NNN YY  HH:II:SS";

std::string Cut(std::string s) {
  if (s.size() > kTrafficLineWidth) s.resize(kTrafficLineWidth);
  return s;
}

// The date takes 19 columns, so it normally ends at column 69. A head of up to 57 characters still
// shows it whole; a longer one loses the end of the date.
std::string WithDate(std::string head, const DateTime& date) {
  if (head.size() < kNameColumn) head.append(kNameColumn - head.size(), ' ');
  return Cut(head + FormatDateTime(kDateTemplate, date));
}

}  // namespace

char TrafficSeparator(bool pretty) { return pretty ? static_cast<char>(0xC4) : '-'; }

std::vector<std::string> BuildTrafficBlock(const TrafficFacts& f, bool pretty) {
  const char sep = TrafficSeparator(pretty);
  const std::string twenty(20, sep);
  std::vector<std::string> lines;
  lines.push_back(Cut(twenty + " Packed on " + DayAbbrev(f.weekday) +
                      FormatDateTime(" DD NNN YYYY HH:II:SS ", f.now) + twenty));
  lines.push_back(WithDate("From : " + f.from_name + ", " + FormatAddress(f.origin), f.written));
  std::string to = "To   : " + f.to_name + ", " + FormatAddress(f.destination);
  if (!SameAddress(f.next_hop, f.destination)) {
    to += " via " + std::to_string(f.next_hop.net) + "/" + std::to_string(f.next_hop.node);
  }
  lines.push_back(WithDate(to, f.received));
  if (!f.x_by.empty()) lines.push_back(Cut("X-By : " + f.x_by));
  if (!f.x_fr.empty()) lines.push_back(Cut("X-Fr : " + f.x_fr));
  if (!f.x_to.empty()) lines.push_back(Cut("X-To : " + f.x_to));
  lines.push_back(Cut("Subj : " + f.subject));
  lines.push_back(Cut("Via  : " + FormatAddress(f.via)));
  std::string number = std::to_string(f.number);
  // For 1234 the fill is 76 - 4 - 1 = 71. The test before the subtraction keeps the unsigned
  // result from wrapping.
  std::size_t fill =
      number.size() + 1 < kTrafficLineWidth ? kTrafficLineWidth - number.size() - 1 : 0;
  lines.push_back(Cut(std::string(fill, sep) + number + sep));
  return lines;
}

}  // namespace kv
