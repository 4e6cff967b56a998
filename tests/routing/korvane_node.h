// A throw-away korvane node for tests that run the built router beside real
// peers: a compiled nodelist of nets 5020 and 5030, a route file, a
// KORVANE.CFG with a *.MSG netmail area and a dynamic base, stored
// messages written byte by byte, and a korvane run in the node's directory.
#ifndef KV_TESTS_ROUTING_KORVANE_NODE_H_
#define KV_TESTS_ROUTING_KORVANE_NODE_H_

#include <cstdint>
#include <string>

#include "tests/routing/e2e_support.h"

namespace kv::e2e {

inline constexpr char kPeerNodelist[] =
    ";A Test nodelist for korvane\r\n"
    "Zone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n"
    ",5,Local_Node,Earth,Five,-Unpublished-,300,CM\r\n"
    ",100,Uplink,Earth,Up_Sysop,-Unpublished-,300,CM\r\n"
    "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
    ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n"
    ",2,Other,Earth,Other_Sysop,-Unpublished-,300,CM\r\n";

inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrInTransit = 0x0020;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFileAttach = 0x0010;
inline constexpr uint16_t kAttrAuditRequest = 0x4000;

class KorvaneNode {
 public:
  explicit KorvaneNode(const std::string& name) : dir(name) {}

  // Compiles the nodelist; false when tamreld failed (output in *why).
  bool CompileNodelist(std::string* why) {
    WriteFile(dir / "nodelist/NODELIST.123", kPeerNodelist);
    WriteFile(dir / "nodelist/Tamrel.cfg",
              "BASEDIR " + (dir / "nodelist") + "\r\nNODELIST NODELIST.123\r\n");
    const ProgramRun run = RunProgram("tamreld", "", dir / "nodelist");
    *why = run.output;
    return run.exit_code == 0;
  }

  void WriteRoutes(const std::string& lines) { WriteFile(dir / "route.cfg", lines); }

  // KORVANE.CFG of node `address`, with `extra` lines of [MAIN] (and any
  // sections after it).
  void WriteConfig(const std::string& extra = "", const std::string& address = "2:5020/1") {
    fs::create_directories(dir / "netmail");
    fs::create_directories(dir / "out");
    WriteFile(dir / "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = " + address + "\r\nNETMAIL = FIDO," + (dir / "netmail") +
                  "\r\nOUTBOUND = " + (dir / "out") + "\r\nNODELIST = " + (dir / "nodelist") +
                  "\r\nDYNAMICPATH = " + (dir / "dyn") + "\r\nROUTE = " + (dir / "route.cfg") +
                  "\r\nLOGFILE = " + (dir / "korvane.log") +
                  "\r\nPRETTYPRINT = No\r\nPRETTYMAIL = No\r\nCHECKLISTED = 2:*\r\n" + extra);
  }

  // Runs korvane in `cwd` (the node's directory when empty).
  ProgramRun Run(const std::string& args = "", const std::string& cwd = "") {
    return RunProgram("korvane", args, cwd.empty() ? dir.path().string() : cwd,
                      "KORVANE='" + (dir / "") + "'");
  }

  std::string Log() const { return ReadFile(dir / "korvane.log"); }

  // A netmail message from `orig` to `dest` (both "zone:net/node") with an
  // INTL and a MSGID line before `body`.
  static StoredMessage Netmail(const std::string& orig, const std::string& dest, uint16_t attr,
                               const std::string& body) {
    return NetmailMessage(orig, dest, attr, body);
  }

  ScratchDir dir;
};

}  // namespace kv::e2e

#endif  // KV_TESTS_ROUTING_KORVANE_NODE_H_
