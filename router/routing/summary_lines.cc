// Summary lines. Name and address are filled to 50 columns so the dates
// line up, but never cut: a long name pushes the date right and the whole
// line is cut at 76 instead.
#include "router/routing/summary_lines.h"

#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/msg_base.h"

namespace kv {
namespace {

constexpr size_t kLineWidth = 76;
constexpr char kDateTemplate[] = "DD NNN YY  HH:II:SS";

std::string FillTo50(std::string s) {
  if (s.size() < 50) s.append(50 - s.size(), ' ');
  return s;
}

// "MM-DD-YY" and "HH:MM:SS" in the message date template.
std::string HeldDate(const std::string& date, const std::string& time) {
  DateTime dt;
  if (date.size() >= 8) {
    const int yy = TextToNum(date.substr(6, 2));
    dt.year = static_cast<uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
    dt.month = static_cast<uint16_t>(TextToNum(date.substr(0, 2)));
    dt.day = static_cast<uint16_t>(TextToNum(date.substr(3, 2)));
  }
  if (time.size() >= 5) {
    dt.hour = static_cast<uint16_t>(TextToNum(time.substr(0, 2)));
    dt.minute = static_cast<uint16_t>(TextToNum(time.substr(3, 2)));
  }
  if (time.size() >= 8) dt.second = static_cast<uint16_t>(TextToNum(time.substr(6, 2)));
  return FormatDateTime(kDateTemplate, dt);
}

}  // namespace

SummaryLines BuildSummaryLines(MessageBase& m, const FidoAddress& origin,
                               const FidoAddress& destination, const FidoAddress& next_hop) {
  SummaryLines lines;
  lines.separator.assign(kLineWidth, GetSettings().pretty_mail ? '\xC4' : '-');

  std::string written;
  std::string received;
  if (auto* msg = dynamic_cast<MsgBase*>(&m)) {
    written = HeldDate(msg->GetDate(), msg->TimeWithSeconds());
    received = FormatDosDateTime(kDateTemplate, msg->FileStamp());
  } else {
    written = HeldDate(m.GetDate(), m.GetTime());
    received = written;
  }

  lines.from = FillTo50("From : " + m.GetFrom() + ", " + FormatAddress(origin)) + written;
  std::string to = "To   : " + m.GetTo() + ", " + FormatAddress(destination);
  if (!SameAddress(next_hop, destination)) {
    to += " via " + std::to_string(next_hop.net) + "/" + std::to_string(next_hop.node);
  }
  lines.to = FillTo50(to) + received;
  lines.subject = "Subj : " + m.GetSubject();
  lines.from = lines.from.substr(0, kLineWidth);
  lines.to = lines.to.substr(0, kLineWidth);
  lines.subject = lines.subject.substr(0, kLineWidth);
  return lines;
}

}  // namespace kv
