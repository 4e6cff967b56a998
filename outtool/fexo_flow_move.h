// Moving the lines of one flow file into another, as CHAN does, so that no
// attach is lost or doubled whatever stops the move. The source is first
// renamed aside (".?lo" to ".?l$"), so that a line another program appends
// meanwhile lands either in the moved file or in a new flow file, never in
// a deleted one. A move record (fexo_move_record.h), durable before the
// target changes, says where this move's lines begin in the target; the
// target is durable before the aside file goes. A move found stopped is
// finished from the record: the lines already in the target stay, a torn
// last piece is cut off, and only the rest is added.
#ifndef KV_OUTTOOL_FEXO_FLOW_MOVE_H_
#define KV_OUTTOOL_FEXO_FLOW_MOVE_H_

#include <string>

#include "outtool/fexo_settings.h"

namespace kv {

// Moves the lines of the existing flow file `from` to the end of `to`
// (created when missing) and removes `from`. On a failure the target loses
// what it got and the lines go back to `from`.
FexoStatus MoveFlowLines(const std::string& from, const std::string& to);

// Finishes a move of `flow`'s lines that was stopped, or gives them back
// to `flow` when the move had not begun. Nothing to do when none was left.
FexoStatus RecoverStoppedMove(const std::string& flow);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_FLOW_MOVE_H_
