// The reading loop of the configuration and the route file, as
// ReadConfiguration and ReadRouteFile run it but without ending the process
// on a refused line: every logical line of a file goes to a handler. The
// loop checks what the line pipeline promises its callers: a line is not
// empty, has no tab, no blank at either end, at most 255 characters, and
// every line read counts at least one physical line.
#ifndef KV_FUZZ_LOGICAL_LINES_H_
#define KV_FUZZ_LOGICAL_LINES_H_

#include <functional>
#include <string>

#include "router/config/config_context.h"

namespace kv::fuzz {

// Hands each logical line of the file `path`, read for `config`, to
// `handle`; false when the file does not open.
bool ForEachLogicalLine(const ConfigContext& config, const std::string& path,
                        const std::function<void(const std::string& line)>& handle);

}  // namespace kv::fuzz

#endif  // KV_FUZZ_LOGICAL_LINES_H_
