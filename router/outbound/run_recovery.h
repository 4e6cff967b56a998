// Finishing or undoing what killed runs left, before anything touches the
// outbound: the journals of dead runs in the home directory (run_journal.h)
// are read, and each packet they name is read where its messages went: a
// message whose bytes are not all there is cut out of its packet again and
// stays unsent, one that reached its packet whole gets the mark it was to
// get, and a packet that was being unpacked is either left whole
// with its staged messages removed, or (once it was deleted) its messages
// are given their names in the dynamic base.
#ifndef KV_ROUTER_OUTBOUND_RUN_RECOVERY_H_
#define KV_ROUTER_OUTBOUND_RUN_RECOVERY_H_

#include "router/outbound/run_context.h"
#include "router/outbound/run_journal.h"

namespace kv {

// Recovers every dead run's journal and opens this run's. A recovered
// journal also makes this run scan the dynamic base, since the killed run
// may have left mail there that no event file announces. Returns 0, or the
// DOS error of creating this run's journal (then no mail may move).
uint16_t RecoverInterruptedRuns(const RunContext& context);

// The packet side of a route record: true when the message is whole in its
// packet (the packet is then made to end properly), false when it is not
// (a cut-short message of ours is cut out again).
bool SettlePacket(const RunContext& context, const JournalRecord& record);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_RUN_RECOVERY_H_
