// The node builder writes the message and packet bytes itself, so that the
// tests do not depend on the code they check for their input.
#include "tests/faults/test_node.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/address.h"
#include "router/msgbase/jam_base.h"
#include "tests/faults/conservation.h"

namespace kv::faults {
namespace {

namespace fs = std::filesystem;

// Low byte first: 5020 is 0x139C and is written as 9C 13.
void Word(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

// `s` must not be longer than `size`: the subtraction is unsigned and would wrap. A text of
// exactly `size` bytes gets no NUL.
std::string Padded(const std::string& s, size_t size) {
  return s + std::string(size - s.size(), '\0');
}

// The number of lines varies with i, so message 4 has five and message 5 has one. The INTL line
// gives the destination before the origin.
std::string MessageText(int i, const MessageSet& set) {
  std::string text = "\x01INTL 2:" + std::to_string(DestNet(i, set.hops)) + "/" +
                     std::to_string(i) + " 2:5020/1041\r";
  for (int line = 0; line < 1 + i % 5; ++line) text += "Line " + std::to_string(line) + " of it\r";
  return text;
}

// Zero is tested first because i % 0 is undefined.
bool KillSent(int i, const MessageSet& set) {
  return set.kill_sent_every > 0 && i % set.kill_sent_every == 0;
}

// Unlike the *.MSG files, this area is written through the router's JamBase. A create, open, save
// or close that fails makes the answer false.
bool MakeJamArea(const std::string& path, const MessageSet& set) {
  fs::create_directories(fs::path(path).parent_path());
  JamBase base;
  base.SetPath(path);
  if (base.CreateArea() != 0 || base.OpenArea() != 0) return false;
  base.SetAreaKind(kAreaNetmail);
  for (int i = 1; i <= set.count; ++i) {
    base.CreateMessage();
    base.SetFrom("Ivan Petrov");
    base.SetTo("Sysop");
    base.SetSubject(TestSubject(i));
    base.SetOrig(FidoAddress{2, 5020, 1041, 0});
    base.SetDest(FidoAddress{2, DestNet(i, set.hops), static_cast<uint16_t>(i), 0});
    base.SetDate("03-05-24");
    base.SetTime("14:07");
    base.SetLocal(true);
    if (KillSent(i, set)) base.SetKillSent(true);
    for (int line = 0; line < 1 + i % 5; ++line) base.WriteLine("Line of it");
    if (base.SaveMessage() != 0) return false;
  }
  return base.CloseArea() == 0;
}

}  // namespace

// `hops` must not be 0. With 2, odd messages go to net 5040 and even ones to 5030.
uint16_t DestNet(int i, int hops) { return static_cast<uint16_t>(5030 + 10 * (i % hops)); }

// The fixed header comes to 190 bytes: 36 + 36 + 72 + 20 of text, then 26 of words and zeros. A
// field resized here shifts all that follow.
std::string MsgFile(int i, const MessageSet& set) {
  std::string h = Padded("Ivan Petrov", 36) + Padded("Sysop", 36) + Padded(TestSubject(i), 72);
  h += std::string("05 Mar 24  14:07:09", 19) + '\0';
  Word(&h, 0);                         // times read
  Word(&h, static_cast<uint16_t>(i));  // destNode
  Word(&h, 1041);                      // origNode
  Word(&h, 0);                         // cost
  Word(&h, 5020);                      // origNet
  Word(&h, DestNet(i, set.hops));      // destNet
  h.append(8, '\0');
  Word(&h, 0);
  Word(&h, KillSent(i, set) ? 0x0181 : 0x0101);  // Private, Local (, Kill/Sent)
  Word(&h, 0);
  return h + MessageText(i, set) + '\0';
}

// The header is 58 bytes: 24 of words, then 10 + 4 + 20. Its month counts from 0, so 2 is March.
// With first > last the packet holds no message.
std::string PacketWith(uint16_t to_node, int first, int last, const MessageSet& set) {
  std::string p;
  for (uint16_t v :
       {uint16_t{1041}, to_node, uint16_t{2024}, uint16_t{2}, uint16_t{5}, uint16_t{14},
        uint16_t{7}, uint16_t{9}, uint16_t{0}, uint16_t{2}, uint16_t{5020}, uint16_t{5020}}) {
    Word(&p, v);
  }
  p.append(10, '\0');  // product, serial number, password
  Word(&p, 2);         // zones
  Word(&p, 2);
  p.append(20, '\0');
  for (int i = first; i <= last; ++i) {
    Word(&p, 2);
    for (uint16_t v : {uint16_t{1041}, static_cast<uint16_t>(i), uint16_t{5020},
                       DestNet(i, set.hops), uint16_t{0x0001}, uint16_t{0}}) {
      Word(&p, v);
    }
    p += std::string("05 Mar 24  14:07:09", 19) + '\0';
    // These strings end in NUL instead of being padded, and the recipient comes before the sender,
    // the reverse of MsgFile.
    p += std::string("Sysop") + '\0' + "Ivan Petrov" + '\0' + TestSubject(i) + '\0' +
         MessageText(i, set) + '\0';
  }
  // A zero word where the next message's type 2 would stand ends the packet.
  Word(&p, 0);
  return p;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files already under `root` that are not rewritten here stay, so a caller wanting a fresh node
// removes it first.
bool MakeNode(const std::string& root, bool jam, const MessageSet& set) {
  fs::create_directories(root + "out");
  const std::string area = jam ? "JAM, " + root + "jam/netmail" : "FIDO, " + root + "netmail";
  WriteFile(root + "KORVANE.CFG",
            "[MAIN]\r\nADDRESS = 2:5020/1041\r\nNETMAIL = " + area + "\r\nOUTBOUND = " + root +
                "out\r\nDYNAMICPATH = " + root + "dyn\r\nROUTE = route.txt\r\nLOGFILE = " + root +
                "kv.log\r\nTASKNUMBER = 1\r\nSUPPRESSNODELISTWARNING = Yes\r\n");
  WriteFile(root + "route.txt",
            "ROUTECRASH 2:5020/100 2:5030/*\r\nROUTEHOLD 2:5020/200 2:5040/*\r\n"
            "ROUTENORMAL 2:5020/300 2:5050/*\r\n");
  if (jam) return MakeJamArea(root + "jam/netmail", set);
  for (int i = 1; i <= set.count; ++i) {
    WriteFile(root + "netmail/" + std::to_string(i) + ".msg", MsgFile(i, set));
  }
  return true;
}

// Under the first route file a two-hop set goes via /100 and /200, so each of its messages changes
// its next hop.
void ChangeRoute(const std::string& root) {
  WriteFile(root + "route.txt", "ROUTECRASH 2:5020/300 2:*\r\n; changed\r\n");
}

int RunProgram(const std::string& program, const std::string& root, const std::string& env,
               const std::string& args, const std::string& console) {
  const char* bin = std::getenv("KV_BIN");
  // `env` stands after the && so that its assignments reach the program. Nothing is quoted, so the
  // paths must hold no blanks.
  const std::string cmd = "cd / && " + env + " KORVANE=" + root + " " + (bin ? bin : ".") + "/" +
                          program + " " + args + " >>" + console + " 2>&1";
  // A shell reports a program ended by signal 9 as 128 + 9 = 137, the value the kill tests look
  // for.
  return WEXITSTATUS(std::system(cmd.c_str()));
}

}  // namespace kv::faults
