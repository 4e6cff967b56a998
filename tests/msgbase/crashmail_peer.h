// crashmail as a peer of the message bases: a throw-away crashmail node in a
// scratch directory, a builder of FTS-0001 type 2 packets to toss into its
// netmail area, and a reader of the packets its SCAN exports. Tests skip
// when crashmail is not installed.
#ifndef KV_TESTS_MSGBASE_CRASHMAIL_PEER_H_
#define KV_TESTS_MSGBASE_CRASHMAIL_PEER_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/scratch_dir.h"

namespace kv::testing {

inline bool CrashmailInstalled() {
  return std::system("command -v crashmail >/dev/null 2>&1") == 0;
}

// One packed message of a packet.
struct PackedMessage {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attributes = 0;
  std::string date = "05 Jan 99  13:45:10";
  std::string to, from, subject, text;
};

inline void AppendWord(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

inline uint16_t WordAt(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A type 2 packet from 2:orig_net/orig_node to 2:dest_net/dest_node.
inline std::string BuildPacket(uint16_t orig_net, uint16_t orig_node, uint16_t dest_net,
                               uint16_t dest_node, const std::vector<PackedMessage>& messages) {
  std::string p;
  for (uint16_t v : {orig_node, dest_node, uint16_t{2026}, uint16_t{0}, uint16_t{1}, uint16_t{12},
                     uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{2}, orig_net, dest_net}) {
    AppendWord(&p, v);
  }
  p += std::string(2 + 8, '\0');  // product code, serial, password
  AppendWord(&p, 2);
  AppendWord(&p, 2);
  p += std::string(20, '\0');
  for (const PackedMessage& m : messages) {
    for (uint16_t v : {uint16_t{2}, m.orig_node, m.dest_node, m.orig_net, m.dest_net, m.attributes,
                       uint16_t{0}}) {
      AppendWord(&p, v);
    }
    for (const std::string* s : {&m.date, &m.to, &m.from, &m.subject, &m.text}) {
      p += *s;
      p.push_back('\0');
    }
  }
  AppendWord(&p, 0);
  return p;
}

// A crashmail node 2:5020/1 whose netmail area is `area_line` (e.g.
// MSG "<dir>" or JAM "<base>"), with optional extra prefs lines.
class CrashmailNode {
 public:
  CrashmailNode(const ScratchDir& dir, const std::string& area_type, const std::string& area_path,
                const std::string& extra = "")
      : root_(dir.Path()) {
    for (const char* d : {"outbound", "tmp", "packets", "in"}) {
      std::filesystem::create_directories(root_ + d);
    }
    WriteWholeFile(root_ + "crashmail.prefs",
                   "LOGLEVEL 3\n"
                   "LOGFILE \"" +
                       root_ +
                       "crashmail.log\"\n"
                       "DUPEMODE IGNORE\n"
                       "OUTBOUND \"" +
                       root_ +
                       "outbound\"\n"
                       "CREATEPKTDIR \"" +
                       root_ +
                       "tmp\"\n"
                       "PACKETDIR \"" +
                       root_ +
                       "packets\"\n"
                       "STATSFILE \"" +
                       root_ +
                       "crashmail.stats\"\n"
                       "AKA 2:5020/1\n"
                       "NETMAIL \"NETMAIL\" 2:5020/1 " +
                       area_type + " \"" + area_path + "\"\n" + extra);
  }

  // Tosses `packet` (crashmail wants an eight-hex-digit .pkt name).
  int Toss(const std::string& packet) {
    const std::string name = root_ + "in/0badf00d.pkt";
    WriteWholeFile(name, packet);
    return Run("TOSSFILE \"" + name + "\" NOSECURITY");
  }

  int Scan() { return Run("SCAN"); }

  int Run(const std::string& args) {
    const std::string command = "crashmail SETTINGS \"" + root_ + "crashmail.prefs\" " + args +
                                " >>\"" + root_ + "crashmail.out\" 2>&1";
    return std::system(command.c_str());
  }

  std::string Log() const { return ReadWholeFile(root_ + "crashmail.log"); }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// The packed messages of a type 2 packet; stops at anything malformed.
inline std::vector<PackedMessage> ParsePacket(const std::string& p) {
  std::vector<PackedMessage> out;
  size_t at = 58;
  auto zstring = [&](std::string* s) {
    const size_t nul = p.find('\0', at);
    if (nul == std::string::npos) return false;
    *s = p.substr(at, nul - at);
    at = nul + 1;
    return true;
  };
  while (at + 14 <= p.size() && WordAt(p, at) == 2) {
    PackedMessage m;
    m.orig_node = WordAt(p, at + 2);
    m.dest_node = WordAt(p, at + 4);
    m.orig_net = WordAt(p, at + 6);
    m.dest_net = WordAt(p, at + 8);
    m.attributes = WordAt(p, at + 10);
    at += 14;
    if (at + 20 > p.size()) break;
    m.date = p.substr(at, 20);
    m.date.resize(m.date.find('\0') == std::string::npos ? 20 : m.date.find('\0'));
    at += 20;
    if (!zstring(&m.to) || !zstring(&m.from) || !zstring(&m.subject) || !zstring(&m.text)) {
      break;
    }
    out.push_back(m);
  }
  return out;
}

}  // namespace kv::testing

#endif  // KV_TESTS_MSGBASE_CRASHMAIL_PEER_H_
