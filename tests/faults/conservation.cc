// The conservation check reads every place a message can be in on its own
// terms: *.MSG files by their header bytes, JAM through the router's own
// base, packets with a strict reader that accepts nothing after the
// terminator.
#include "tests/faults/conservation.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "router/msgbase/jam_base.h"

namespace kv::faults {
namespace {

namespace fs = std::filesystem;

// Finds each test message by its subject in the places a node can hold it, and tallies the
// sightings in one map shared by all the scans. The area, the dynamic base and the outbound
// packets are read first, and only then are the subjects 1..count looked up: none seen is lost,
// more than one is duplicated. Torn packets and leftover files are counted along the way, whether
// or not a message is involved. A file that can't be opened reads as empty, which the packet
// reader rejects and the *.MSG scan skips.
std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Low byte first: 08 00 reads as 0x0008. The caller makes sure that at + 1 is inside the buffer.
uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// A zero-ended string of at most `maximum` bytes at *at.
bool ZString(const std::string& b, size_t* at, size_t maximum, std::string* out) {
  size_t end = b.find('\0', *at);
  // The limit leaves out the zero byte, so a 72-byte field is read with 71. On failure *at and
  // *out stay as they were.
  if (end == std::string::npos || end - *at > maximum) return false;
  *out = b.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// The subjects of a packet; false when it does not read exactly to its end.
bool PacketSubjects(const std::string& b, std::vector<std::string>* subjects) {
  // The smallest packet is the 58-byte header and the two-byte terminator.
  if (b.size() < 60) return false;
  size_t at = 58;
  for (;;) {
    if (at + 2 > b.size()) return false;
    const uint16_t type = Word(b, at);
    at += 2;
    // Bytes after the terminator make the packet fail, as does a missing terminator above.
    if (type == 0) return at == b.size();
    if (type != 2 || at + 32 > b.size()) return false;
    at += 32;
    std::string to, from, subject, text;
    if (!ZString(b, &at, 35, &to) || !ZString(b, &at, 35, &from) ||
        !ZString(b, &at, 71, &subject) || !ZString(b, &at, b.size(), &text)) {
      return false;
    }
    // Subjects read before a later failure stay in the list, and the caller counts them even for a
    // torn packet.
    subjects->push_back(subject);
  }
}

bool IsPacketName(const std::string& name) {
  const std::string ext = fs::path(Lower(name)).extension().string();
  return (ext.size() == 4 && ext[2] == 'u' && ext[3] == 't') || ext == ".pkt";
}

// Exactly eight hex digits and no extension: "00A1B2C3" matches, "1234.msg" does not, though it is
// eight characters long.
bool IsTempName(const std::string& name) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void CountMsgDirectory(const std::string& dir, bool unsent_only, std::map<std::string, int>* seen,
                       int* pending) {
  if (!fs::exists(dir)) return;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (Lower(e.path().extension().string()) != ".msg") continue;
    const std::string b = ReadWhole(e.path());
    // Covers the fixed header, so the subject at 72 and the attribute word at 186 can be read
    // without further checks.
    if (b.size() < 190) continue;
    size_t at = 72;
    std::string subject;
    if (!ZString(b, &at, 71, &subject)) continue;
    const bool sent = (Word(b, 186) & 0x0008) != 0;
    // A sent message in the area has moved on to a packet; counting it here too would report it as
    // duplicated.
    if (unsent_only && sent) continue;
    ++(*seen)[subject];
    if (pending != nullptr) ++*pending;
  }
}

void CountJamArea(const std::string& path, std::map<std::string, int>* seen) {
  JamBase base;
  base.SetPath(path);
  // An area that does not open adds no sightings, so its messages come out as lost unless they are
  // found elsewhere.
  if (base.OpenArea() != 0) return;
  base.SetAreaKind(kAreaNetmail);
  for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
    base.OpenMessage();
    if (base.IsDeleted() || base.IsSent()) continue;
    ++(*seen)[base.GetSubject()];
  }
  (void)base.CloseArea();
}

void Note(Conservation* c, const std::string& text) {
  if (c->notes.size() < 20) c->notes.push_back(text);
}

void CheckOutbound(const std::string& root, std::map<std::string, int>* seen, Conservation* c) {
  if (!fs::exists(root)) return;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const std::string lower = Lower(name);
    // The order of the tests matters: a flag or a set-aside file is never read as a packet, so
    // messages held only in a .bad file count as lost.
    if (lower.ends_with(".bsy") || lower.ends_with(".$$$")) {
      ++c->flags;
      Note(c, "flag left: " + e.path().string());
    } else if (lower.find(".bad") != std::string::npos) {
      ++c->torn;
      Note(c, "set aside: " + e.path().string());
    } else if (IsPacketName(name)) {
      std::vector<std::string> subjects;
      if (!PacketSubjects(ReadWhole(e.path()), &subjects)) {
        ++c->torn;
        Note(c, "torn packet: " + e.path().string());
      }
      for (const std::string& s : subjects) ++(*seen)[s];
    }
  }
}

void CheckLeftovers(const NodeLayout& node, Conservation* c) {
  for (const auto& e : fs::directory_iterator(node.home)) {
    const std::string upper = e.path().filename().string();
    // `u` is the folded copy that gets compared; `upper` holds the name as found on disk.
    std::string u = upper;
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (u.starts_with("KORSTART.") || u.starts_with("KORJOURN.")) {
      ++c->flags;
      Note(c, "left in home: " + e.path().string());
    }
  }
  if (!fs::exists(node.dynamic)) return;
  for (const auto& e : fs::directory_iterator(node.dynamic)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("KVSTAGE.") || name.starts_with("KVTEMP.") || IsTempName(name)) {
      ++c->flags;
      Note(c, "left in the dynamic base: " + e.path().string());
    }
  }
}

}  // namespace

// The map is keyed by the whole subject, so "kvmsg 1" is not taken for "kvmsg 12".
std::string TestSubject(int i) { return "kvmsg " + std::to_string(i); }

Conservation CheckNode(const NodeLayout& node, int count) {
  Conservation c;
  std::map<std::string, int> seen;
  if (node.jam) {
    CountJamArea(node.area, &seen);
  } else {
    CountMsgDirectory(node.area, true, &seen, nullptr);
  }
  // Pending messages count as seen and as stranded, so one that waits here is not lost, but one
  // that is also in a packet is duplicated.
  CountMsgDirectory(node.dynamic, false, &seen, &c.stranded);
  CheckOutbound(node.outbound, &seen, &c);
  CheckLeftovers(node, &c);
  for (int i = 1; i <= count; ++i) {
    // A subject not seen reads as 0. With a count of 0 the loop is skipped, and only the torn,
    // flags and stranded counters can tell anything.
    const int n = seen[TestSubject(i)];
    if (n == 0) {
      ++c.lost;
      Note(&c, "lost: " + TestSubject(i));
    } else if (n > 1) {
      ++c.duplicated;
      Note(&c, "duplicated " + std::to_string(n) + " times: " + TestSubject(i));
    }
  }
  return c;
}

}  // namespace kv::faults
