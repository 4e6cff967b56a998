// The conservation check of the kill harness: after a killed run and one
// complete run, every test message is in exactly one place (unsent in its
// area, in one packet, or pending in the dynamic base), every packet reads
// to its end, and nothing is left that blocks or litters the next run.
#ifndef KV_TESTS_FAULTS_CONSERVATION_H_
#define KV_TESTS_FAULTS_CONSERVATION_H_

#include <string>
#include <vector>

namespace kv::faults {

// Where a node keeps what the check looks at.
struct NodeLayout {
  std::string home;      // KORSTART., KORJOURN. files
  std::string area;      // *.MSG directory, or JAM base path
  bool jam = false;
  std::string dynamic;   // dynamic base directory
  std::string outbound;  // outbound root (and its zone and point dirs)
};

struct Conservation {
  int lost = 0;        // messages found nowhere
  int duplicated = 0;  // messages found more than once
  int torn = 0;        // packets that do not read to their end, or set aside
  int flags = 0;       // busy flags, semaphores, journals, staged or temp files left
  int stranded = 0;    // messages still waiting in the dynamic base
  std::vector<std::string> notes;  // what was wrong, for the failure message
};

// The subject of test message `i`, from 1.
std::string TestSubject(int i);

// Checks the node for the messages 1..count.
Conservation CheckNode(const NodeLayout& node, int count);

}  // namespace kv::faults

#endif  // KV_TESTS_FAULTS_CONSERVATION_H_
