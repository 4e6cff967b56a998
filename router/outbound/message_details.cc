// The two bases keep these facts in different shapes; this is the one place
// that knows both.
#include "router/outbound/message_details.h"

#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"

namespace kv {
namespace {

constexpr int32_t kAttributeOffset = 186;

uint16_t TwoDigits(const std::string& text, size_t at) {
  if (at + 2 > text.size()) return 0;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return static_cast<uint16_t>((a - '0') * 10 + (b - '0'));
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
    details.msg_attribute = msg.ReadHeaderWord(kAttributeOffset);
    details.written = MessageDate(msg.GetDate(), msg.TimeWithSeconds());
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
