// Lines are compared as the mailer reads them: CR LF ended, by their bytes.
#include "tests/crash/flow_check.h"

#include <cctype>
#include <filesystem>
#include <map>

namespace kv::crash {
namespace {

// Judges a crashed and recovered node by the text lines and packets it holds. Each tree is
// reduced, one group of files at a time, to a map from line to number of occurrences, so the line
// counts depend neither on order nor on which file of the group holds a line. The maps of the
// three trees are then compared, packets are matched by content, and leftover files are counted by
// name. All findings add up in one LineCount, whose notes are capped while its counters are not.
enum class Group { kNone, kFlow, kRequest, kBackup };

std::string LowerName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The result keeps its dot and is empty for a name without one, so callers check the size before
// they index into it.
std::string Extension(const std::string& path) {
  const std::string name = LowerName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

Group GroupOf(const std::string& path) {
  const std::string ext = Extension(path);
  // The letter after the dot is left open, so .flo, .clo and .HLO all match.
  if (ext.size() == 4 && ext[2] == 'l' && ext[3] == 'o') return Group::kFlow;
  if (ext == ".req") return Group::kRequest;
  if (ext == ".bac") return Group::kBackup;
  return Group::kNone;
}

bool IsPacket(const std::string& path) {
  const std::string ext = Extension(path);
  return ext.size() == 4 && ext[2] == 'u' && ext[3] == 't';
}

bool IsLeftover(const std::string& path) {
  const std::string ext = Extension(path);
  return ext == ".bsy" || ext == ".$$$" || (ext.size() == 4 && ext[2] == 'l' && ext[3] == '$');
}

struct Lines {
  std::map<std::string, int> count;
  int unterminated = 0;
  std::vector<std::string> files;
};

Lines LinesOf(const TreeImage& tree, Group group) {
  Lines out;
  for (const auto& [path, f] : tree.files) {
    if (GroupOf(path) != group) continue;
    // Recorded before the content is read, so an empty file still counts as present.
    out.files.push_back(path);
    size_t at = 0;
    while (at < f.bytes.size()) {
      const size_t end = f.bytes.find("\r\n", at);
      // The unended tail stays out of the map: "a", CR LF, "b" gives one line "a" and one
      // unterminated. A required line that was cut short is thus both torn and lost.
      if (end == std::string::npos) {
        ++out.unterminated;
        break;
      }
      ++out.count[f.bytes.substr(at, end - at)];
      at = end + 2;
    }
  }
  return out;
}

void Note(LineCount* c, const std::string& text) {
  if (c->notes.size() < 10) c->notes.push_back(text);
}

int CountOf(const std::map<std::string, int>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Counts one kind of fault and notes the first line it was seen on.
void Count(int* counter, int* of_kind, const std::string& what, const std::string& line,
           LineCount* c) {
  ++*counter;
  // of_kind starts at zero for each group, so each group notes its own first line of a kind.
  if ((*of_kind)++ == 0) Note(c, what + line);
}

void CheckGroup(const Lines& before, const Lines& complete, const Lines& after, bool repeated,
                LineCount* c) {
  int lost = 0, doubled = 0, unknown = 0;
  const std::map<std::string, int>& must = repeated ? complete.count : before.count;
  for (const auto& [line, n] : must) {
    const int seen = CountOf(after.count, line);
    if (seen < n) Count(&c->lost, &lost, "line lost: ", line, c);
    if (seen > n) Count(&c->duplicated, &doubled, "line doubled: ", line, c);
  }
  for (const auto& [line, n] : complete.count) {
    // Lines in `must` were judged above. The rest were added by the run: they may be absent, but
    // not outnumber the copies in `complete`. With `repeated` nothing gets past the first test.
    if (must.count(line) == 0 && CountOf(after.count, line) > n) {
      Count(&c->duplicated, &doubled, "line doubled: ", line, c);
    }
  }
  for (const auto& [line, n] : after.count) {
    if (complete.count.count(line) == 0 && before.count.count(line) == 0) {
      Count(&c->torn, &unknown, "line no run wrote: ", line, c);
    }
  }
  // Counts distinct lines, not copies; the first already has its own note.
  if (lost > 1) Note(c, "  and " + std::to_string(lost - 1) + " more lines lost");
  if (doubled > 1) Note(c, "  and " + std::to_string(doubled - 1) + " more lines doubled");
  if (after.unterminated > 0) c->torn += after.unterminated, Note(c, "a line without CR LF");
  if (!repeated) return;
  for (const std::string& f : complete.files) {
    bool found = false;
    for (const std::string& g : after.files) found = found || g == f;
    if (!found) ++c->lost, Note(c, "file gone: " + f);
  }
}

// Packets are only renamed: each packet of `before` is, byte for byte, in
// one packet file afterwards.
void CheckPackets(const TreeImage& before, const TreeImage& after, LineCount* c) {
  std::map<std::string, int> packets;
  for (const auto& [path, f] : before.files) {
    if (IsPacket(path)) ++packets[f.bytes];
  }
  for (const auto& [path, f] : after.files) {
    if (IsPacket(path)) --packets[f.bytes];
  }
  // n is copies before minus copies after. A packet whose bytes changed shows up twice: its old
  // content at 1 is lost, its new content at -1 is duplicated, where subtracting -1 adds one.
  for (const auto& [bytes, n] : packets) {
    if (n > 0) c->lost += n, Note(c, "a packet lost");
    if (n < 0) c->duplicated -= n, Note(c, "a packet doubled or changed");
  }
}

}  // namespace

LineCount CheckLines(const TreeImage& before, const TreeImage& complete, const TreeImage& after,
                     bool repeated) {
  LineCount c;
  for (Group g : {Group::kFlow, Group::kRequest, Group::kBackup}) {
    CheckGroup(LinesOf(before, g), LinesOf(complete, g), LinesOf(after, g), repeated, &c);
  }
  for (const auto& [path, f] : after.files) {
    if (IsLeftover(path)) ++c.blocked, Note(&c, "left behind: " + path);
  }
  CheckPackets(before, after, &c);
  return c;
}

}  // namespace kv::crash
