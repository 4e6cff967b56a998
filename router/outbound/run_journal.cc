// The run journal's record is text, so a sysop can read what a killed run
// left: a first line "KVJ <state>", the owner line, key lines, "end". The
// state is one byte at a fixed offset, so the state changes of a message
// cost one one-byte write each; a new record is one write over the old,
// padded with blanks to the old length.
#include "router/outbound/run_journal.h"

#include <cstdlib>

#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

constexpr char kJournalName[] = "KORJOURN.";

// Every journal of every task lives here, so any run finds a dead run's.
const std::string& JournalDirectory() { return StateDirectory(); }
constexpr int64_t kStateOffset = 4;  // "KVJ " then the state byte
// Unpack records kept for a later run go far behind the current record,
// which is rewritten at the start, so that a kill or a power cut before
// the run's end cannot overwrite them.
constexpr int64_t kKeptOffset = 65536;

struct Journal {
  OwnedFile file;
  size_t length = 0;        // bytes of the record on disk
  bool active = false;      // a record other than idle is on disk
  bool have_mark = false;
  PendingMark mark;
  bool appending = false;   // a route record for the pending mark is on disk
  std::string route_body;   // the key lines of that record
  std::vector<std::string> failed;  // bodies of packed messages whose mark failed
  std::string unpack_body;          // the key lines of the unpack record on disk
  std::vector<std::string> kept_unpacks;  // unpack records whose messages lack names
  int64_t kept_end = kKeptOffset;         // where the next kept record goes
  bool entry_durable = false;       // the journal's own name is on the disk
};

Journal& J() {
  static Journal journal;
  return journal;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

void WriteRecord(char state, const std::string& body) {
  Journal& j = J();
  if (!j.file.Held()) return;
  std::string record = std::string("KVJ ") + state + "\r\n" + OwnerLine("korvane") + body + "end\r\n";
  const size_t length = record.size();
  if (record.size() < j.length) record.append(j.length - record.size(), ' ');
  if (platform::WriteAt(j.file.Handle(), 0, record.data(), record.size()) == 0) {
    j.length = std::max(j.length, length);
  }
  j.active = state != '-';
}

void WriteState(char state) {
  Journal& j = J();
  if (!j.file.Held()) return;
  (void)platform::WriteAt(j.file.Handle(), kStateOffset, &state, 1);
  j.active = state != '-';
}

std::string Line(const char* key, const std::string& value) {
  return std::string(key) + "=" + value + "\r\n";
}

}  // namespace

uint32_t MessageIdentity(const std::string& from, const std::string& to,
                         const std::string& subject, const std::string& date,
                         const std::string& time) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const std::string* part : {&from, &to, &subject, &date, &time}) {
    for (unsigned char c : *part) crc = Crc32Update(c, crc);
    crc = Crc32Update(0, crc);
  }
  return ~crc;
}

void OpenRunJournal() {
  Journal& j = J();
  const std::string path = JournalDirectory() + kJournalName + std::to_string(platform::ProcessId());
  if (j.file.Create(path, "") != 0) {
    (void)platform::Delete(path);
    return;
  }
  j.length = 0;
  WriteRecord('-', "");
}

void CloseRunJournal() {
  Journal& j = J();
  if (!j.file.Held()) return;
  if (!j.failed.empty() || !j.kept_unpacks.empty()) {
    // Left for the next run, which gives these messages their marks, and
    // unpacked messages their names.
    std::string records;
    for (const std::string& body : j.failed) {
      records += "KVJ A\r\n" + OwnerLine("korvane") + body + "end\r\n";
    }
    for (const std::string& body : j.kept_unpacks) {
      records += "KVJ C\r\n" + OwnerLine("korvane") + body + "end\r\n";
    }
    if (j.active) records += "KVJ R\r\n" + OwnerLine("korvane") + j.route_body + "end\r\n";
    (void)platform::WriteAt(j.file.Handle(), 0, records.data(), records.size());
    (void)platform::Truncate(j.file.Handle(), static_cast<int64_t>(records.size()));
    j.file.Release();
    return;
  }
  if (j.active) return;
  j.file.Remove();
}

void JournalMarkFailed() {
  Journal& j = J();
  if (j.appending) j.failed.push_back(j.route_body);
}

void SetPendingMark(const PendingMark& mark) {
  J().mark = mark;
  J().have_mark = true;
  J().appending = false;
}

void ClearPendingMark() {
  Journal& j = J();
  if (j.appending) WriteState('-');
  j.have_mark = false;
  j.appending = false;
}

void JournalBeforeAppend(const std::string& packet, int64_t old_size, const std::string& head) {
  Journal& j = J();
  if (!j.have_mark) return;
  const PendingMark& m = j.mark;
  std::string body = Line("kind", std::string(1, m.kind)) + Line("area", m.area) +
                     Line("position", std::to_string(m.position)) +
                     Line("identity", std::to_string(m.identity)) +
                     Line("action", std::string(1, static_cast<char>(m.action))) +
                     Line("packet", packet) + Line("size", std::to_string(old_size)) +
                     Line("head", Hex(head));
  WriteRecord('R', body);
  j.route_body = body;
  j.appending = true;
}

void JournalAfterAppend() {
  if (J().appending) WriteState('A');
}

void JournalUnpackBegin(const std::string& packet, int64_t size, uint32_t stamp,
                        const std::string& staging, const std::string& dynamic) {
  Journal& j = J();
  j.unpack_body = Line("packet", packet) + Line("size", std::to_string(size)) +
                  Line("stamp", std::to_string(stamp)) + Line("staging", staging) +
                  Line("dynamic", dynamic);
  WriteRecord('U', j.unpack_body);
}

uint16_t JournalSync() {
  Journal& j = J();
  if (!j.file.Held()) return 0;
  uint16_t rc = platform::CommitData(j.file.Handle());
  if (rc == 0 && !j.entry_durable) {
    rc = platform::CommitDirectory(JournalDirectory());
    j.entry_durable = rc == 0;
  }
  return rc;
}

void JournalUnpackKeep() {
  Journal& j = J();
  if (!j.file.Held()) return;
  j.kept_unpacks.push_back(j.unpack_body);
  // The line end before it ends whatever the gap holds, so that the
  // record's first line reads as one.
  const std::string record = "\r\nKVJ C\r\n" + OwnerLine("korvane") + j.unpack_body + "end\r\n";
  if (platform::WriteAt(j.file.Handle(), j.kept_end, record.data(), record.size()) == 0) {
    j.kept_end += static_cast<int64_t>(record.size());
    (void)JournalSync();
  }
}

void JournalUnpackCommitted() { WriteState('C'); }

void JournalIdle() { WriteState('-'); }

std::string StagingPrefix(const std::string& dynamic) {
  // Each unpack of a run stages under names of its own: messages left
  // staged by one whose renames failed must not be overwritten by the next.
  static int serial = 0;
  std::string dir = platform::SlashPath(dynamic);
  if (!dir.empty() && dir.back() != '/') dir += "/";
  return dir + "KVSTAGE." + std::to_string(platform::ProcessId()) + "-" +
         std::to_string(++serial) + "-";
}

bool ParseJournal(const std::string& content, JournalRecord* r) {
  std::vector<JournalRecord> records = ParseJournalRecords(content);
  if (records.empty()) return false;
  *r = records.front();
  return true;
}

std::vector<JournalRecord> ParseJournalRecords(const std::string& content) {
  std::vector<JournalRecord> records;
  size_t pos = 0;
  JournalRecord r;
  bool open = false;
  while (pos < content.size()) {
    size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(pos, end - pos);
    pos = end + 2;
    if (line.compare(0, 4, "KVJ ") == 0 && line.size() >= 5) {
      r = JournalRecord();
      r.state = line[4];
      open = true;
      continue;
    }
    if (!open) continue;
    if (line == "end") {
      // A record without its end was cut while written: it is ignored.
      if (r.pid != 0) records.push_back(r);
      open = false;
      continue;
    }
    if (line.compare(0, 4, "pid ") == 0) {
      (void)ParseOwnerLine(line + "\r\n", &r.pid);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "kind") r.mark.kind = value.empty() ? 'F' : value[0];
    if (key == "area") r.mark.area = value;
    if (key == "position") r.mark.position = std::atoi(value.c_str());
    if (key == "identity") r.mark.identity = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "action" && !value.empty()) r.mark.action = static_cast<MarkAction>(value[0]);
    if (key == "packet") r.packet = value;
    if (key == "size") r.old_size = std::atoll(value.c_str());
    if (key == "stamp") r.stamp = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "head") r.head = Unhex(value);
    if (key == "staging") r.staging = value;
    if (key == "dynamic") r.dynamic = value;
  }
  return records;
}

std::vector<std::string> JournalFiles() {
  std::vector<std::string> files;
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(JournalDirectory() + kJournalName + "*", 0, &e); rc == 0;
       rc = search.Next(&e)) {
    files.push_back(JournalDirectory() + e.name);
  }
  return files;
}

}  // namespace kv
