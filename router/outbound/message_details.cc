// The two bases keep these facts in different shapes; this is the one place
// that knows both.
#include "router/outbound/message_details.h"

#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/msgbase/msg_format.h"

namespace kv {
namespace {

uint16_t TwoDigits(const std::string& text, size_t at) {
  if (at + 2 > text.size()) return 0;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return static_cast<uint16_t>((a - '0') * 10 + (b - '0'));
}

// A moment the calendar has: the day exists in its month (the round trip
// through the day number moves an impossible one) and the time is a time.
bool IsRealDateTime(const DateTime& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.hour > 23 || d.minute > 59 || d.second > 59) {
    return false;
  }
  const DateTime back = JulianToDate(DateToJulian(d));
  return back.month == d.month && back.day == d.day;
}

// The date to pack for a *.MSG message: the one it holds, or when that
// cannot be read (the base's 09-06-89 19:76 stands for that) the time the
// message file was written, so that no packet carries an impossible date.
DateTime PackedMsgDate(MsgBase& msg) {
  const DateTime held = MessageDate(msg.GetDate(), msg.TimeWithSeconds());
  if (IsRealDateTime(held)) return held;
  const DateTime stamp = UnpackDateTime(msg.FileStamp());
  return IsRealDateTime(stamp) ? stamp : UnpackDateTime(NowPacked());
}

}  // namespace

DateTime MessageDate(const std::string& mm_dd_yy, const std::string& time) {
  DateTime date;
  date.month = TwoDigits(mm_dd_yy, 0);
  date.day = TwoDigits(mm_dd_yy, 3);
  const uint16_t year = TwoDigits(mm_dd_yy, 6);
  date.year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  date.hour = TwoDigits(time, 0);
  date.minute = TwoDigits(time, 3);
  date.second = TwoDigits(time, 6);
  return date;
}

MessageDetails MessageDetailsOf(MessageBase& message, AreaKind kind) {
  MessageDetails details;
  details.kind = kind;
  if (kind == AreaKind::kFido) {
    MsgBase& msg = static_cast<MsgBase&>(message);
    details.msg_attribute = msg.ReadHeaderWord(msg_format::kAttributeOffset);
    details.written = PackedMsgDate(msg);
  } else {
    JamBase& jam = static_cast<JamBase&>(message);
    details.jam_attribute = jam.Attributes();
    // DateWritten whole: the base's date text has the minute only and a
    // two-digit year.
    details.written = UnixToDateTime(int64_t{jam.DateWritten()});
  }
  return details;
}

}  // namespace kv
