// The line that tells a sysop what is wrong with a file, after the error
// text itself: "No such file: /etc/ftn/KORVANE.CFG", "No such directory:
// /etc/ftn/", "Permission denied: ...".
#ifndef KV_COMMON_PROBLEM_TEXT_H_
#define KV_COMMON_PROBLEM_TEXT_H_

#include <cstdint>
#include <string>

namespace kv {

// The problem behind DOS error `code` met on `path`. For a missing path the
// first directory level that does not exist is named.
std::string FileProblemText(uint16_t code, const std::string& path);

}  // namespace kv

#endif  // KV_COMMON_PROBLEM_TEXT_H_
