// Summary lines. Name and address are filled to 50 columns so the dates
// line up, but never cut: a long name pushes the date right and the whole
// line is cut at 76 instead.
#include "router/routing/summary_lines.h"

#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/msg_base.h"
#include "router/routing/traffic_log.h"

namespace kv {
namespace {

constexpr size_t kLineWidth = 76;
constexpr char kDateTemplate[] = "DD NNN YY  HH:II:SS";

std::string FillTo50(std::string s) {
  if (s.size() < 50) s.append(50 - s.size(), ' ');
  return s;
}

}  // namespace

SummaryLines BuildSummaryLines(const Settings& settings, MessageBase& m, const FidoAddress& origin,
                               const FidoAddress& destination, const FidoAddress& next_hop) {
  SummaryLines lines;
  lines.separator.assign(kLineWidth, settings.pretty_mail ? '\xC4' : '-');

  DateTime written_date;
  DateTime received_date;
  const AreaKind kind = dynamic_cast<MsgBase*>(&m) != nullptr ? AreaKind::kFido : AreaKind::kJam;
  ReadMessageDates(m, kind, &written_date, &received_date);
  const std::string written = FormatDateTime(kDateTemplate, written_date);
  const std::string received = FormatDateTime(kDateTemplate, received_date);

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
