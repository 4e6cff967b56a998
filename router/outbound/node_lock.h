// The busy flag of one node held for the length of a scope. When busy flags
// are not in use (task number 0) nothing is created and the node is free.
#ifndef KV_ROUTER_OUTBOUND_NODE_LOCK_H_
#define KV_ROUTER_OUTBOUND_NODE_LOCK_H_

#include <string>

#include "common/owned_file.h"
#include "router/outbound/run_context.h"

namespace kv {

class NodeLock {
 public:
  // Takes the flag of the node whose files are `stem` + extension, with the
  // context's task number; a flag that cannot be written is reported here.
  NodeLock(const RunContext& context, std::string stem);
  ~NodeLock();  // removes the flag when it was taken here
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

  // True when the node may be changed: the flag is ours, or flags are off.
  bool Free() const { return free_; }
  // True when the flag was taken over from a dead run of ours, which may
  // have left the node's packet cut short.
  bool AfterDeadRun() const { return after_dead_run_; }
  // True when the node is not free because its flag could not be written:
  // already reported ("Can't write to FILE: reason", exit 3), never busy.
  bool WriteFailed() const { return write_error_ != 0; }

 private:
  std::string stem_;
  OwnedFile flag_;     // our flag, open with its owner lock while held
  bool held_ = false;  // we created the flag and must remove it
  bool free_ = false;
  bool after_dead_run_ = false;
  uint16_t write_error_ = 0;  // DOS code of a flag that could not be written
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_NODE_LOCK_H_
