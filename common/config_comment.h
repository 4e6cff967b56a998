// The comment rule of KORVANE.CFG and the route file, shared by korvane and
// fexo so that both read the same line alike: a ";" outside double quotes
// that starts the line or follows a blank begins a comment. A ";" glued to
// the text before it (abc;def) is part of the value.
#ifndef KV_COMMON_CONFIG_COMMENT_H_
#define KV_COMMON_CONFIG_COMMENT_H_

#include <string>

namespace kv {

// `line` without its comment. Tabs count as blanks; nothing else changes.
std::string CutConfigComment(const std::string& line);

}  // namespace kv

#endif  // KV_COMMON_CONFIG_COMMENT_H_
