// The file arguments of SEND and FREQ as a stream of entries: an argument
// beginning with "@" stands for the lines of that list file. A list that
// cannot be read is reported and skipped; it never ends the program.
#ifndef KV_OUTTOOL_FEXO_ARGLIST_H_
#define KV_OUTTOOL_FEXO_ARGLIST_H_

#include <functional>
#include <string>
#include <vector>

#include "outtool/fexo_settings.h"

namespace kv {

// Calls `each` for every entry of `files` in order, blank list lines left
// out. Stops at the first status of `each` that stops.
FexoStatus ForEachFileEntry(const std::vector<std::string>& files,
                            const std::function<FexoStatus(const std::string&)>& each);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_ARGLIST_H_
