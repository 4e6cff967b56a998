// A throw-away node for the tests that break korvane runs on purpose (the
// kill harness, the crash-state checker): the configuration, a route file
// spreading the test messages over a few next hops, the *.MSG or JAM area
// with its messages, and a runner for the built programs.
#ifndef KV_TESTS_FAULTS_TEST_NODE_H_
#define KV_TESTS_FAULTS_TEST_NODE_H_

#include <cstdint>
#include <string>

namespace kv::faults {

// What the test messages look like.
struct MessageSet {
  int count = 16;           // messages 1..count, subjects TestSubject(i)
  int hops = 2;             // message i goes to net 5030 + 10 * (i % hops)
  int kill_sent_every = 0;  // every n-th message has Kill/Sent; 0 for none
};

// The destination net of message i.
uint16_t DestNet(int i, int hops);

// The bytes of *.MSG file for message i.
std::string MsgFile(int i, const MessageSet& set);

// A packet from 2:5020/1041 to `to_node` of net 5020 holding the test
// messages first..last.
std::string PacketWith(uint16_t to_node, int first, int last, const MessageSet& set);

// Writes `bytes` to `path`, making its directory.
void WriteFile(const std::string& path, const std::string& bytes);

// Writes the node under `root` (ending in "/"): KORVANE.CFG, the route file
// routing net 5030 crash via 2:5020/100, 5040 hold via /200, 5050 via /300,
// and the area (root + "netmail", or the JAM base root + "jam/netmail").
// False when the JAM base cannot be written.
bool MakeNode(const std::string& root, bool jam, const MessageSet& set);

// The route file that sends every message of zone 2 crash via 2:5020/300,
// so that the next run repacks the outbound.
void ChangeRoute(const std::string& root);

// Runs `program` (korvane, fexo) of KV_BIN, or of the current directory,
// from "/" with KORVANE=root, `env` in front and `args` after, output
// appended to `console`. The exit status; 137 when it was killed.
int RunProgram(const std::string& program, const std::string& root, const std::string& env,
               const std::string& args, const std::string& console);

}  // namespace kv::faults

#endif  // KV_TESTS_FAULTS_TEST_NODE_H_
