// Finding the file a NODELIST, NETWORKLIST, REGIONLIST or ZONELIST line
// names: "NAME.999" stands for any three-digit extension, "NAME.###" for a
// day number 001 to 365, anything else is a wildcard pattern. Among the
// candidates the newest stamp wins, or with NUMBER the highest extension.
#ifndef KV_NODELIST_LIST_FILE_SEARCH_H_
#define KV_NODELIST_LIST_FILE_SEARCH_H_

#include <string>

#include "common/platform/platform.h"

namespace kv {

// Searches directory (empty or ending with "/") for the file name given
// (any directory part of it is ignored). On success stores the chosen
// entry and returns true.
bool FindListFile(const std::string& directory, const std::string& name, bool by_number,
                  platform::DirEntry* chosen);

}  // namespace kv

#endif  // KV_NODELIST_LIST_FILE_SEARCH_H_
