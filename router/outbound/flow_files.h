// The three operations that add to a node's outbound besides packets: attach
// a file (a flow file line), request a file (a request file line beside a
// flow file) and make a poll (an empty flow file). Each takes the node's
// busy flag for the time of the change when busy flags are in use, and a
// link with a file box gets its files there instead. Lines are appended with
// deny-write sharing and retries, so concurrent writers never lose a line.
#ifndef KV_ROUTER_OUTBOUND_FLOW_FILES_H_
#define KV_ROUTER_OUTBOUND_FLOW_FILES_H_

#include <cstdint>
#include <string>

#include "common/address.h"
#include "router/config/flavour.h"
#include "router/outbound/run_context.h"
#include "router/outbound/run_journal.h"

namespace kv {

// Attaches `file_path` for `address`: appends the path ("^" + path with
// `kill_after_sending`, else "#" + path with `truncate_after_sending`) to the
// flavour's flow file. With a file box (`file_box` set and `busy_box` not, or
// `busy_box` and the node busy) copies the file there under a free name
// instead, keeps its stamp, and deletes or truncates the source as asked.
// Returns 0, 151, 152, 153, 154, 155 (zone without a directory), 156 (a line
// break in the path) or 700 (outbound_names.h); 152 is reported with the file's name. A link with
// `busy_box` but no file box counts as busy when its node is busy.
// With `owner`, the flow line is named to the run journal first (for the
// message that asks for it), so that a run cut off before that message's
// mark does not leave the line to be written twice.
uint16_t AttachFile(const RunContext& context, const FidoAddress& main_address,
                    const FidoAddress& address, const std::string& file_path, Flavour flavour,
                    bool kill_after_sending, bool truncate_after_sending, const std::string& root,
                    const std::string& file_box, bool busy_box, const PendingMark* owner = nullptr);

// Appends `request_line` to the node's request file and makes sure the
// flavour's flow file exists beside it (in the file box when one is used).
// Returns 0, 151, 152, 155, 156 or 700. `owner` as for AttachFile.
uint16_t RequestFile(const RunContext& context, const FidoAddress& main_address,
                     const FidoAddress& address, const std::string& request_line, Flavour flavour,
                     const std::string& root, const std::string& file_box, bool busy_box,
                     const PendingMark* owner = nullptr);

// Makes the flavour's flow file exist (a poll); an existing one is kept as
// it is. Returns 0, 151, 152 or 700.
uint16_t TouchFlowFile(const RunContext& context, const FidoAddress& main_address,
                       const FidoAddress& address, Flavour flavour, const std::string& root);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_FLOW_FILES_H_
