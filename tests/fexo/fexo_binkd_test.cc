// binkd, a real mailer, sends what fexo queued: a file attach with the kill
// mark (the file is deleted after sending), and a poll in another zone's
// directory. Two binkd instances on 127.0.0.1, each with its own config,
// started in their own process groups and stopped by their PIDs. The remote
// system answers for both nodes; binkd calls every node it has mail for at
// once, and two sessions to one system refuse each other ("all AKAs are
// busy"), so the poll is queued only once the attach has gone.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
