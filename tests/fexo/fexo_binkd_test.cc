// binkd, a real mailer, sends what fexo queued: a file attach with the kill
// mark (the file is deleted after sending), and a poll in another zone's
// directory. Two binkd instances on 127.0.0.1, each with its own config,
// started in their own process groups and stopped by their PIDs. The remote
// system answers for both nodes; binkd calls every node it has mail for at
// once, and two sessions to one system refuse each other ("all AKAs are
// busy"), so the poll is queued only once the attach has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fexo/fexo_run.h"
#include "tests/soak/binkd_peer.h"

namespace kv {
namespace {

constexpr char kUs[] = "2:5020/1@fidonet";

class BinkdPair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!binkd::Installed()) GTEST_SKIP() << "no binkd";
    ASSERT_TRUE(server_.Start(node_.dir.Mkdir("remote"), "2:5020/1041@fidonet 1:2/3@fidonet",
                              std::string("node ") + kUs + " -\n"))
        << "binkd did not start";
    const std::string port = std::to_string(server_.port());
    const std::string nodes = "node 2:5020/1041@fidonet 127.0.0.1:" + port +
                              " -\nnode 1:2/3@fidonet 127.0.0.1:" + port + " -\n";
    node_.dir.Write("binkd.cfg", binkd::Config(node_.dir.path(), node_.dir / "out", kUs, nodes,
                                               server_.port() + 1));
  }

  // One outgoing call; waits for the server to end its side of the session,
  // which it may do after our binkd has already quit.
  void Call(const std::string& address, int sessions_before) {
    ASSERT_EQ(binkd::Call(node_.dir / "binkd.cfg", address), 0);
    EXPECT_TRUE(binkd::WaitUntil([&] { return server_.SessionsEnded(kUs) > sessions_before; }))
        << server_.Log();
  }

  FexoNode node_;
  binkd::Server server_;
};

TEST_F(BinkdPair, SendsAttachesAndAnswersPolls) {
  std::string file = node_.dir.Write("files/report.txt", "monthly report\n");
  FexoResult r = node_.Run({"send", "+" + file, "5020/1041"});
  ASSERT_EQ(r.code, 0) << r.output;

  Call("2:5020/1041", 0);
  EXPECT_EQ(server_.SessionsOk(kUs), 1) << server_.Log();
  EXPECT_EQ(node_.dir.Read("remote/in/report.txt"), "monthly report\n");
  EXPECT_FALSE(node_.dir.Exists("files/report.txt")) << "\"^\": deleted after sending";
  EXPECT_FALSE(node_.dir.Exists("out/139c0411.flo"));

  r = node_.Run({"poll", "1:2/3"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(node_.dir.Exists("out.001/00020003.flo"));
  Call("1:2/3", 1);
  EXPECT_FALSE(node_.dir.Exists("out.001/00020003.flo")) << "the poll was answered";
  EXPECT_EQ(server_.SessionsOk(kUs), 2) << server_.Log();
}

// REST puts back a request whose backup another tool wrote in upper case.
// While binkd holds a session with the node (its send rate is limited, so
// the session lasts), fexo finds the node busy and leaves it alone; once
// the session is over it restores the poll and the request under the
// lower-case names binkd opens, and binkd's next call sends the request.
TEST(FexoBinkd, RestOfAnUpperCaseBackupWaitsForBinkdsSessionAndIsSent) {
  if (!binkd::Installed()) GTEST_SKIP() << "no binkd";
  FexoNode node("RECOVER yes\r\nXENIA yes\r\n");
  binkd::Server server;
  ASSERT_TRUE(server.Start(node.dir.Mkdir("remote"), "2:5030/1@fidonet",
                           std::string("node ") + kUs + " -\n"))
      << "binkd did not start";
  node.dir.Write("binkd.cfg", binkd::Config(node.dir.path(), node.dir / "out", kUs,
                                            "node 2:5030/1@fidonet 127.0.0.1:" +
                                                std::to_string(server.port()) + " - -bw 2k\n",
                                            server.port() + 1));
  node.dir.Write("out/13A60001.BAC", "files.lst\r\n");
  node.dir.Write("in/bad-xfer.log", "files.lst 1234 2:5030/1@fidonet\r\n");
  const std::string big = node.dir.Write("files/big.bin", std::string(2000, 'x'));
  node.dir.Write("out/13a60001.flo", big + "\r\n");

  const std::string pid_file = node.dir / "call.pid";
  std::system(("setsid binkd -p -P 2:5030/1 " + binkd::Quoted(node.dir / "binkd.cfg") +
               " >/dev/null 2>&1 </dev/null & echo $! > " + binkd::Quoted(pid_file))
                  .c_str());
  ASSERT_TRUE(binkd::WaitUntil([&] { return node.dir.Exists("out/13a60001.bsy"); }, 10))
      << "binkd never held the session";
  FexoResult r = node.Run({"rest"});
  EXPECT_NE(r.output.find("Busy flag for node 2:5030/1.0 exist."), std::string::npos) << r.output;
  EXPECT_FALSE(node.dir.Exists("out/13a60001.req")) << r.output;
  EXPECT_TRUE(binkd::WaitUntil([&] { return server.SessionsOk(kUs) == 1; })) << server.Log();
  // binkd lets go of the node when the session ends.
  EXPECT_TRUE(binkd::WaitUntil([&] {
    return !node.dir.Exists("out/13a60001.bsy") && !node.dir.Exists("out/13a60001.csy");
  }));
  ASSERT_EQ(node.dir.Read("remote/in/big.bin"), std::string(2000, 'x'));

  r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5030/1.0, restore poll, restore request\n\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(node.dir / "out")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"13A60001.BAC", "13a60001.flo", "13a60001.req"}));

  ASSERT_EQ(binkd::Call(node.dir / "binkd.cfg", "2:5030/1"), 0);
  EXPECT_TRUE(binkd::WaitUntil([&] { return server.SessionsOk(kUs) == 2; })) << server.Log();
  EXPECT_FALSE(node.dir.Exists("out/13a60001.req")) << "the request was sent";
  // binkd sends a request file under a name of its own.
  std::string requested;
  for (const auto& e : std::filesystem::directory_iterator(node.dir / "remote/in")) {
    if (e.path().extension() == ".req")
      requested = node.dir.Read("remote/in/" + e.path().filename().string());
  }
  EXPECT_EQ(requested, "files.lst\r\n") << server.Log();
}

}  // namespace
}  // namespace kv
