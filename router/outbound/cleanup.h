// Removal of empty outbound directories: the point directories of every
// outbound root and the roots of other zones, never the main root. The
// operating system refuses to remove a directory that still holds a file,
// which is what keeps the mailer's and other programs' files safe; the
// cleanup takes no busy flags.
#ifndef KV_ROUTER_OUTBOUND_CLEANUP_H_
#define KV_ROUTER_OUTBOUND_CLEANUP_H_

#include "router/outbound/run_context.h"

namespace kv {

// Runs with /K, or with KILLEMPTYOUTBOUNDS when the current event differs
// from the previous run's; does nothing otherwise. Needs the event selected.
void KillEmptyOutbounds(const RunContext& context);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_CLEANUP_H_
