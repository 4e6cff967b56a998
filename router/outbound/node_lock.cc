// Scoped busy flag on the configured task number.
#include "router/outbound/node_lock.h"

#include <utility>

#include "router/outbound/busy_flag.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/outbound_names.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {

// Takes a node's busy flag for the lifetime of the object. Callers must check Free before they
// change the node's files.
NodeLock::NodeLock(const RunContext& context, std::string stem) : stem_(std::move(stem)) {
  if (!UseBusyFlags(context.settings)) {
    free_ = true;
    return;
  }
  held_ = CreateBusyFlag(stem_, BusyTaskNumber(context.settings), &flag_, &after_dead_run_,
                         &write_error_);
  free_ = held_;
  if (write_error_ != 0) ReportWriteFailure(context.run, stem_ + kTempBusyExtension, write_error_);
}

NodeLock::~NodeLock() {
  // held_ is set only when CreateBusyFlag succeeded, so a flag not taken here stays in place.
  if (held_) RemoveBusyFlag(stem_, &flag_);
}

}  // namespace kv
