// Reading nodelist text lines from a position in an open nodelist, the way
// the lookups walk forward from a boss line: whole lines, however long,
// ended where the compiler ends them; empty lines and ";" comments skipped.
// Also the split of a line into its keyword and number fields.
#ifndef KV_ROUTER_NODEIDX_NODELIST_LINES_H_
#define KV_ROUTER_NODEIDX_NODELIST_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.h"

namespace kv {

// A line is kept to this length, as every text of the router; the fields
// a lookup reads come first.
inline constexpr size_t kMaxNodelistLine = 255;
// Bytes taken from the file at a time; most lines fit in one block.
inline constexpr size_t kNodelistReadBlock = 256;

// Reads the next non-empty, non-comment line at *position and moves
// *position past its line end. A line ends at any byte below 32
// (nodelist/line_end.h) and is read to its end however long it is; *line
// gets its first kMaxNodelistLine characters. Returns false at the end of
// the file or on a read failure.
bool ReadNodelistLine(BufferedFile* file, int64_t* position, std::string* line);
// The same over a nodelist's bytes held whole in memory, the line a view
// of them (its first kMaxNodelistLine characters) or a copy.
bool ReadNodelistLine(std::string_view text, int64_t* position, std::string_view* line);
bool ReadNodelistLine(std::string_view text, int64_t* position, std::string* line);

// A nodelist line split at its first two commas.
struct NodelistFields {
  int commas = 0;       // commas found, at most 2
  std::string keyword;  // text before the first comma, upper-cased
  std::string number;   // text between the first and second comma
};
NodelistFields SplitNodelistLine(const std::string& line);

// True when the number field is a valid decimal number equal to value.
bool NumberEquals(const std::string& number, uint16_t value);

// The number field as a 16-bit number; 0 when it is not a valid one.
uint16_t NumberValue(const std::string& number);

}  // namespace kv

#endif  // KV_ROUTER_NODEIDX_NODELIST_LINES_H_
