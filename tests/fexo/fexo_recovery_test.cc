// REST and BACK on a throw-away node: requests put back after a failed
// Xenia or BinkleyTerm session, obsolete backups removed, backups made of
// request files other programs wrote.
#include <gtest/gtest.h>

#include "tests/fexo/fexo_run.h"

namespace kv {
namespace {

TEST(FexoRecovery, RestAfterAFailedXeniaSession) {
  FexoNode node("RECOVER yes\r\nXENIA yes\r\n");
  ASSERT_EQ(node.Run({"freq", "files.lst", "5020/1041"}).code, 0);
  // The mailer sent the request, then the transfer failed.
  std::filesystem::remove(node.Out("139c0411.req"));
  std::filesystem::remove(node.Out("139c0411.flo"));
  node.dir.Write("in/bad-xfer.log", "files.lst 1234 2:5020/1041@fidonet\r\n");
  FexoResult r = node.Run({"rest"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.0, restore poll, restore request\n\n");
  EXPECT_EQ(node.dir.Read("out/139c0411.req"), "files.lst\r\n");
  EXPECT_EQ(node.dir.Read("out/139c0411.flo"), "");
  // Again: poll and request are there already.
  r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.0,, request already created\n\n");

  // The file did arrive: nothing failed, and with the request file gone the
  // backup is obsolete.
  node.dir.Write("in/files.lst", "arrived");
  std::filesystem::remove(node.Out("139c0411.req"));
  r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.0, delete old backup\n\n");
  EXPECT_FALSE(node.dir.Exists("out/139c0411.bac"));
}

TEST(FexoRecovery, RestReadsBinkleyZFilesAndSkipsMailFiles) {
  FexoNode node("RECOVER yes\r\nBACKEXT = sav\r\n");
  node.dir.Write("out/139c0411.pnt/00000007.sav", "files.lst\r\n");
  node.dir.Write("out/139c0411.pnt/00000007.z", "0000abcd.tu1 100\r\n");
  FexoResult r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.7, delete old backup\n\n");
  node.dir.Write("out/139c0411.pnt/00000007.sav", "files.lst\r\n");
  node.Configure("RECOVER yes\r\nBACKEXT = sav\r\nRESTPOLL yes\r\n");
  r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.7, restore poll, restore request\n\n")
      << "with RESTPOLL a .TU1 bundle counts";
}

TEST(FexoRecovery, InternalErrors) {
  FexoNode node("RECOVER yes\r\nXENIA yes\r\n");
  node.dir.Write("out/139c0411.bac", "files.lst\r\n");
  node.dir.Write("in/bad-xfer.log", "\x01\xff garbage %%%\r\n");
  FexoResult r = node.Run({"rest"});
  EXPECT_EQ(r.code, 201);
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.0,Internal error 1 (%%%)\n");
  EXPECT_FALSE(node.dir.Exists("out/139c0411.bsy")) << "the held flag is removed";
  std::filesystem::remove(node.Out("139c0411.bac"));
  node.dir.Write("out/short.bac", "");
  r = node.Run({"rest"});
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.output, "Internal program error 0 (" + node.Out("short.bac") + ")\n");
}

TEST(FexoRecovery, BackMergesRequestsIntoBackups) {
  FexoNode node("RECOVER yes\r\n");
  node.dir.Write("out.003/00010001.req", "a.zip\r\nb.zip\r\n");
  node.dir.Write("out.003/00010001.bac", "A.ZIP\r\n");
  FexoResult r = node.Run({"back"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "Process request for address 3:1/1.0, create from request.\n\n");
  EXPECT_EQ(node.dir.Read("out.003/00010001.bac"), "A.ZIP\r\nb.zip\r\n");
  r = node.Run({"back"});
  EXPECT_EQ(r.output, "Process request for address 3:1/1.0, backup already created.\n\n");
}

// Files another tool wrote in upper case are found; what BACK makes from
// them is lower case, as the mailer opens it.
TEST(FexoRecovery, BackOfUpperCaseFilesMakesLowerCaseBackups) {
  FexoNode node("RECOVER yes\r\nRESTPOLL yes\r\n");
  node.dir.Write("out/139C0411.REQ", "a.zip\r\n");
  node.dir.Write("out/139C0412.FLO", "");
  FexoResult r = node.Run({"back"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "Process request for address 2:5020/1041.0, create from request.\n\n");
  EXPECT_EQ(node.dir.Read("out/139c0411.bac"), "a.zip\r\n");
  EXPECT_TRUE(node.dir.Exists("out/139c0412.bac"));
  EXPECT_FALSE(node.dir.Exists("out/139C0411.bac"));
  EXPECT_FALSE(node.dir.Exists("out/139C0412.bac"));
}

TEST(FexoRecovery, RestpollKeepsPollsInBackups) {
  FexoNode node("RECOVER yes\r\nRESTPOLL yes\r\nXENIA yes\r\n");
  ASSERT_EQ(node.Run({"poll", "5020/1041"}).code, 0);
  EXPECT_EQ(node.dir.Read("out/139c0411.bac"), "") << "POLL leaves an empty backup";
  node.dir.Write("out/139c0412.flo", "");  // a poll another program made
  FexoResult r = node.Run({"back"});
  EXPECT_EQ(r.output, "\n");
  EXPECT_TRUE(node.dir.Exists("out/139c0412.bac"));
  // The session failed and the mailer took the poll away.
  std::filesystem::remove(node.Out("139c0411.flo"));
  node.dir.Write("in/bad-xfer.log", "0000abcd.mo0 1 2:5020/1041\r\n");
  std::filesystem::remove(node.Out("139c0412.bac"));
  r = node.Run({"rest"});
  EXPECT_EQ(r.output, "Process backup for 2:5020/1041.0, restore poll, ok\n\n");
  EXPECT_TRUE(node.dir.Exists("out/139c0411.flo"));
}

}  // namespace
}  // namespace kv
