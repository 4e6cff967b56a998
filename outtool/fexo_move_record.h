// The record a CHAN keeps while it moves a flow file's lines into another
// flow file, so that a CHAN stopped half way (killed, or the machine lost
// power) is finished by the next one without adding a line twice. It lies
// beside the aside file the lines are read from (".?l$" gives ".?l#") and
// holds one line per step, "<lines> <size> <name length> <target>": the
// first <lines> lines of the aside file are in the target already, and the
// target's lines from byte <size> on are this move's. A later step appends
// a line; the last whole line counts, a torn one is left out.
#ifndef KV_OUTTOOL_FEXO_MOVE_RECORD_H_
#define KV_OUTTOOL_FEXO_MOVE_RECORD_H_

#include <cstdint>
#include <string>

namespace kv {

struct MoveStep {
  int64_t lines_done = 0;   // lines of the aside file already in the target
  int64_t target_size = 0;  // the target's size before the rest was added
  std::string target;       // the target flow file, as named on disk
};

// The record's name for aside file `aside`.
std::string MoveRecordName(const std::string& aside);

// The text of one step, with its line end.
std::string FormatMoveStep(const MoveStep& step);

// The last whole step in a record's `content`; false when there is none.
bool ParseMoveRecord(const std::string& content, MoveStep* step);

// Appends `step` to the record `path` (created when missing) and makes it
// durable, name included, before returning 0; else the DOS error.
uint16_t WriteMoveStep(const std::string& path, const MoveStep& step);

// Reads the record `path`: true and *step when it holds a whole step.
bool ReadMoveRecord(const std::string& path, MoveStep* step);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_MOVE_RECORD_H_
