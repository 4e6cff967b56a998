// The run journal is text, so a sysop can read what a killed run left.
// An unpack record is a first line "KVJ <state>", the owner line, key
// lines, "end"; its state is one byte at a fixed offset, so a state change
// costs a one-byte write, and a new record is one write over the old,
// padded with blanks to the old length. Batch records are appended lines
// (commit_record.h).
#include "router/outbound/run_journal.h"

#include <cstdlib>
#include <set>

#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/commit_record.h"

namespace kv {
namespace {

constexpr char kJournalName[] = "KORJOURN.";

constexpr int64_t kStateOffset = 4;  // "KVJ " then the state byte
// Unpack records kept for a later run go far behind the current record,
// which is rewritten at the start, so that a kill or a power cut before
// the run's end cannot overwrite them. Batch records then go behind them.
constexpr int64_t kKeptOffset = 65536;

}  // namespace

// The journal's file and what this run knows of its content.
struct RunJournal::State {
  OwnedFile file;
  std::string directory;  // every task's journals, so any run finds a dead run's
  std::string path;
  size_t length = 0;        // bytes of the unpack record on disk
  bool active = false;      // an unpack record other than idle is on disk
  bool batches = false;     // the file holds batch records
  int64_t batch_start = 0;  // where the batch journal's first line is
  int64_t end = 0;          // where the next batch record goes
  int64_t header = 0;       // where the batch journal's first two lines end
  std::string unpack_body;  // the key lines of the unpack record on disk
  std::vector<std::string> kept_unpacks;  // unpack records whose messages lack names
  int64_t kept_end = kKeptOffset;         // where the next kept record goes
  bool entry_durable = false;             // the journal's own name is on the disk
  uint16_t failure = 0;     // the journal stopped: no mail may move
  std::set<std::string> areas;  // marked since the last checkpoint
  std::string kept;         // records whose marks failed
  int staging_serial = 0;   // unpacks staged so far
};

namespace {

using Journal = RunJournal::State;

std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

uint16_t WriteRecord(Journal& j, char state, const std::string& body) {
  if (!j.file.Held() || j.batches) return 0;
  std::string record = std::string("KVJ ") + state + "\r\n" + OwnerLine("korvane") + body + "end\r\n";
  const size_t length = record.size();
  if (record.size() < j.length) record.append(j.length - record.size(), ' ');
  const uint16_t rc = platform::WriteAt(j.file.Handle(), 0, record.data(), record.size());
  if (rc == 0) j.length = std::max(j.length, length);
  j.active = state != '-';
  return rc;
}

void WriteState(Journal& j, char state) {
  if (!j.file.Held() || j.batches) return;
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

namespace {

// What a journal knew of an earlier run in this process (a test's) is no
// part of the new one's.
void ForgetEarlierRun(Journal* j) {
  j->length = 0;
  j->active = false;
  j->batches = false;
  j->batch_start = j->end = j->header = 0;
  j->unpack_body.clear();
  j->kept_unpacks.clear();
  j->kept_end = kKeptOffset;
  j->entry_durable = false;
  j->failure = 0;
  j->areas.clear();
  j->kept.clear();
}

}  // namespace

RunJournal::RunJournal() : state_(std::make_unique<State>()) {}

RunJournal::~RunJournal() = default;

uint16_t RunJournal::Open(const std::string& directory) {
  Journal& j = *state_;
  ForgetEarlierRun(&j);
  j.directory = directory;
  j.path = directory + kJournalName + std::to_string(platform::ProcessId());
  uint16_t rc = j.file.Create(j.path, "");
  if (rc != 0) {
    (void)platform::Delete(j.path);
    j.failure = rc;
    return rc;
  }
  j.length = 0;
  if (rc = WriteRecord(j, '-', ""); rc != 0) {
    j.failure = rc;
    j.file.Remove();
    return rc;
  }
  return 0;
}

const std::string& RunJournal::Path() const { return state_->path; }

uint16_t RunJournal::Failure() const { return state_->failure; }

void RunJournal::NoteArea(const PendingMark& mark) {
  // A JAM base is named without its extensions: its directory is synced.
  const std::string& area = mark.area;
  const size_t slash = area.find_last_of('/');
  state_->areas.insert(mark.kind != 'J'             ? area
                       : slash == std::string::npos ? std::string(".")
                                                    : area.substr(0, slash + 1));
}

int64_t RunJournal::PendingBytes() const {
  const Journal& j = *state_;
  return j.batches ? j.end - j.header - static_cast<int64_t>(j.kept.size()) : 0;
}

uint16_t RunJournal::Sync() {
  Journal& j = *state_;
  if (!j.file.Held()) return 0;
  uint16_t rc = platform::CommitData(j.file.Handle());
  if (rc == 0 && !j.entry_durable) {
    rc = platform::CommitDirectory(j.directory);
    j.entry_durable = rc == 0;
  }
  return rc;
}

uint16_t RunJournal::Append(const std::string& records) {
  Journal& j = *state_;
  if (j.failure != 0) return j.failure;
  // A process that never opened a journal (a tool, a test) keeps none.
  if (j.path.empty()) return 0;
  if (!j.file.Held()) return j.failure = platform::kDosInvalidHandle;
  if (!j.batches) {
    // An idle unpack record goes: the file becomes a batch journal, behind
    // the unpack records kept for a later run when there are any.
    j.batch_start = j.kept_unpacks.empty() ? 0 : j.kept_end;
    const std::string head = std::string(j.batch_start == 0 ? "" : "\r\n") +
                             kBatchJournalMagic + "\r\n" + OwnerLine("korvane");
    if (uint16_t rc = platform::WriteAt(j.file.Handle(), j.batch_start, head.data(), head.size());
        rc != 0) {
      return j.failure = rc;
    }
    const int64_t header = j.batch_start + static_cast<int64_t>(head.size());
    if (uint16_t rc = platform::Truncate(j.file.Handle(), header); rc != 0) {
      return j.failure = rc;
    }
    j.batches = true;
    j.header = j.end = header;
    if (j.batch_start == 0) j.active = false;
  }
  uint16_t rc = platform::WriteAt(j.file.Handle(), j.end, records.data(), records.size());
  if (rc == 0) rc = Sync();
  if (rc != 0) {
    // What reached the file is cut off again, so recovery never reads a
    // record whose appends did not happen as one with a later record.
    (void)platform::Truncate(j.file.Handle(), j.end);
    return j.failure = rc;
  }
  j.end += static_cast<int64_t>(records.size());
  return 0;
}

void RunJournal::Keep(const std::string& records) { state_->kept += records; }

uint16_t RunJournal::Checkpoint() {
  Journal& j = *state_;
  if (!j.batches || !j.file.Held()) return 0;
  for (const std::string& area : j.areas) {
    if (uint16_t rc = platform::CommitFileSystem(area); rc != 0) return rc;
  }
  j.areas.clear();
  // Only the records of failed marks stay; they are synced again, since a
  // power cut must not take them while their messages are unmarked.
  uint16_t rc = platform::WriteAt(j.file.Handle(), j.header, j.kept.data(), j.kept.size());
  if (rc == 0) {
    rc = platform::Truncate(j.file.Handle(), j.header + static_cast<int64_t>(j.kept.size()));
  }
  if (rc != 0) return rc;
  if (!j.kept.empty()) (void)platform::CommitData(j.file.Handle());
  j.end = j.header + static_cast<int64_t>(j.kept.size());
  return 0;
}

void RunJournal::Close() {
  Journal& j = *state_;
  if (!j.file.Held()) return;
  if (Checkpoint() != 0 || !j.kept.empty() || !j.kept_unpacks.empty() || j.active) {
    // Left for the next run, which finishes what the records name.
    j.file.Release();
    return;
  }
  j.file.Remove();
}

void RunJournal::UnpackBegin(const std::string& packet, int64_t size, uint32_t stamp,
                             const std::string& staging, const std::string& dynamic) {
  Journal& j = *state_;
  if (j.batches) {
    // The unpack record takes the file over; routed mail's records go
    // first, with their marks made durable.
    if (Checkpoint() != 0 || !j.kept.empty()) return;
    j.batches = false;
    if (j.batch_start == 0) {
      j.length = static_cast<size_t>(j.end);  // blanks over the batch lines
    } else {
      (void)platform::Truncate(j.file.Handle(), j.batch_start);
    }
  }
  j.unpack_body = Line("packet", packet) + Line("size", std::to_string(size)) +
                  Line("stamp", std::to_string(stamp)) + Line("staging", staging) +
                  Line("dynamic", dynamic);
  WriteRecord(j, 'U', j.unpack_body);
}

void RunJournal::UnpackKeep() {
  Journal& j = *state_;
  if (!j.file.Held() || j.batches) return;
  j.kept_unpacks.push_back(j.unpack_body);
  // The line end before it ends whatever the gap holds, so that the
  // record's first line reads as one.
  const std::string record = "\r\nKVJ C\r\n" + OwnerLine("korvane") + j.unpack_body + "end\r\n";
  if (platform::WriteAt(j.file.Handle(), j.kept_end, record.data(), record.size()) == 0) {
    j.kept_end += static_cast<int64_t>(record.size());
    (void)Sync();
  }
}

void RunJournal::UnpackCommitted() { WriteState(*state_, 'C'); }

void RunJournal::Idle() { WriteState(*state_, '-'); }

std::string RunJournal::StagingPrefix(const std::string& dynamic) {
  // Each unpack of a run stages under names of its own: messages left
  // staged by one whose renames failed must not be overwritten by the next.
  std::string dir = platform::SlashPath(dynamic);
  if (!dir.empty() && dir.back() != '/') dir += "/";
  return dir + "KVSTAGE." + std::to_string(platform::ProcessId()) + "-" +
         std::to_string(++state_->staging_serial) + "-";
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

std::vector<std::string> JournalFiles(const std::string& directory) {
  std::vector<std::string> files;
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(directory + kJournalName + "*", 0, &e); rc == 0;
       rc = search.Next(&e)) {
    files.push_back(directory + e.name);
  }
  return files;
}

}  // namespace kv
