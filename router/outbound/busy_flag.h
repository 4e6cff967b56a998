// Busy flags: the lock on one node's outbound shared with other router
// tasks, the outbound utility and the mailer. A flag is taken by renaming a
// freshly written temporary file onto the flag's name, which the platform
// refuses when a flag of that name exists in any case, so exactly one
// program wins. A flag is never judged by its age or content.
#ifndef KV_ROUTER_OUTBOUND_BUSY_FLAG_H_
#define KV_ROUTER_OUTBOUND_BUSY_FLAG_H_

#include <cstdint>
#include <string>

namespace kv {

// Takes the busy flag of the node whose files are `stem` + extension
// (OutboundFile::Stem). Writes the task number and CR LF into stem + ".$$$",
// then renames it to stem + ".bsy". Returns true when the flag is now ours;
// false (the node is busy) when a flag exists or the temporary file could
// not be written, and then leaves no temporary file behind.
bool CreateBusyFlag(const std::string& stem, int32_t task_number);

// Deletes stem + ".bsy", waiting out sharing errors (5 and 32) for at most
// about five seconds; other failures are ignored.
void RemoveBusyFlag(const std::string& stem);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_BUSY_FLAG_H_
