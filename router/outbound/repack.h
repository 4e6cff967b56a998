// Repacking: when the route file, the nodelist index, the event's rules or
// a time-dependent rule changed since the previous run (or /R asks for
// it), the packets already in the outbound are taken apart into the
// dynamic message base, whose scan later in the run routes them anew. Also
// the two run steps around it: preparing the dynamic base and leaving the
// KORREPCK flag file for other programs.
#ifndef KV_ROUTER_OUTBOUND_REPACK_H_
#define KV_ROUTER_OUTBOUND_REPACK_H_

#include <cstdint>

#include "common/address.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/run_context.h"

namespace kv {

// The mask "all": every component any.
inline constexpr FidoAddress kRepackAll{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Which packets this run must take apart, from the changes since the
// previous run and /R. Prints and logs the changes it sees. Answers false
// when nothing is to be repacked.
bool DecideRepack(const RunContext& context, FidoAddress* mask);

// Reports the changes, decides, and unpacks every packet of the mask into
// the dynamic message base. Returns 16, the exit code the run ends with,
// when that base fails, else 0. Needs the event selected (EventState::Select).
[[nodiscard]] uint16_t RepackIfNeeded(const RunContext& context);

// Unpacks the non-empty Normal, Crash, Hold and Immediate packets of the
// nodes that match `mask` into `base`, an open *.MSG area, each under its
// node's busy flag. A busy node's packets stay, with the busy report.
void UnpackOutbound(const RunContext& context, const FidoAddress& mask, MsgBase* base);

// Takes the scan-dynamic-mail flag from the previous run and makes the
// dynamic base's directory (errors are reported when it is opened).
void PrepareDynamicBase(const RunContext& context);

// With CREATEREPACKFLAG, after packets were taken apart: the empty file
// home + "KORREPCK." + task extension. Errors are ignored.
void MakeRepackFlag(const RunContext& context);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_REPACK_H_
