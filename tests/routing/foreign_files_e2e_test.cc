// Mail that came from another system never attaches, requests or (with
// KFS) has the mailer delete files of this node, whatever its Local bit or
// originator says: a foreign Via or PATH, the in-transit bit or the unpack
// marker of another node's packet leaves it untouched, and the run says so.
// The sysop's own file messages, with no such sign, work as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/routing/korvane_node.h"

namespace kv::e2e {
namespace {

constexpr uint16_t kAttrFileRequest = 0x0800;

// Every flow and request file under the outbound, with its contents.
std::string FlowAndRequestFiles(const fs::path& outbound) {
  std::string found;
  for (const auto& e : fs::recursive_directory_iterator(outbound)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext.size() == 4 && (ext.compare(2, 2, "lo") == 0 || ext == ".req")) {
      found += e.path().filename().string() + ": " + ReadFile(e.path().string()) + "\n";
    }
  }
  return found;
}

TEST(ForeignFilesE2eTest, MailFromElsewhereLeavesLocalFilesAlone) {
  struct Case {
    const char* what;
    const char* config;  // more [MAIN] lines
    const char* orig;
    uint16_t attributes;
    const char* kludges;  // after the INTL and MSGID lines
    const char* console;  // a line of the run's output
    bool taken;           // attached or requested, and marked sent
  } cases[] = {
      {"a transit attach that kept its Local bit", "", "2:5030/2", kAttrLocal | kAttrFileAttach,
       "\x01Via 2:5030/2 @20260105.120000 CrashMail II/Linux 1.7\r",
       "Msg 2:5030/2 --> 2:5030/1 : file attach from another system refused (Via 2:5030/2)\n",
       false},
      {"our address forged, with the in-transit bit", "USELOCALFLAG = No\r\n", "2:5020/1",
       kAttrInTransit | kAttrFileAttach, "",
       "Msg 2:5020/1 --> 2:5030/1 : file attach from another system refused (in transit)\n", false},
      {"our address forged, through another system's PATH", "USELOCALFLAG = No\r\n", "2:5020/1",
       kAttrFileRequest, "\x01PATH: 5030/2\r",
       "Msg 2:5020/1 --> 2:5030/1 : file request from another system refused (PATH 5030/2)\n",
       false},
      {"unpacked from another node's packet", "", "2:5020/1", kAttrLocal | kAttrFileAttach,
       "\x01KVN\xF9Unpacked from 2:5030/1\r",
       "Msg 2:5020/1 --> 2:5030/1 : file attach from another system refused (unpacked from "
       "2:5030/1)\n",
       false},
      {"the sysop's own attach", "", "2:5020/1", kAttrLocal | kAttrFileAttach, "",
       "Attached %FILE% to 2:5030/1 Kill/File\n", true},
      {"the sysop's own attach, once through this node", "USELOCALFLAG = No\r\n", "2:5020/1",
       kAttrFileAttach, "\x01Via Korvane/DOS 0.46b 2:5020/1, Mon Jan 05 2026 at 12:00\r",
       "Attached %FILE% to 2:5030/1 Kill/File\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorvaneNode node("foreign_files");
    std::string why;
    ASSERT_TRUE(node.CompileNodelist(&why)) << why;
    node.WriteRoutes("ROUTECRASH 2:5020/100 2:5030/*\r\n");
    node.WriteConfig(c.config);
    const std::string file = node.dir / "secret/PASSWD.LST";
    WriteFile(file, "keep me");
    StoredMessage m = KorvaneNode::Netmail(c.orig, "2:5030/1", c.attributes,
                                           std::string(c.kludges) +
                                               "\x01"
                                               "FLAGS KFS\r");
    m.subject = (c.attributes & kAttrFileRequest) != 0 ? "PASSWD.LST" : file;
    const std::string msg = node.dir / "netmail/2.msg";
    WriteFile(msg, MsgBytes(m));

    const ProgramRun run = node.Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::string console = c.console;
    const size_t at = console.find("%FILE%");
    if (at != std::string::npos) console.replace(at, 6, file);
    EXPECT_NE(run.output.find(console), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(file), "keep me");
    if (c.taken) {
      EXPECT_EQ(FlowAndRequestFiles(node.dir / "out"), "13a60001.flo: ^" + file + "\r\n\n");
      EXPECT_EQ(MsgAttributes(msg) & kAttrSent, kAttrSent);
    } else {
      EXPECT_EQ(FlowAndRequestFiles(node.dir / "out"), "");
      EXPECT_EQ(ReadFile(msg), MsgBytes(m)) << "left untouched";
      EXPECT_NE(node.Log().find(console.substr(0, console.size() - 1)), std::string::npos)
          << node.Log();
    }
  }
}

}  // namespace
}  // namespace kv::e2e
