// binkd, a real mailer, sends what fexo queued: a file attach with the kill
// mark (the file is deleted after sending), and a poll in another zone's
// directory. Two binkd instances on 127.0.0.1, each with its own config,
// started in their own process groups and stopped by their PIDs.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/fexo/fexo_run.h"

namespace kv {
namespace {

std::string BinkdConfig(const std::string& home, const std::string& outbound,
                        const std::string& addresses, const std::string& nodes, int port) {
  return "domain fidonet " + outbound +
         " 2\n"
         "address " +
         addresses + "\n" + nodes + "inbound " + home + "/in\ninbound-nonsecure " + home +
         "/in\n"
         "listen 127.0.0.1\niport " +
         std::to_string(port) +
         "\n"
         "sysname x\nsysop x\nlocation x\nnodeinfo x\n"
         "log " +
         home + "/binkd.log\npid-file " + home + "/binkd.pid\n";
}

class BinkdPair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v binkd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no binkd";
    remote_ = node_.dir.Mkdir("remote");
    node_.dir.Mkdir("remote/in");
    node_.dir.Mkdir("remote/outb");
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 5 && server_pid_.empty(); ++attempt) {
      port_ = 20000 + static_cast<int>(random() % 40000);
      StartServer();
    }
    ASSERT_FALSE(server_pid_.empty()) << "binkd did not start";
    std::string nodes = "node 2:5020/1041@fidonet 127.0.0.1:" + std::to_string(port_) +
                        " -\nnode 1:2/3@fidonet 127.0.0.1:" + std::to_string(port_) + " -\n";
    node_.dir.Write("binkd.cfg", BinkdConfig(node_.dir.path(), node_.dir / "out",
                                             "2:5020/1@fidonet", nodes, port_ + 1));
  }

  void TearDown() override {
    if (!server_pid_.empty()) std::system(("kill " + server_pid_).c_str());
  }

  // Starts the remote side as a server; keeps its PID when it listens.
  void StartServer() {
    std::string cfg =
        node_.dir.Write("remote/binkd.cfg",
                        BinkdConfig(remote_, remote_ + "/outb", "2:5020/1041@fidonet 1:2/3@fidonet",
                                    "node 2:5020/1@fidonet -\n", port_));
    std::filesystem::remove(remote_ + "/binkd.log");
    std::string pid_file = remote_ + "/server.pid";
    std::system(
        ("setsid binkd -s " + Quote(cfg) + " >/dev/null 2>&1 & echo $! > " + Quote(pid_file))
            .c_str());
    std::string pid = node_.dir.Read("remote/server.pid");
    pid = pid.substr(0, pid.find('\n'));
    std::string listening = "listen on 127.0.0.1:" + std::to_string(port_);
    for (int i = 0; i < 50; ++i) {
      if (node_.dir.Read("remote/binkd.log").find(listening) != std::string::npos) {
        server_pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::system(("kill " + pid + " 2>/dev/null").c_str());
  }

  // One outgoing call of our side to `address`; true when binkd ended well.
  bool Call(const std::string& address) {
    std::string command = "setsid timeout 60 binkd -p -P " + address + " " +
                          Quote(node_.dir / "binkd.cfg") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Sessions the remote side completed so far.
  int Sessions() {
    std::string log = node_.dir.Read("remote/binkd.log");
    int count = 0;
    for (size_t pos = 0;
         (pos = log.find("done (from 2:5020/1@fidonet, OK", pos)) != std::string::npos; ++pos) {
      ++count;
    }
    return count;
  }

  FexoNode node_;
  std::string remote_;
  std::string server_pid_;
  int port_ = 0;
};

TEST_F(BinkdPair, SendsAttachesAndAnswersPolls) {
  std::string file = node_.dir.Write("files/report.txt", "monthly report\n");
  FexoResult r = node_.Run({"send", "+" + file, "5020/1041"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = node_.Run({"poll", "1:2/3"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(node_.dir.Exists("out.001/00020003.flo"));

  ASSERT_TRUE(Call("2:5020/1041"));
  EXPECT_EQ(node_.dir.Read("remote/in/report.txt"), "monthly report\n");
  EXPECT_FALSE(node_.dir.Exists("files/report.txt")) << "\"^\": deleted after sending";
  EXPECT_FALSE(node_.dir.Exists("out/139c0411.flo"));

  int sessions = Sessions();
  ASSERT_TRUE(Call("1:2/3"));
  EXPECT_FALSE(node_.dir.Exists("out.001/00020003.flo")) << "the poll was answered";
  EXPECT_EQ(Sessions(), sessions + 1);
}

}  // namespace
}  // namespace kv
