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

struct EventState {
  EventRecord previous = UnknownEventRecord(false);
  EventRecord current;
  bool previous_known = false;
  uint32_t event_start = 0;
  int previous_slot = 0;
  uint32_t fast_rescan_time = 0;
};

EventState state;

unsigned LocalMinutes(uint32_t packed) {
  return ((packed >> 11) & 0x1F) * 60 + ((packed >> 5) & 0x3F);
}

const ScheduleEntry* FindSchedule(const RouteSet& routes, const RunState& run, bool by_name,
                                  const std::string& name) {
  const uint32_t now = run.now_packed;
  const int weekday = WeekdayOf(now) - 1;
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

void InitCurrentRecord(const Settings& settings, const RunState& run) {
  state.current = EventRecord{};
  state.current.last_run = run.now_packed;
  const std::string route = RouteFilePath(settings, run);
  state.current.route_stamp = FileStampByName(route);
  state.current.route_size = FileSizeByName(route);
  const std::string index = settings.nodelist + "NODEF.KVN";
  state.current.index_stamp = FileStampByName(index);
  state.current.index_size = FileSizeByName(index);
}

void ReadPreviousRecord(const Settings& settings, const RunState& run) {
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
  state.previous_known = error == 0 && valid;
  if (state.previous_known) {
    state.previous = record;
    return;
  }
  state.previous = UnknownEventRecord(error == 0 && record.dynamic_mail_pending);
  bool missing = error == platform::kDosFileNotFound || error == platform::kDosPathNotFound;
  LogLine(kMarkStep, missing ? "Event file not found" : "Event file version mismatch");
}

bool SameRule(const RouteRule& a, const RouteRule& b) {
  if (!SameAddress(a.target, b.target) || !SameAddress(a.mask, b.mask) || a.flavour != b.flavour ||
      a.to_destination != b.to_destination || a.condition != b.condition) {
    return false;
  }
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
  return run.StateDirectory() + "KOREVENT." + (shared ? std::string("000") : TaskExtension(run));
}

void SelectEvent(const Settings& settings, const RouteSet& routes, RunState& run) {
  InitCurrentRecord(settings, run);
  const ScheduleEntry* event = ChooseSchedule(routes, run);
  state.current.event_name = event != nullptr ? event->name : "";
  // Polls are made once per occurrence, so a window over midnight that is
  // in progress started yesterday.
  state.event_start = event != nullptr ? OccurrenceStart(run.now_packed, event->start, event->end)
                                       : PackedAtMinute(run.now_packed, 0);

  ReadPreviousRecord(settings, run);
  state.previous_slot = SlotOfPacked(state.previous.last_run, run.utc_offset);
  run.current_slot = SlotOfPacked(run.now_packed, run.utc_offset);
  const bool same_day = (state.previous.last_run >> 16) == (run.now_packed >> 16);
  state.fast_rescan_time = !run.options.force_rescan && settings.fido_fast_rescan && same_day
                               ? state.previous.last_run
                               : 0;
  if (SameEventRules(routes)) state.current.event_rules_used = state.previous.event_rules_used;

  const std::string name = event != nullptr ? event->name : "(none)";
  run.console.Print("Current event is " + name + "\n\n");
  LogLine(kMarkInfo, "Current event is " + name);
}

void WriteEventFile(const Settings& settings, RunState& run) {
  state.current.dynamic_mail_pending = run.dynamic_mail_pending;
  EventRecordBytes bytes = EncodeEventRecord(state.current);
  DosFile file;
  AssignName(&file, EventFileName(settings, run));
  // The record is rewritten in place rather than after a truncation, so a
  // full disk cannot leave an empty file that forgets pending dynamic mail.
  bool ok = FileExists(file.name) ? ResetRetry(&file, platform::kModeReadWriteDenyWrite)
                                  : RewriteRetry(&file, platform::kModeReadWriteDenyWrite);
  uint16_t code = ok ? 0 : LastIoError();
  if (ok && !WriteRetry(&file, bytes.data(), bytes.size())) code = LastIoError();
  if (ok && code == 0) code = platform::Truncate(file.handle, bytes.size());
  if (ok) {
    const uint16_t closed = CloseFile(&file);
    if (code == 0) code = closed;
  }
  if (code == 0) return;
  run.console.Print("\nCan't write current event\a\n");
  LogLine(kMarkError, "Can't write current event");
  ReportWriteFailure(run, file.name, code);
}

bool EventHasRules(const RouteSet& routes) {
  for (const RouteRule& rule : routes.rules) {
    if (rule.schedule_name == state.current.event_name) return true;
  }
  return false;
}

bool SameEventRules(const RouteSet& routes) {
  const std::string& before = state.previous.event_name;
  const std::string& now = state.current.event_name;
  if (before == now) return true;
  const auto& rules = routes.rules;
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
  if (a < rules.size() || b < rules.size()) return false;
  state.current.event_rules_used =
      state.current.event_rules_used || state.previous.event_rules_used;
  return true;
}

EventRecord& CurrentEventRecord() { return state.current; }
const EventRecord& PreviousEventRecord() { return state.previous; }
bool PreviousEventKnown() { return state.previous_known; }
uint32_t EventStart() { return state.event_start; }
int PreviousSlot() { return state.previous_slot; }
uint32_t FastRescanTime() { return state.fast_rescan_time; }

void SetEventStateForTest(const RunState& run, const EventRecord& previous,
                          const EventRecord& current, bool previous_known, uint32_t event_start) {
  state.event_start = event_start;
  state.previous_slot = SlotOfPacked(previous.last_run, run.utc_offset);
  state.previous = previous;
  state.current = current;
  state.previous_known = previous_known;
}

}  // namespace kv
