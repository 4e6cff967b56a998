// Held console and log lines. See held_output.h.
#include "router/outbound/held_output.h"

#include "common/log.h"

namespace kv {

// Collects diverted console and log text in one list, tagged by message, and replays it in
// Release. BeginEntry starts the holding and EndEntry closes a message's share. The destructor
// releases with an empty Outcome, so lines still held are written as if nothing had failed.
HeldOutput::~HeldOutput() {
  if (holding_) Release(Outcome());
}

void HeldOutput::Hold() {
  if (holding_) return;
  holding_ = true;
  console_.Divert([this](const std::string& text) {
    held_.push_back({Kind::kConsole, current_, text});
  });
  LogDivert([this](const std::string& line) { held_.push_back({Kind::kLog, current_, line}); });
}

void HeldOutput::Stop() {
  console_.Divert(nullptr);
  LogDivert(nullptr);
  holding_ = false;
}

void HeldOutput::BeginEntry(int entry) {
  Hold();
  held_.push_back({Kind::kBegin, entry, ""});
  current_ = entry;
}

void HeldOutput::EndEntry() {
  // A repeated call adds nothing, because current_ is already -1.
  if (current_ >= 0) held_.push_back({Kind::kEnd, current_, ""});
  current_ = -1;
}

void HeldOutput::Release(const Outcome& outcome) {
  EndEntry();
  // The diversion must end first, or the lines written below would be held again.
  Stop();
  std::vector<Held> held;
  held.swap(held_);
  // Consecutive lines go out together: one console write, one log append.
  std::string console;
  std::vector<std::string> log;
  auto write_out = [&] {
    if (!console.empty()) console_.Write(console);
    LogWriteLines(log);
    console.clear();
    log.clear();
  };
  for (const Held& h : held) {
    const bool failed = h.entry >= 0 && outcome.failed && outcome.failed(h.entry);
    switch (h.kind) {
      case Kind::kBegin:
        if (failed && outcome.report_failure) {
          // Earlier lines go out first, so the failure appears in its message's place.
          write_out();
          outcome.report_failure(h.entry);
        }
        break;
      case Kind::kEnd:
        if (!failed && outcome.mark_failed && outcome.mark_failed(h.entry)) {
          write_out();
          outcome.report_mark(h.entry);
        }
        break;
      case Kind::kConsole:
        if (!failed) console += h.text;
        break;
      case Kind::kLog:
        if (!failed) log.push_back(h.text);
        break;
    }
  }
  write_out();
}

}  // namespace kv
