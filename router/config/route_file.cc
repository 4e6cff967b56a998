// Statements of the route file.
#include "router/config/route_file.h"

#include "common/address.h"
#include "common/text.h"
#include "router/config/config_errors.h"
#include "router/config/config_reader.h"
#include "router/config/config_text.h"
#include "router/config/line_reader.h"
#include "router/config/values.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {

// Reads the route file line by line into the RouteSet of the configuration context and stops at
// the first line it can't accept. HandleRouteLine splits a line into words, classifies the keyword
// and passes the words to the handler for schedules, polls or routing rules. The name of the last
// accepted SCHED line is carried from line to line and stamped on the rules and polls that follow
// it. Handlers record what is wrong through NoteLineProblem, and ReadRouteFile turns that into the
// final error.
constexpr size_t kMaxScheduleName = 31;
// Stands in as the target for statements that name none, and so also becomes the address of a bare
// ?A or ?P on such a statement.
constexpr FidoAddress kSameAsDestination{MaskAny, MaskAny, MaskAny, MaskAny};

enum class Statement { kRoute, kSend, kNoSend, kSendNul, kPoll, kPollPacket };

bool FlavourOfEnding(const std::string& ending, Flavour* flavour) {
  if (ending == "HOLD") {
    *flavour = Flavour::kHold;
  } else if (ending == "NORM" || ending == "NORMAL") {
    *flavour = Flavour::kNormal;
  } else if (ending == "CM" || ending == "CRASH") {
    *flavour = Flavour::kCrash;
  } else if (ending == "IMM") {
    *flavour = Flavour::kImmediate;
  } else if (ending == "DIRECT") {
    *flavour = Flavour::kDirect;
  } else {
    // An empty ending lands here too, so a bare ROUTE, SEND or POLL is not a statement; the normal
    // class has to be spelled out, as in SENDNORM.
    return false;
  }
  return true;
}

bool StartsWith(const std::string& s, const char* prefix, std::string* rest) {
  std::string p = prefix;
  if (s.compare(0, p.size(), p) != 0) return false;
  *rest = s.substr(p.size());
  return true;
}

// The statement and flavour of an upper-cased keyword.
bool ClassifyKeyword(const std::string& keyword, Statement* statement, Flavour* flavour) {
  *flavour = Flavour::kNormal;
  // NOSEND and SENDNUL are matched whole and keep the normal flavour. SENDNUL has to be tested
  // before the SEND prefix, which would take it and then refuse the ending "NUL".
  if (keyword == "NOSEND") {
    *statement = Statement::kNoSend;
    return true;
  }
  if (keyword == "SENDNUL") {
    *statement = Statement::kSendNul;
    return true;
  }
  std::string ending;
  // POLLPKT is tried before POLL because the shorter prefix also matches it: POLLPKTCRASH would
  // leave "PKTCRASH", which is no flavour. ROUTECRASH gives kRoute with the ending CRASH.
  if (StartsWith(keyword, "ROUTE", &ending)) {
    *statement = Statement::kRoute;
  } else if (StartsWith(keyword, "SEND", &ending)) {
    *statement = Statement::kSend;
  } else if (StartsWith(keyword, "POLLPKT", &ending)) {
    *statement = Statement::kPollPacket;
  } else if (StartsWith(keyword, "POLL", &ending)) {
    *statement = Statement::kPoll;
  } else {
    return false;
  }
  return FlavourOfEnding(ending, flavour);
}

bool ParseTarget(const Settings& settings, const std::string& text, FidoAddress* target) {
  if (ParseAddressMask(text, MainAddress(settings), false, target)) return true;
  NoteLineProblem("Not a route target: " + text);
  return false;
}

// A condition word "?A[addr]", "?P[addr]" or "?Fflags". The address of ?A
// and ?P is resolved by the caller once the target is known, so an empty
// one is marked by *address_given = false.
bool ParseCondition(const Settings& settings, const std::string& word, RouteRule* rule,
                    bool* address_given) {
  // The caller has checked only the "?", so the letter may be absent.
  if (word.size() < 2) return false;
  std::string text = word.substr(2);
  char letter = UpperChar(word[1]);
  *address_given = !text.empty();
  if (letter == 'A' || letter == 'P') {
    rule->condition = letter == 'A' ? RouteCondition::kOnline : RouteCondition::kOffline;
    // An empty address is accepted here and filled in by HandleRoutingStatement. For ?F the text
    // after the letter is required, and it is kept in the case it was written in.
    return text.empty() || ParseTarget(settings, text, &rule->condition_address);
  }
  if (letter == 'F') {
    rule->condition = RouteCondition::kFlags;
    rule->condition_flags = text;
    return !text.empty();
  }
  return false;
}

// Adds one rule per address mask. For "ROUTECRASH ?A 2:5020/100 2:5020/200 2:5020/300" the
// condition is word 1, the target word 2, and two rules follow that differ only in their mask. The
// other statements have no target word, so their masks begin right after the optional condition.
bool HandleRoutingStatement(const Settings& settings, RouteSet& routes, Statement statement,
                            Flavour flavour, const std::vector<std::string>& words,
                            const std::string& schedule) {
  RouteRule rule;
  rule.flavour = flavour;
  rule.scheduled = !schedule.empty();
  rule.schedule_name = schedule;
  size_t next = 1;
  bool condition_address_given = false;
  if (next < words.size() && !words[next].empty() && words[next][0] == '?') {
    if (!ParseCondition(settings, words[next], &rule, &condition_address_given)) {
      NoteLineProblem("Not a condition (?A[address], ?P[address] or ?Fflags): " + words[next]);
      return false;
    }
    ++next;
  }
  FidoAddress target = kSameAsDestination;
  if (statement == Statement::kRoute) {
    if (next >= words.size()) {
      NoteLineProblem(words[0] + " needs a target and at least one address mask");
      return false;
    }
    if (!ParseTarget(settings, words[next], &target)) return false;
    ++next;
  }
  if (next >= words.size()) {
    NoteLineProblem(words[0] + " needs at least one address mask");
    return false;
  }
  bool timed =
      rule.condition == RouteCondition::kOnline || rule.condition == RouteCondition::kOffline;
  // This has to wait until the target is parsed. In a ROUTE statement a bare ?A or ?P then tests
  // the target itself.
  if (timed && !condition_address_given) rule.condition_address = target;

  for (; next < words.size(); ++next) {
    // Each mask is parsed into the same rule object, and push_back stores a copy. Rules from
    // earlier words stay in the set when a later mask is refused; the read as a whole then fails.
    if (!ParseConfigMask(settings, words[next], &rule.mask)) return false;
    switch (statement) {
      case Statement::kRoute:
        rule.target = target;
        break;
      case Statement::kSend:
        // The mask stays the target on record, but a "#" in it names a whole
        // region or hub tree, so the hop is taken from the destination.
        rule.target = rule.mask;
        rule.to_destination = true;
        break;
      case Statement::kNoSend:
        rule.target = NoSendTarget;
        break;
      case Statement::kSendNul:
        rule.target = SendNulTarget;
        break;
      // Poll statements do not get this far, as HandleRouteLine sends them to HandlePollStatement.
      default:
        return false;
    }
    routes.rules.push_back(rule);
    if (timed) routes.has_online_condition = true;
  }
  return true;
}

bool HandlePollStatement(const Settings& settings, RouteSet& routes, bool packet_poll,
                         Flavour flavour, const std::vector<std::string>& words,
                         const std::string& schedule) {
  if (words.size() < 2) {
    NoteLineProblem(words[0] + " needs at least one address");
    return false;
  }
  // Adds one entry per address, all with the flavour of the keyword and the schedule in force,
  // whose name is empty before the first SCHED line.
  for (size_t i = 1; i < words.size(); ++i) {
    PollEntry poll;
    if (!ParseConfigAddress(settings, words[i], &poll.address)) return false;
    poll.flavour = flavour;
    poll.packet_poll = packet_poll;
    poll.schedule_name = schedule;
    routes.polls.push_back(poll);
  }
  return true;
}

bool HandleSchedule(int32_t utc_offset, RouteSet& routes, const std::string& line,
                    std::string* schedule) {
  // The whole line is upper-cased, so event names differ only by their letters and the day names
  // match the upper-case table of ParseScheduleDays.
  std::vector<std::string> words = RouteWords(UpperText(line));
  if (words.size() != 2 && words.size() != 5) {
    NoteLineProblem("SCHED takes a name, or a name, a start, an end and days (SCHED NIGHT 22:00 6:00 ALL)");
    return false;
  }
  ScheduleEntry entry;
  // The name is cut before the comparison, so two names that agree in their first 31 characters
  // count as the same event.
  entry.name = words[1].substr(0, kMaxScheduleName);
  for (const ScheduleEntry& e : routes.schedules) {
    if (e.name == entry.name) {
      NoteLineProblem("Event " + entry.name + " is defined twice");
      return false;
    }
  }
  if (words.size() == 5) {
    // The "*" of the start time alone decides this; a "*" on the end time affects only the
    // conversion of that time. RouteWords gives no empty words, so the first character exists.
    entry.utc_weekdays = words[2][0] == '*';
    if (!ParseScheduleTime(words[2], false, utc_offset, &entry.start) ||
        !ParseScheduleTime(words[3], true, utc_offset, &entry.end) ||
        !ParseScheduleDays(words[4], &entry.weekdays)) {
      NoteLineProblem("Not times H[:MM] (H from 0 to 23, an end of 24:00) and days "
                      "(MON to SUN, WKD, WKE, ALL, joined with |): " + words[2] + " " + words[3] +
                      " " + words[4]);
      return false;
    }
  }
  // The schedule in force changes only here, after every check has passed.
  routes.schedules.push_back(entry);
  *schedule = entry.name;
  return true;
}

// Digits only: the times of SCHED lines take no sign.
bool ParseDigits(const std::string& text, int32_t* value) {
  // Four digits at most keep the value below 10000, so the sum can't overflow.
  if (text.empty() || text.size() > 4) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::vector<std::string> RouteWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    // A ";" inside a word separates like a blank: the line pipeline treats it as a comment only at
    // the start or after a blank, so "a;b" arrives here and gives two words. Runs of separators
    // give no empty words.
    if (c == ' ' || c == '\t' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Gives minutes after local midnight: "22:00" is 1320. A leading "*" marks a UTC time, and the
// minutes may be left out.
bool ParseScheduleTime(const std::string& text, bool end, int32_t utc_offset, uint16_t* minute) {
  std::string t = text;
  bool utc = !t.empty() && t[0] == '*';
  if (utc) t.erase(0, 1);
  int32_t hour = 0, minutes = 0;
  size_t colon = t.find(':');
  bool has_minutes = colon != std::string::npos;
  if (!ParseDigits(t.substr(0, colon), &hour)) return false;
  if (has_minutes && (!ParseDigits(t.substr(colon + 1), &minutes) || minutes > 59)) return false;
  // Only an end may be 24:00, stored as 1440, and it must be written with its minutes; a plain
  // "24" is refused.
  bool midnight = end && has_minutes && hour == 24 && minutes == 0;
  if (hour > 23 && !midnight) return false;
  int32_t value = hour * 60 + minutes;
  // The offset is in seconds and is subtracted to get local time. With -10800, "*22:00" is 1320 +
  // 180 = 1500 and wraps to 60, which is 01:00. Adding 1440 keeps the left side of % from going
  // negative for offsets of up to a day.
  if (utc) value = (value - utc_offset / 60 + 1440) % 1440;
  *minute = static_cast<uint16_t>(value);
  return true;
}

// Joins names with "|" into one bit per day, Sunday lowest: "MON|WED" gives 0x02 + 0x08 = 0x0A.
// The text must be upper-cased already. An empty part, as after a trailing "|", matches no name
// and fails.
bool ParseScheduleDays(const std::string& text, uint8_t* days) {
  static const struct {
    const char* name;
    uint8_t bits;
  } kDays[] = {{"ALL", 0x7F}, {"SUN", 0x01}, {"MON", 0x02}, {"TUE", 0x04}, {"WED", 0x08},
               {"THU", 0x10}, {"FRI", 0x20}, {"SAT", 0x40}, {"WKD", 0x3E}, {"WKE", 0x41}};
  *days = 0;
  size_t from = 0;
  for (;;) {
    size_t bar = text.find('|', from);
    std::string name = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    bool known = false;
    for (const auto& d : kDays) {
      if (name == d.name) {
        *days |= d.bits;
        known = true;
      }
    }
    if (!known) return false;
    if (bar == std::string::npos) return true;
    from = bar + 1;
  }
}

bool HandleRouteLine(const ConfigContext& config, const std::string& line, std::string* schedule) {
  std::vector<std::string> words = RouteWords(line);
  if (words.empty()) return true;
  std::string keyword = UpperText(words[0]);
  if (keyword == "SCHED")
    return HandleSchedule(config.run.utc_offset, config.routes, line, schedule);
  // Accepted without any effect on the routes, so that the line is not reported as an unknown
  // keyword.
  if (keyword == "NOBUNDLE") return true;
  Statement statement;
  Flavour flavour;
  if (!ClassifyKeyword(keyword, &statement, &flavour)) {
    NoteLineProblem("Unknown keyword " + keyword);
    return false;
  }
  if (statement == Statement::kPoll || statement == Statement::kPollPacket) {
    return HandlePollStatement(config.settings, config.routes, statement == Statement::kPollPacket,
                               flavour, words, *schedule);
  }
  return HandleRoutingStatement(config.settings, config.routes, statement, flavour, words,
                                *schedule);
}

std::string RouteFilePath(const Settings& settings, const RunState& run) {
  std::string path = settings.route_file;
  // The two parts are joined as they are, so home_directory has to end with its separator.
  if (!HasDirectoryPart(path)) path = run.home_directory + path;
  return path;
}

uint16_t ReadRouteFile(const ConfigContext& config) {
  // The old routes go first, so a second read does not add to them, and a failed one does not
  // bring them back.
  config.routes = RouteSet();
  const std::string path = RouteFilePath(config.settings, config.run);
  ConfigText file;
  uint16_t rc = file.Open(path);
  if (rc != 0) {
    return FailCantOpen(
        config, path, rc,
        "The route file is named by ROUTE in " + ConfigurationPath(config.run) + ".");
  }
  int32_t counter = 0;
  // Declared outside the loop because a SCHED line governs all statements up to the next one.
  std::string schedule;
  for (;;) {
    std::string line;
    rc = ReadLogicalLine(config, file, &counter, &line);
    if (rc != 0) return rc;
    // Blank lines never come out of ReadLogicalLine, so an empty one means the end of the file.
    if (line.empty()) break;
    // Without this, text noted for an earlier line could be reported for this one, and the general
    // message below would not be chosen.
    ClearLineProblem();
    if (HandleRouteLine(config, line, &schedule)) continue;
    // A refused line has at least one word, since HandleRouteLine accepts a line without words, so
    // index 0 exists.
    if (LineProblem().empty()) NoteLineProblem("Not a valid " + UpperText(RouteWords(line)[0]) + " statement: " + line);
    return FailLine(config, counter, path);
  }
  if (file.Close() != 0) return FailIoError(config, path);
  return 0;
}

}  // namespace kv
