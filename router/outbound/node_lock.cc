// Scoped busy flag on the configured task number.
#include "router/outbound/node_lock.h"

#include <utility>

#include "router/outbound/busy_flag.h"
#include "router/outbound/busy_report.h"

namespace kv {

NodeLock::NodeLock(std::string stem) : stem_(std::move(stem)) {
  if (!UseBusyFlags()) {
    free_ = true;
    return;
  }
  held_ = CreateBusyFlag(stem_, BusyTaskNumber(), &flag_, &after_dead_run_);
  free_ = held_;
}

NodeLock::~NodeLock() {
  if (held_) RemoveBusyFlag(stem_, &flag_);
}

}  // namespace kv
