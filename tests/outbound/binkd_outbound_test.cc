// Interoperation of the outbound with binkd: a packet placed by the router
// and a file attached with the kill mark are sent by a binkd that uses our
// outbound as its own, and our busy flag keeps binkd from calling the node.
// Two binkd instances talk on 127.0.0.1; the test skips without binkd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "common/multitask.h"
#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/config/settings.h"
#include "router/outbound/busy_flag.h"
#include "router/outbound/flow_files.h"
#include "router/outbound/place_message.h"
#include "router/outbound/test_message.h"

namespace kv {
namespace {

using testing::ReadWholeFile;
using testing::ScratchDir;
namespace fs = std::filesystem;

// One test builds an outbound through ChoosePacket, AppendToPacket and AttachFile, then lets a
// sending binkd work on it while a second one receives. BinkdConfig writes the settings of both
// sides, BinkdServer keeps the receiver running for as long as the object lives, and CallOnce
// makes one call per phase. Paths are joined to the scratch root by plain concatenation, so root
// must end in a slash. The server has to listen before the first call, and the call under the busy
// flag must come first, because the other one empties the outbound.
bool BinkdInstalled() { return std::system("command -v binkd >/dev/null 2>&1") == 0; }

std::string BinkdConfig(const std::string& root, const std::string& outbound,
                        const std::string& own, const std::string& peer, int port,
                        const std::string& inbound, bool server) {
  // The domain line names zone 2, the zone of both addresses, so binkd looks for mail in the
  // outbound directory itself and not in one with a zone extension.
  std::string cfg = "domain fidonet " + outbound + " 2\n" + "address " + own + "@fidonet\n" +
                    "node " + peer + "@fidonet 127.0.0.1:" + std::to_string(port) + " -\n" +
                    "inbound " + inbound + "\n" + "inbound-nonsecure " + inbound + "\n" +
                    "sysop x\nsysname x\nlocation x\nnodeinfo x\n" + "log " + root +
                    (server ? "receiver.log\n" : "sender.log\n");
  if (server) cfg += "listen 127.0.0.1\niport " + std::to_string(port) + "\n";
  return cfg;
}

// A binkd server started in the background and stopped by its process id.
class BinkdServer {
 public:
  BinkdServer(const std::string& root, const std::string& config) : root_(root) {
    // A background job of a non-interactive shell is no group leader, so setsid does not fork and
    // $! is the process id of binkd itself. The shell returns once that id is written.
    const std::string command = "setsid binkd -s '" + config + "' >'" + root +
                                "receiver.out' 2>&1 & echo $! >'" + root + "receiver.pid'";
    std::system(command.c_str());
    pid_ = std::atoi(ReadWholeFile(root + "receiver.pid").c_str());
  }
  ~BinkdServer() {
    // An empty pid file reads as 0, and "kill 0" would signal the test's own process group.
    if (pid_ > 0) std::system(("kill " + std::to_string(pid_)).c_str());
  }
  // Waits up to five seconds for the server to listen.
  bool Listening() const {
    for (int i = 0; i < 50; ++i) {
      // The log name must match the one BinkdConfig gives the server.
      if (ReadWholeFile(root_ + "receiver.log").find("listen on") != std::string::npos) {
        return true;
      }
      WaitIdle(100);
    }
    return false;
  }

 private:
  std::string root_;
  int pid_ = 0;
};

// Returns the raw status of std::system, which is 0 only if binkd ended well. A call that hangs is
// stopped after 30 seconds and gives a nonzero status.
int CallOnce(const std::string& root, const std::string& config) {
  const std::string command =
      "timeout 30 binkd -p -P 2:5020/100 '" + config + "' >>'" + root + "sender.out' 2>&1";
  return std::system(command.c_str());
}

int FileCount(const std::string& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

TEST(BinkdOutboundTest, SendsWhatWeLeaveAndHonoursOurBusyFlag) {
  if (!BinkdInstalled()) GTEST_SKIP() << "binkd is not installed";
  ScratchDir dir("binkd");
  const std::string root = dir.Path();
  for (const char* d : {"outb", "theirs", "received", "in", "files"}) {
    fs::create_directories(root + d);
  }
  // Settings are shared by the whole process, so they are reset here and again at the end.
  ResetSettings(kv::MutableSettings());
  MutableSettings().addresses = {{2, 5020, 99, 0}};
  MutableSettings().outbound = root + "outb/";
  MutableSettings().task_number = 1;
  LogInit("KVN", "NUL", kAllMarks);

  TestMessage message;
  message.text = "A message for binkd to carry.\r";
  MessageDetails details;
  PackedMessageArgs args;
  args.via_address = {2, 5020, 99, 0};
  args.origin = message.orig;
  args.destination = message.dest;
  PackedMessageResult result;
  {
    PacketPlace place;
    ASSERT_EQ(ChoosePacket(ProcessContext(), {2, 5020, 100, 0}, Flavour::kCrash, LinkEntry(),
                           {2, 5020, 99, 0}, &place),
              0);
    ASSERT_EQ(AppendToPacket(kv::Run(), place, message, details, args, &result), 0);
  }
  testing::WriteWholeFile(root + "files/report.txt", "report");
  ASSERT_EQ(
      AttachFile(ProcessContext(), {2, 5020, 99, 0}, {2, 5020, 100, 0}, root + "files/report.txt",
                 Flavour::kCrash, true, false, root + "outb/", "", false),
      0);
  const std::string packet = ReadWholeFile(root + "outb/139c0064.cut");
  // A packet without messages takes 60 bytes, a 58-byte header and a 2-byte terminator, so more
  // than that means a message was written.
  ASSERT_GT(packet.size(), 60u);

  // Gives 20000 to 39999, so that runs side by side seldom meet: process 45123 uses port 25123.
  const int port = 20000 + platform::ProcessId() % 20000;
  testing::WriteWholeFile(
      root + "receiver.cfg",
      BinkdConfig(root, root + "theirs", "2:5020/100", "2:5020/99", port, root + "received", true));
  testing::WriteWholeFile(root + "sender.cfg", BinkdConfig(root, root + "outb", "2:5020/99",
                                                           "2:5020/100", port, root + "in", false));
  BinkdServer server(root, root + "receiver.cfg");
  ASSERT_TRUE(server.Listening()) << ReadWholeFile(root + "receiver.out");

  // The flag takes the node's base name without an extension: net 5020 is 139c and node 100 is
  // 0064 in hex. The status of this call is not checked; what counts is that nothing arrives and
  // the packet keeps its bytes.
  ASSERT_TRUE(CreateBusyFlag(root + "outb/139c0064", 1));
  CallOnce(root, root + "sender.cfg");
  EXPECT_EQ(FileCount(root + "received"), 0) << ReadWholeFile(root + "sender.log");
  EXPECT_EQ(ReadWholeFile(root + "outb/139c0064.cut"), packet);
  RemoveBusyFlag(root + "outb/139c0064");

  EXPECT_EQ(CallOnce(root, root + "sender.cfg"), 0) << ReadWholeFile(root + "sender.log");
  EXPECT_FALSE(fs::exists(root + "outb/139c0064.cut"));
  EXPECT_FALSE(fs::exists(root + "outb/139c0064.clo"));
  EXPECT_FALSE(fs::exists(root + "files/report.txt"));  // "^": killed after sending
  EXPECT_EQ(ReadWholeFile(root + "received/report.txt"), "report");
  bool packet_arrived = false;
  // The packet arrives under another name, so it is found by its extension and compared byte for
  // byte.
  for (const auto& entry : fs::directory_iterator(root + "received")) {
    if (entry.path().extension() == ".pkt") {
      packet_arrived = ReadWholeFile(entry.path().string()) == packet;
    }
  }
  EXPECT_TRUE(packet_arrived) << ReadWholeFile(root + "sender.log");
  LogClose();
  ResetSettings(kv::MutableSettings());
}

}  // namespace
}  // namespace kv
