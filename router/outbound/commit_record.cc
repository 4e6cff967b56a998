// The batch records of the run journal; the layout is in commit_record.h.
#include "router/outbound/commit_record.h"

#include <cstdlib>

#include "common/owned_file.h"
#include "common/text.h"

namespace kv {
namespace {

// Splits `line` into `count` blank-separated words and the rest (a path,
// which may hold blanks); false when there are fewer.
bool SplitRecord(const std::string& line, size_t count, std::vector<std::string>* words,
                 std::string* rest) {
  // `count` includes the record's letter, so words[0] is "P", "M" or "L" and the fields start at
  // words[1].
  words->clear();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t blank = line.find(' ', at);
    // A blank found right at `at` means an empty word, as two blanks in a row would give, and the
    // record is refused instead of shifting its fields.
    if (blank == std::string::npos || blank == at) return false;
    words->push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  *rest = line.substr(at);
  // The rest is taken uncut, so "P w 1 0 77 C:\out\a b.pkt" split with count 5 leaves "C:\out\a
  // b.pkt". A record with nothing after its last counted word fails.
  return !rest->empty();
}

// Accepts a word only when strtoll consumes all of it: "12" passes, while "12x", "" and "-1" fail,
// and `value` is then left as it was.
bool ToNumber(const std::string& word, int64_t* value) {
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

bool ParsePacketLine(const std::string& line, PacketRecord* p) {
  std::vector<std::string> w;
  int64_t created = 0, size = 0, crc = 0;
  // The split has to come first: only its success guarantees that w[1] to w[4] exist. It may
  // already have filled `path` when a later check fails, so a record that returned false must be
  // dropped, as ParseBatchJournal does.
  if (!SplitRecord(line, 5, &w, &p->path) || w[1].size() != 1 || !ToNumber(w[2], &created) ||
      !ToNumber(w[3], &size) || !ToNumber(w[4], &crc)) {
    return false;
  }
  p->state = w[1][0];
  p->created = created != 0;
  p->size = size;
  p->head_crc = static_cast<uint32_t>(crc);
  return true;
}

bool ParseMessageLine(const std::string& line, MessageRecord* m) {
  std::vector<std::string> w;
  int64_t number = 0, identity = 0, offset = 0, length = 0, crc = 0;
  // Eight words including the "M"; the area is the rest, so it may hold blanks.
  if (!SplitRecord(line, 8, &w, &m->mark.area) || w[1].size() != 1 || w[2].size() != 1 ||
      !ToNumber(w[3], &number) || !ToNumber(w[4], &identity) || !ToNumber(w[5], &offset) ||
      !ToNumber(w[6], &length) || !ToNumber(w[7], &crc)) {
    return false;
  }
  m->mark.kind = w[1][0];
  m->mark.action = static_cast<MarkAction>(w[2][0]);
  m->mark.position = static_cast<int32_t>(number);
  m->mark.identity = static_cast<uint32_t>(identity);
  m->offset = offset;
  m->length = length;
  m->crc = static_cast<uint32_t>(crc);
  return true;
}

bool ParseLineLine(const std::string& line, LineRecord* l) {
  std::vector<std::string> w;
  std::string paths;
  int64_t number = 0, identity = 0, size = 0, length = 0, crc = 0;
  if (!SplitRecord(line, 7, &w, &paths) || w[1].size() != 1 || !ToNumber(w[2], &number) ||
      !ToNumber(w[3], &identity) || !ToNumber(w[4], &size) || !ToNumber(w[5], &length) ||
      !ToNumber(w[6], &crc)) {
    return false;
  }
  // The first tab ends the file path and everything behind it is the area. Blanks could not
  // separate the two, since either may contain them.
  const size_t tab = paths.find('\t');
  if (tab == std::string::npos) return false;
  l->mark.kind = w[1][0];
  l->mark.position = static_cast<int32_t>(number);
  l->mark.identity = static_cast<uint32_t>(identity);
  l->size = size;
  l->length = length;
  l->crc = static_cast<uint32_t>(crc);
  l->path = paths.substr(0, tab);
  l->mark.area = paths.substr(tab + 1);
  return true;
}

}  // namespace

// The field order has to stay in step with ParseLineLine. The action is not written, so a record
// read back keeps the default one in its mark.
std::string FormatLineRecord(const LineRecord& l) {
  return std::string("L ") + l.mark.kind + " " + std::to_string(l.mark.position) + " " +
         std::to_string(l.mark.identity) + " " + std::to_string(l.size) + " " +
         std::to_string(l.length) + " " + std::to_string(l.crc) + " " + l.path + "\t" +
         l.mark.area + "\r\n";
}

uint32_t BytesCrc(const char* data, size_t size) {
  // CRC-32 starts from all ones and is complemented at the end, so zero bytes of input give 0. The
  // cast keeps each byte in 0..255 where char is signed.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = Crc32Update(static_cast<uint8_t>(data[i]), crc);
  return ~crc;
}

// Writes the five words ParsePacketLine expects, with the path last because it may hold blanks.
std::string FormatPacketRecord(const PacketRecord& p) {
  return std::string("P ") + p.state + " " + (p.created ? "1" : "0") + " " +
         std::to_string(p.size) + " " + std::to_string(p.head_crc) + " " + p.path + "\r\n";
}

std::string FormatMessageRecord(const MessageRecord& m) {
  return std::string("M ") + m.mark.kind + " " + static_cast<char>(m.mark.action) + " " +
         std::to_string(m.mark.position) + " " + std::to_string(m.mark.identity) + " " +
         std::to_string(m.offset) + " " + std::to_string(m.length) + " " +
         std::to_string(m.crc) + " " + m.mark.area + "\r\n";
}

bool ParseBatchJournal(const std::string& content, int32_t* pid,
                       std::vector<PacketGroup>* groups, std::vector<LineRecord>* lines) {
  groups->clear();
  lines->clear();
  // The batch lines begin at the file's start, or behind unpack records
  // kept for a later run.
  const std::string magic = std::string(kBatchJournalMagic) + "\r\n";
  // A magic line further down counts only behind a line feed, so the same text inside another line
  // does not match; the increment then steps over that line feed.
  size_t start = 0;
  if (content.compare(0, magic.size(), magic) != 0) {
    start = content.find("\n" + magic);
    if (start == std::string::npos) return false;
    ++start;
  }
  if (!ParseOwnerLine(content.substr(start), pid)) return false;
  // `start` plus the magic's 7 bytes is the beginning of the owner line, so this finds that line's
  // end. Without one there are no records yet, which still counts as a batch journal with empty
  // lists.
  size_t pos = content.find("\r\n", start + magic.size());
  if (pos == std::string::npos) return true;
  pos += 2;
  while (pos < content.size()) {
    const size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) break;  // cut while written
    const std::string line = content.substr(pos, end - pos);
    pos = end + 2;
    if (line.compare(0, 2, "P ") == 0) {
      PacketGroup group;
      // Leaving the loop keeps the records read so far and still returns true, so callers get the
      // intact front part of the journal.
      if (!ParsePacketLine(line, &group.packet)) break;
      groups->push_back(group);
    } else if (line.compare(0, 2, "M ") == 0) {
      MessageRecord m;
      // An M line belongs to the latest P line, even with L lines between them; one with no P line
      // before it ends the reading.
      if (groups->empty() || !ParseMessageLine(line, &m)) break;
      groups->back().messages.push_back(m);
    } else if (line.compare(0, 2, "L ") == 0) {
      LineRecord l;
      if (!ParseLineLine(line, &l)) break;
      lines->push_back(l);
    } else {
      break;
    }
  }
  return true;
}

}  // namespace kv
