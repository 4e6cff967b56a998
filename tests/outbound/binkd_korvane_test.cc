// The built korvane beside binkd on one Linux node: a file attached by a
// relative path is delivered (binkd runs elsewhere and drops what is not
// an absolute path), and with MULTIPLYOUTBOUNDS the mail of a second domain
// lies where binkd looks for it once binkd's domain line names the node's
// main zone. Two binkd instances on 127.0.0.1; skipped without binkd.
// Mail for a zone no outbound directory can name stays unsent.
#include <gtest/gtest.h>

#include <string>

#include "tests/routing/korvane_node.h"
#include "tests/soak/binkd_peer.h"

namespace kv::e2e {
namespace {

constexpr char kUs[] = "2:5020/1@fidonet";

// The files binkd received, by extension.
int Received(const std::string& in, const std::string& extension) {
  int n = 0;
  for (const std::string& name : ListDir(in)) {
    n += name.size() > extension.size() &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  }
  return n;
}

class BinkdKorvaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!binkd::Installed()) GTEST_SKIP() << "binkd is not installed";
    std::string why;
    ASSERT_TRUE(node_.CompileNodelist(&why)) << why;
  }

  // Our binkd: the outbound korvane writes, the nodes given, the domains
  // beside fidonet.
  std::string OurBinkd(const std::string& addresses, const std::string& nodes,
                       const std::string& domains = "") {
    const std::string cfg = node_.dir / "binkd.cfg";
    fs::create_directories(node_.dir / "in");
    WriteFile(cfg, binkd::Config(node_.dir.path().string(), node_.dir / "out", addresses, nodes,
                                 server_.port() + 1, domains));
    return cfg;
  }

  std::string OurLog() const { return ReadFile(node_.dir / "binkd.log"); }

  KorvaneNode node_{"binkd_korvane"};
  binkd::Server server_;
};

TEST_F(BinkdKorvaneTest, RelativeAttachPathIsDeliveredAndAMissingFileReported) {
  ASSERT_TRUE(
      server_.Start(node_.dir / "remote", "2:5030/1@fidonet", std::string("node ") + kUs + " -\n"))
      << "binkd did not start";
  node_.WriteRoutes("ROUTECRASH 2:5020/100 2:5030/*\r\n");
  node_.WriteConfig();
  const std::string work = node_.dir / "work";
  WriteFile(work + "/files/sub/rel.txt", "relative\n");
  StoredMessage attach =
      KorvaneNode::Netmail("2:5020/1", "2:5030/1", kAttrLocal | kAttrFileAttach, "");
  attach.subject = "files/sub/rel.txt files/gone.txt";
  WriteFile(node_.dir / "netmail/1.msg", MsgBytes(attach));

  const ProgramRun run = node_.Run("", work);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string here = fs::canonical(work).string();
  const std::string rel = here + "/files/sub/rel.txt";
  const std::string gone = here + "/files/gone.txt";
  EXPECT_EQ(ReadFile(node_.dir / "out/13a60001.flo"), rel + "\r\n" + gone + "\r\n");
  for (const std::string& text :
       {"Attached " + rel + " " + gone + " to 2:5030/1", "File " + gone + " not found"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_NE(node_.Log().find(text), std::string::npos) << text << "\n" << node_.Log();
  }

  ASSERT_EQ(binkd::Call(OurBinkd(kUs, "node 2:5030/1@fidonet 127.0.0.1:" +
                                          std::to_string(server_.port()) + " -\n"),
                        "2:5030/1"),
            0)
      << OurLog();
  ASSERT_TRUE(binkd::WaitUntil([&] { return server_.SessionsOk(kUs) == 1; })) << server_.Log();
  EXPECT_EQ(ReadFile(node_.dir / "remote/in/rel.txt"), "relative\n") << server_.Log();
}

// korvane puts zone 7 of domain othernet into othernet.007 beside the main
// outbound. binkd names a domain's zone directories from the zone on its
// domain line: with the foreign zone 7 there it looks into "othernet"
// itself, reports the session OK and sends nothing; with the node's main
// zone 2 it finds othernet.007.
TEST_F(BinkdKorvaneTest, SecondDomainWithMultiplyOutboundsIsDelivered) {
  ASSERT_TRUE(server_.Start(node_.dir / "remote", "7:1/2@othernet",
                            std::string("node ") + kUs + " -\n",
                            "domain othernet " + (node_.dir / "remote/othernet") + " 7\n"))
      << "binkd did not start";
  node_.WriteRoutes("SENDCRASH 7:*\r\n");
  node_.WriteConfig("DOMAIN = fidonet\r\nDOMAINKLUDGE = 7,othernet\r\nMULTIPLYOUTBOUNDS = Yes\r\n");
  WriteFile(node_.dir / "netmail/1.msg",
            MsgBytes(KorvaneNode::Netmail("2:5020/1", "7:1/2", kAttrLocal, "Other net.\r")));
  const ProgramRun run = node_.Run();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string packet = node_.dir / "othernet.007/00010002.cut";
  ASSERT_TRUE(fs::exists(packet)) << run.output;

  const std::string node_line =
      "node 7:1/2@othernet 127.0.0.1:" + std::to_string(server_.port()) + " -\n";
  const std::string addresses = std::string(kUs) + " 7:1/1@othernet";
  const std::string othernet = "domain othernet " + (node_.dir / "othernet");
  ASSERT_EQ(binkd::Call(OurBinkd(addresses, node_line, othernet + " 7\n"), "7:1/2"), 0) << OurLog();
  ASSERT_TRUE(binkd::WaitUntil([&] { return server_.SessionsEnded(kUs) == 1; })) << server_.Log();
  EXPECT_TRUE(fs::exists(packet)) << "sent although binkd looked elsewhere";
  EXPECT_EQ(Received(node_.dir / "remote/in", ".pkt"), 0);

  ASSERT_EQ(binkd::Call(OurBinkd(addresses, node_line, othernet + " 2\n"), "7:1/2"), 0) << OurLog();
  ASSERT_TRUE(binkd::WaitUntil([&] { return server_.SessionsOk(kUs) == 2; })) << server_.Log();
  EXPECT_FALSE(fs::exists(packet)) << server_.Log();
  EXPECT_EQ(Received(node_.dir / "remote/in", ".pkt"), 1) << server_.Log();
}

// Zone 4098 can't be named in the outbound (its directory would be zone
// 2's "out.002"): the message and an attach to it stay unsent, said so,
// and the exit code says mail was left.
TEST(KorvaneZonesTest, ZoneAbove4095IsRefusedAndLeftUnsent) {
  KorvaneNode node("zone4098");
  std::string why;
  ASSERT_TRUE(node.CompileNodelist(&why)) << why;
  node.WriteRoutes("SENDCRASH 4098:*\r\n");
  node.WriteConfig();
  WriteFile(node.dir / "netmail/1.msg",
            MsgBytes(KorvaneNode::Netmail("2:5020/1", "4098:1/2", kAttrLocal, "Far away.\r")));
  WriteFile(node.dir / "files/a.txt", "a");
  StoredMessage attach =
      KorvaneNode::Netmail("2:5020/1", "4098:1/3", kAttrLocal | kAttrFileAttach, "");
  attach.subject = node.dir / "files/a.txt";
  WriteFile(node.dir / "netmail/2.msg", MsgBytes(attach));

  const ProgramRun run = node.Run();
  EXPECT_EQ(run.exit_code, 3) << run.output;
  for (const char* address : {"4098:1/2", "4098:1/3"}) {
    const std::string text =
        "Zone 4098 has no outbound directory (zones above 4095 can't be "
        "named), mail for " +
        std::string(address) + " left unsent";
    EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    EXPECT_NE(node.Log().find(text), std::string::npos) << node.Log();
  }
  EXPECT_EQ(run.output.find("Packed msg"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Attached"), std::string::npos) << run.output;
  EXPECT_EQ(MsgAttributes(node.dir / "netmail/1.msg") & kAttrSent, 0);
  EXPECT_EQ(MsgAttributes(node.dir / "netmail/2.msg") & kAttrSent, 0);
  EXPECT_FALSE(fs::exists(node.dir / "out.002"));
  EXPECT_TRUE(ListDir(node.dir / "out").empty());
}

}  // namespace
}  // namespace kv::e2e
