// Helpers of the routing end-to-end tests: a scratch node directory, files
// written and read whole, running a built program with its console captured,
// *.MSG files built byte by byte, and a reader of FTS-0001 packets.
#ifndef KV_TESTS_ROUTING_E2E_SUPPORT_H_
#define KV_TESTS_ROUTING_E2E_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::e2e {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// The entries of a directory (names only), sorted.
std::vector<std::string> ListDir(const std::string& dir);

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};
// Runs build/bin/<program> with args in directory cwd, with the given
// environment assignments ("NAME=value ...") in front.
ProgramRun RunProgram(const std::string& program, const std::string& args, const std::string& cwd,
                      const std::string& env = "");

// A stored message as the *.MSG base keeps it.
struct StoredMessage {
  std::string from = "Sender Name";
  std::string to = "Remote User";
  std::string subject = "Hello";
  std::string date = "05 Jan 26  13:45:10";
  uint16_t orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
  uint16_t attributes = 0;
  std::string text;  // lines ended by CR, kludges with ^A
};
std::string MsgBytes(const StoredMessage& m);
// A netmail message from `orig` to `dest` (both "zone:net/node") with an
// INTL and a MSGID line before `body`.
StoredMessage NetmailMessage(const std::string& orig, const std::string& dest, uint16_t attr,
                             const std::string& body);
// The attribute word of a stored message file.
uint16_t MsgAttributes(const std::string& path);

struct PackedMessage {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attributes = 0;
  std::string date, to, from, subject, text;
};
struct Packet {
  bool ok = false;    // header present and the message list ends with 0x0000
  std::string error;  // why not ok
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t orig_zone = 0, dest_zone = 0;
  std::vector<PackedMessage> messages;
};
Packet ParsePacket(const std::string& bytes);

}  // namespace kv::e2e

#endif  // KV_TESTS_ROUTING_E2E_SUPPORT_H_
