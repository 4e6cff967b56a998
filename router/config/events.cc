// Event selection and the event file. Reading and writing retry sharing
// conflicts through the retrying file primitives, about five seconds in
// all; after that the file counts as unreadable or unwritable.
#include "router/config/events.h"

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"
#include "router/runtime/console.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// Settles at the start of a run which event is current and how the run relates to the one before.
// Select builds this run's record, chooses a schedule entry by name or by clock, reads the earlier
// record from the event file and lets SameRules decide whether the rules-used flag carries over.
// WriteFile later stores the current record with the pending-mail flag of the run state, so it
// expects Select to have run. A missing or unusable file leaves previous_ with the unknown values
// and does not stop the run.
unsigned LocalMinutes(uint32_t packed) {
  return ((packed >> 11) & 0x1F) * 60 + ((packed >> 5) & 0x3F);
}

// Returns the first entry that fits, in the order of the schedule list, so overlapping windows are
// settled by position. A search by name ignores window and weekday, which lets an entry with an
// empty window be chosen by name alone.
const ScheduleEntry* FindSchedule(const RouteSet& routes, const RunState& run, bool by_name,
                                  const std::string& name) {
  const uint32_t now = run.now_packed;
  // The result is a bit number for the weekdays mask, where bit 0 is Sunday and bit 5 Friday.
  const int weekday = WeekdayOf(now) - 1;
  // The UTC weekday can differ from the local one: Sunday 01:30 at offset -10800 is still Saturday
  // 22:30 UTC. The window itself is compared in local minutes either way.
  const int utc_weekday = WeekdayOf(SecondsToLocal(LocalToSeconds(now) + run.utc_offset)) - 1;
  const unsigned minutes = LocalMinutes(now);
  for (const ScheduleEntry& entry : routes.schedules) {
    const int day = entry.utc_weekdays ? utc_weekday : weekday;
    if (by_name) {
      if (entry.name == name) return &entry;
    } else if (InTimeWindow(minutes, entry.start, entry.end) &&
               (entry.weekdays & (1u << day)) != 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Without the event option the clock decides. The option with an empty name means no event at all,
// and an unknown name is reported on the console and in the log before the clock decides after
// all.
const ScheduleEntry* ChooseSchedule(const RouteSet& routes, RunState& run) {
  const RunOptions& options = run.options;
  if (!options.event_given) return FindSchedule(routes, run, false, "");
  if (options.event_name.empty()) return nullptr;
  if (const ScheduleEntry* named = FindSchedule(routes, run, true, options.event_name)) {
    return named;
  }
  std::string text = "Event " + options.event_name + " not found";
  run.console.Print(text + "\n");
  LogLine(kMarkError, text);
  return FindSchedule(routes, run, false, "");
}

// Takes stamps and sizes as they are now, for comparison with those of the previous run. The event
// name and the rules-used flag keep their defaults here; Select fills them in afterwards.
EventRecord RecordOfThisRun(const Settings& settings, const RunState& run) {
  EventRecord current;
  current.last_run = run.now_packed;
  const std::string route = RouteFilePath(settings, run);
  current.route_stamp = FileStampByName(route);
  current.route_size = FileSizeByName(route);
  const std::string index = settings.nodelist + "NODEF.KVN";
  current.index_stamp = FileStampByName(index);
  current.index_size = FileSizeByName(index);
  return current;
}

// The previous run's record into *previous; true when the event file held
// a valid one, else *previous holds the unknown values.
bool ReadPreviousRecord(const Settings& settings, const RunState& run, EventRecord* previous) {
  DosFile file;
  AssignName(&file, EventFileName(settings, run));
  uint8_t bytes[kEventRecordSize] = {};
  size_t got = 0;
  uint16_t error = 0;
  if (!ResetRetry(&file)) {
    error = LastIoError();
  } else {
    if (!ReadRetry(&file, bytes, sizeof bytes, &got)) error = LastIoError();
    CloseFile(&file);
  }
  EventRecord record;
  bool valid = DecodeEventRecord(bytes, got, &record);
  // The bytes count only when opening and reading gave no error and the record is a full valid
  // one. Otherwise just the pending flag is kept, and that only after an error-free read.
  if (error == 0 && valid) {
    *previous = record;
    return true;
  }
  *previous = UnknownEventRecord(error == 0 && record.dynamic_mail_pending);
  bool missing = error == platform::kDosFileNotFound || error == platform::kDosPathNotFound;
  LogLine(kMarkStep, missing ? "Event file not found" : "Event file version mismatch");
  return false;
}

// Compares what a rule does and leaves out its schedule name, since the two rules usually belong
// to different events.
bool SameRule(const RouteRule& a, const RouteRule& b) {
  if (!SameAddress(a.target, b.target) || !SameAddress(a.mask, b.mask) || a.flavour != b.flavour ||
      a.to_destination != b.to_destination || a.condition != b.condition) {
    return false;
  }
  // Only the operand that the condition uses is compared; the other one has no bearing on the
  // rule.
  switch (a.condition) {
    case RouteCondition::kOnline:
    case RouteCondition::kOffline:
      return SameAddress(a.condition_address, b.condition_address);
    case RouteCondition::kFlags:
      return a.condition_flags == b.condition_flags;
    case RouteCondition::kNone:
      return true;
  }
  return true;
}

}  // namespace

std::string EventFileName(const Settings& settings, const RunState& run) {
  const bool shared = settings.common_scheduling;
  // With common scheduling all tasks share one file under 000; otherwise the task's own extension
  // keeps their records apart.
  return run.StateDirectory() + "KOREVENT." + (shared ? std::string("000") : TaskExtension(run));
}

void EventState::Select(const Settings& settings, const RouteSet& routes, RunState& run) {
  // Comes first because the event name and the carried-over flag are written into this record
  // further down.
  current_ = RecordOfThisRun(settings, run);
  const ScheduleEntry* event = ChooseSchedule(routes, run);
  current_.event_name = event != nullptr ? event->name : "";
  // Polls are made once per occurrence, so a window over midnight that is
  // in progress started yesterday.
  start_ = event != nullptr ? OccurrenceStart(run.now_packed, event->start, event->end)
                            : PackedAtMinute(run.now_packed, 0);

  previous_known_ = ReadPreviousRecord(settings, run, &previous_);
  previous_slot_ = SlotOfPacked(previous_.last_run, run.utc_offset);
  run.current_slot = SlotOfPacked(run.now_packed, run.utc_offset);
  // The upper 16 bits of a packed time are the date. An unknown previous record has last_run 0,
  // whose date word matches no real day, so it never allows a fast rescan.
  const bool same_day = (previous_.last_run >> 16) == (run.now_packed >> 16);
  fast_rescan_time_ =
      !run.options.force_rescan && settings.fido_fast_rescan && same_day ? previous_.last_run : 0;
  // Needs previous_ and the current event name in place. The flag starts out false, so it stays
  // false when the event changed to one with other rules.
  if (SameRules(routes)) current_.event_rules_used = previous_.event_rules_used;

  const std::string name = event != nullptr ? event->name : "(none)";
  run.console.Print("Current event is " + name + "\n\n");
  LogLine(kMarkInfo, "Current event is " + name);
}

void EventState::WriteFile(const Settings& settings, RunState& run) {
  current_.dynamic_mail_pending = run.dynamic_mail_pending;
  EventRecordBytes bytes = EncodeEventRecord(current_);
  DosFile file;
  AssignName(&file, EventFileName(settings, run));
  // The record is rewritten in place rather than after a truncation, so a
  // full disk cannot leave an empty file that forgets pending dynamic mail.
  bool ok = FileExists(file.name) ? ResetRetry(&file, platform::kModeReadWriteDenyWrite)
                                  : RewriteRetry(&file, platform::kModeReadWriteDenyWrite);
  uint16_t code = ok ? 0 : LastIoError();
  if (ok && !WriteRetry(&file, bytes.data(), bytes.size())) code = LastIoError();
  // Since an existing file is overwritten in place, anything beyond the 58 bytes of the record has
  // to be cut off here.
  if (ok && code == 0) code = platform::Truncate(file.handle, bytes.size());
  if (ok) {
    // The file is closed even after a failed write, and the first error is the one reported.
    const uint16_t closed = CloseFile(&file);
    if (code == 0) code = closed;
  }
  if (code == 0) return;
  run.console.Print("\nCan't write current event\a\n");
  LogLine(kMarkError, "Can't write current event");
  ReportWriteFailure(run, file.name, code);
}

bool EventState::HasRules(const RouteSet& routes) const {
  for (const RouteRule& rule : routes.rules) {
    if (rule.schedule_name == current_.event_name) return true;
  }
  return false;
}

// Walks the rule list with two indexes, one per event, that step over rules of other schedules,
// and compares the rules pairwise. Two events without any rules count as the same.
bool EventState::SameRules(const RouteSet& routes) {
  const std::string& before = previous_.event_name;
  const std::string& now = current_.event_name;
  if (before == now) return true;
  const auto& rules = routes.rules;
  // Gives the index of the next scheduled rule of that name at or after `from`, or rules.size()
  // when there is none left.
  auto next = [&rules](size_t from, const std::string& name) {
    while (from < rules.size() && !(rules[from].scheduled && rules[from].schedule_name == name)) {
      ++from;
    }
    return from;
  };
  size_t a = next(0, before);
  size_t b = next(0, now);
  while (a < rules.size() && b < rules.size()) {
    if (!SameRule(rules[a], rules[b])) return false;
    a = next(a + 1, before);
    b = next(b + 1, now);
  }
  // One event still has a rule after the other ran out, so the sets differ in length.
  if (a < rules.size() || b < rules.size()) return false;
  // A flag already set on the current record stays set; the previous one can only add to it.
  current_.event_rules_used = current_.event_rules_used || previous_.event_rules_used;
  return true;
}

// Derives the slot from the given record as Select does, but leaves the fast rescan time
// untouched.
void EventState::SetForTest(const RunState& run, const EventRecord& previous,
                            const EventRecord& current, bool previous_known, uint32_t start) {
  start_ = start;
  previous_slot_ = SlotOfPacked(previous.last_run, run.utc_offset);
  previous_ = previous;
  current_ = current;
  previous_known_ = previous_known;
}

}  // namespace kv
