// Request recovery: the scan of the outbound roots and point directories,
// the mailer's records of failed transfers (Xenia's bad-xfer.log in the
// inbound directories, BinkleyTerm's .z file beside the node's files), and
// the merging of a request file and its backup in either direction.
#ifndef KV_OUTTOOL_FEXO_RECOVER_H_
#define KV_OUTTOOL_FEXO_RECOVER_H_

#include <functional>
#include <string>

#include "common/address.h"
#include "outtool/fexo_settings.h"

namespace kv {

// Calls `each` with the full path of every file matching `pattern` (an 8.3
// wildcard) in the point directories and then the root of every zone
// directory of the outbound. Stops at the first status that stops.
FexoStatus ScanOutbound(const FexoSettings& settings, const std::string& pattern,
                        const std::function<FexoStatus(const std::string&)>& each);

// Mail files never count as failed requests: .PKT, and without RESTPOLL
// the day-named mail bundles (.MO? ... .SU?).
bool IsMailFile(const std::string& name, bool rest_poll);

// Whether the mailer recorded a failed transfer of a requested file from
// `address`, whose base path is `base`. Stores the answer in *failed; the
// status stops with 201 or 202 on a log line without an address.
FexoStatus FailedTransfer(const FexoSettings& settings, const std::string& base,
                          const FidoAddress& address, bool* failed);

// Appends to `target` every line of `source` that `target` does not hold
// yet (compared without regard to case), creating `target` when missing.
// Stores whether anything was added in *added. On failure returns 1 when
// `source` could not be read, 2 when `target` could not be read, 3 when it
// could not be written.
int MergeLines(const std::string& source, const std::string& target, bool* added);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_RECOVER_H_
