// Appending traffic blocks, with the one report of a failing file.
#include "router/routing/traffic_log.h"

#include "common/log.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

// The clock read twice around the time, so that a change of day between
// the readings cannot give a date of one day with the time of the other.
DateTime StableNow(int* weekday) {
  uint16_t before = 0, after = 0;
  DateTime now;
  // If midnight falls between the readings, the weekdays differ and both are taken again.
  do {
    NowDateTime(&before);
    now = NowDateTime(&after);
  } while (before != after);
  *weekday = after;
  return now;
}

// Reads the two digits at `at`. Text that is too short or holds another character there gives 0,
// so a damaged date yields zero parts instead of an error.
int Digits(const std::string& s, size_t at) {
  if (at + 2 > s.size()) return 0;
  int n = 0;
  for (size_t i = at; i < at + 2; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

}  // namespace

// The parts are taken from fixed offsets 0, 3 and 6, and the separators are not looked at. An
// unreadable year becomes 2000, while an unreadable month or day stays 0, so callers may get a
// date that is not in the calendar.
DateTime HeldDate(const std::string& mm_dd_yy, const std::string& hh_mm_ss) {
  DateTime dt;
  int year = Digits(mm_dd_yy, 6);
  dt.year = static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year);
  dt.month = static_cast<uint16_t>(Digits(mm_dd_yy, 0));
  dt.day = static_cast<uint16_t>(Digits(mm_dd_yy, 3));
  dt.hour = static_cast<uint16_t>(Digits(hh_mm_ss, 0));
  dt.minute = static_cast<uint16_t>(Digits(hh_mm_ss, 3));
  dt.second = static_cast<uint16_t>(Digits(hh_mm_ss, 6));
  return dt;
}

void WriteTrafficRecord(const RunContext& context, MessageBase& base, AreaKind kind,
                        const FidoAddress& origin, const FidoAddress& destination,
                        const FidoAddress& via, const FidoAddress& next_hop,
                        const std::string& x_by, const std::string& x_fr, const std::string& x_to,
                        uint32_t number) {
  // AppendTrafficBlock makes the same test for its direct callers; here it saves fetching the
  // texts and dates for a log that is off.
  if (context.run.traffic_log_off || SameText(context.settings.traffic_log, "NUL")) return;
  TrafficFacts facts;
  facts.from_name = base.GetFrom();
  facts.to_name = base.GetTo();
  facts.subject = base.GetSubject();
  facts.origin = origin;
  facts.destination = destination;
  facts.via = via;
  facts.next_hop = next_hop;
  facts.x_by = x_by;
  facts.x_fr = x_fr;
  facts.x_to = x_to;
  facts.number = number;
  ReadMessageDates(base, kind, &facts.written, &facts.received);
  AppendTrafficBlock(context, facts);
}

// `kind` must match the real class of `base`, because the casts below are not checked at run time.
// A message must be open, since the dates come from it.
void ReadMessageDates(MessageBase& base, AreaKind kind, DateTime* written, DateTime* received) {
  if (kind == AreaKind::kFido) {
    MsgBase& msg = static_cast<MsgBase&>(base);
    *written = HeldDate(msg.GetDate(), msg.TimeWithSeconds());
    *received = UnpackDateTime(msg.FileStamp());
  } else {
    // JAM keeps both dates as local clock seconds since 1970.
    const JamBase& jam = static_cast<const JamBase&>(base);
    *written = UnixToDateTime(int64_t{jam.DateWritten()});
    *received = UnixToDateTime(int64_t{jam.DateProcessed()});
  }
}

// `facts` is taken by value, so the packing time can be filled in without changing the caller's
// copy.
void AppendTrafficBlock(const RunContext& context, TrafficFacts facts) {
  const Settings& settings = context.settings;
  if (context.run.traffic_log_off || SameText(settings.traffic_log, "NUL")) return;
  facts.now = StableNow(&facts.weekday);
  for (const std::string& line : BuildTrafficBlock(facts, settings.pretty_mail)) {
    // Each line is a separate append. When one fails, the lines before it stay in the file and the
    // rest of the block is dropped.
    if (AppendLine(settings.traffic_log, line) == 0) continue;
    std::string text = "Can't write to traffic log " + settings.traffic_log;
    // The bell goes to the console only; the program log gets the plain text.
    context.console.Line(text + kBell);
    LogLine(kMarkError, text);
    // Set in the run state, not locally, so later calls of both writing functions return at once.
    context.run.traffic_log_off = true;
    return;
  }
}

}  // namespace kv
