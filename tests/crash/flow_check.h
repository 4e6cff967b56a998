// The conservation check of fexo's files: the lines of the flow, request
// and backup files and the packets of a node after a crash and a recovery
// run, judged against the node before the run and after the complete run.
#ifndef KV_TESTS_CRASH_FLOW_CHECK_H_
#define KV_TESTS_CRASH_FLOW_CHECK_H_

#include <string>
#include <vector>

#include "tests/crash/crash_state.h"

namespace kv::crash {

struct LineCount {
  int lost = 0;        // a line or packet that must be there is missing, or a file the run made
  int duplicated = 0;  // a line is there more often than the complete run left it
  int torn = 0;        // a line no run wrote, or one without its CR LF
  int blocked = 0;     // busy flags, their .$$$ files and flow files moved aside, left behind
  std::vector<std::string> notes;
};

// Checks `after` (the tree after the recovery run). Each kind of file (flow,
// request, backup) is one group of lines. With `repeated` the recovery run
// was the command itself, so every line and file of `complete` must be
// there exactly as often; otherwise the lines of `before` must be, and a
// line the run added may be there at most once. Packets are only renamed:
// each must be there once, whatever its name.
LineCount CheckLines(const TreeImage& before, const TreeImage& complete, const TreeImage& after,
                     bool repeated);

}  // namespace kv::crash

#endif  // KV_TESTS_CRASH_FLOW_CHECK_H_
