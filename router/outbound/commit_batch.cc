// The batched commit. See commit_batch.h for the order of its steps and
// why each one waits for the sync before it.
#include "router/outbound/commit_batch.h"

#include <algorithm>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/msgbase/msg_format.h"
#include "router/outbound/commit_record.h"
#include "router/outbound/packet_header.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// The name as it is on disk, for texts that show it.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

// Cuts the packet back to `size` bytes whose last two are zero again (the
// terminator), without writing, so that a full disk cannot stop it.
void CutBack(platform::FileHandle handle, int64_t size) {
  (void)platform::Truncate(handle, size - 2);
  (void)platform::Truncate(handle, size);
}

// Makes the packet the batch found missing. One found there after all is
// another writer's and keeps its mail; only an empty one (a crash before
// any byte, or another tool's) is taken over.
uint16_t CreatePacketFile(const std::string& path, platform::FileHandle* handle) {
  uint16_t rc = platform::CreateNew(path, platform::kDenyAll, handle);
  if (rc == platform::kDosFileExists && FileSizeByName(path) == 0) {
    rc = platform::Create(path, platform::kDenyAll, handle);
  }
  return rc;
}

uint16_t MarkedAttribute(uint16_t attribute, MarkAction action) {
  attribute |= msg_attr::kSent;
  if (action == MarkAction::kSentKeep) attribute &= static_cast<uint16_t>(~msg_attr::kKillSent);
  return attribute;
}

}  // namespace

PendingBatch::PendingBatch(const RunContext& context)
    : context_(context), output_(context.console) {
  constexpr int kOthers = 64;  // log, index, journal, area, flags
  const int files = platform::RaiseOpenFileLimit(static_cast<int>(2 * kMaxMessages) + kOthers);
  max_messages_ = std::clamp<size_t>(static_cast<size_t>(std::max(files - kOthers, 2) / 2), 1,
                                     kMaxMessages);
}

PendingBatch::~PendingBatch() { Flush(); }

NodeLock* PendingBatch::HeldLock(const std::string& stem) {
  auto it = locks_.find(stem);
  return it == locks_.end() ? nullptr : it->second.get();
}

void PendingBatch::KeepLock(const std::string& stem, std::unique_ptr<NodeLock> lock) {
  locks_[stem] = std::move(lock);
}

int PendingBatch::Add(const std::string& packet, const std::string& header, std::string bytes,
                      const PendingMark& mark, bool dynamic) {
  if (entries_.empty()) started_ms_ = platform::MonotonicMs();
  Entry e;
  e.packet = packet;
  bytes_ += bytes.size();
  e.bytes = std::move(bytes);
  e.mark = mark;
  e.dynamic = dynamic;
  if (!header.empty()) created_.emplace(packet, header);
  packets_.insert(packet);
  entries_.push_back(std::move(e));
  const int entry = static_cast<int>(entries_.size()) - 1;
  output_.BeginEntry(entry);
  return entry;
}

void PendingBatch::KeepLastRecords() {
  if (last_error_ == 0) context_.journal.Keep(last_records_);
}

void PendingBatch::DeferMark(MsgBase& base) {
  Entry& e = entries_.back();
  // The mark is written as SetAttribute writes it: the header from its
  // start through the attribute word, so that a write cut short leaves the
  // word as it was.
  constexpr size_t kLow = msg_format::kAttributeOffset;
  e.head.assign(kLow + 2, '\0');
  size_t got = 0;
  BufferedFile* file = base.File();
  if (!file->Seek(0) || !file->Read(e.head.data(), e.head.size(), &got) || got != e.head.size()) {
    e.head.clear();
  } else {
    const uint16_t word = MarkedAttribute(
        static_cast<uint16_t>(static_cast<uint8_t>(e.head[kLow]) |
                              static_cast<uint8_t>(e.head[kLow + 1]) << 8),
        e.mark.action);
    e.head[kLow] = static_cast<char>(word & 0xFF);
    e.head[kLow + 1] = static_cast<char>(word >> 8);
  }
  e.message_file = base.MessageFileName(base.GetMsgNumber());
  e.message = base.TakeMessageHandle();
  e.base = &base;
  e.deferred = true;
  // A header byte that did not reach the file fails the mark, as
  // UpdateHeader would have.
  e.mark_failed = e.message == platform::kNoFile || e.head.empty();
}

void PendingBatch::DeferMark(JamBase& base) {
  Entry& e = entries_.back();
  e.jam = &base;
  e.deferred = true;
  // Held to the flush, so that nobody moves the header or the index
  // record between now and the mark.
  const bool held = std::find(locked_.begin(), locked_.end(), &base) != locked_.end();
  if (!held) {
    if (!base.Lock()) {
      e.mark_failed = true;
    } else {
      locked_.push_back(&base);
    }
  }
  if (!e.mark_failed) {
    e.mark_failed = !base.PrepareMark(e.mark.action == MarkAction::kDelete,
                                      e.mark.action == MarkAction::kSentKeep,
                                      static_cast<uint32_t>(LocalToSeconds(NowPacked())),
                                      &e.jam_mark);
  }
  if (e.mark_failed) {
    e.message_file = base.FailedFile();
    e.mark_error = base.FailedCode();
  }
}

bool PendingBatch::Due() const {
  if (entries_.empty()) return false;
  return entries_.size() >= max_messages_ || bytes_ >= kMaxBytes ||
         platform::MonotonicMs() - started_ms_ >= kMaxMilliseconds;
}

uint16_t PendingBatch::CommitNow() {
  if (entries_.empty()) return 0;
  Flush();
  return last_error_;
}

std::vector<PendingBatch::Packet> PendingBatch::OpenPackets() {
  std::vector<Packet> packets;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto [it, added] = index.emplace(entries_[i].packet, packets.size());
    if (added) {
      Packet p;
      p.path = entries_[i].packet;
      auto created = created_.find(p.path);
      if (created != created_.end()) {
        p.created = true;
        p.header = created->second;
      }
      packets.push_back(p);
    }
    packets[it->second].entries.push_back(static_cast<int>(i));
  }
  for (Packet& p : packets) {
    if (p.created) continue;  // made only once the journal names it
    DosFile file;
    AssignName(&file, p.path);
    if (!ResetRetry(&file, platform::kModeReadWriteDenyAll)) {
      p.error = LastIoError();
    } else {
      p.handle = file.handle;
      if (platform::FileSize(p.handle, &p.size) != 0 || p.size < kEmptyPacketSize) {
        p.error = kTooShort;
      }
    }
    if (p.error == 0) continue;
    for (int e : p.entries) entries_[static_cast<size_t>(e)].error = p.error;
  }
  return packets;
}

std::string PendingBatch::Records(std::vector<Packet>& packets) {
  std::string records;
  for (Packet& p : packets) {
    if (p.error != 0) continue;
    char head[kPacketHeaderSize];
    size_t got = 0;
    PacketRecord record;
    record.state = kPacketWriting;
    record.created = p.created;
    record.size = p.size;
    record.path = p.path;
    if (p.created) {
      record.head_crc = BytesCrc(p.header.data(), p.header.size());
    } else if (platform::ReadAt(p.handle, 0, head, sizeof head, &got) == 0 &&
               got == sizeof head) {
      record.head_crc = BytesCrc(head, sizeof head);
    }
    const std::string packet_line = FormatPacketRecord(record);
    record.state = kPacketCommitted;
    const std::string committed_line = FormatPacketRecord(record);
    records += packet_line;
    // A message goes over the terminator; the first of a new packet after
    // its header.
    int64_t offset = p.created ? static_cast<int64_t>(p.header.size()) : p.size - 2;
    for (int i : p.entries) {
      Entry& e = entries_[static_cast<size_t>(i)];
      MessageRecord m;
      m.mark = e.mark;
      m.offset = offset;
      m.length = static_cast<int64_t>(e.bytes.size());
      m.crc = BytesCrc(e.bytes.data(), e.bytes.size());
      const std::string line = FormatMessageRecord(m);
      records += line;
      e.records = committed_line + line;
      offset += m.length;
    }
  }
  return records;
}

void PendingBatch::FailAll(uint16_t code) {
  for (Entry& e : entries_) {
    if (e.error == 0) e.error = code;
  }
}

// Makes a new packet: its header and terminator, in a file nobody else
// has (we hold its flag). 0 or the DOS error (the file is then removed).
uint16_t PendingBatch::MakePacket(Packet& p) {
  const std::string empty = p.header + std::string(2, '\0');
  uint16_t rc = CreatePacketFile(p.path, &p.handle);
  if (rc == 0) rc = platform::WriteAt(p.handle, 0, empty.data(), empty.size());
  if (rc != 0) {
    if (p.handle != platform::kNoFile) {
      (void)platform::Close(p.handle);
      (void)platform::Delete(p.path);
    }
    p.handle = platform::kNoFile;
    return rc;
  }
  p.size = static_cast<int64_t>(empty.size());
  return 0;
}

void PendingBatch::WritePacket(Packet& p) {
  if (p.error != 0) return;
  int64_t at = p.size - 3;
  std::string all(1, '\0');  // the last text's end, written again
  if (p.created) {
    // Header and messages in one write to the new file.
    uint16_t rc = CreatePacketFile(p.path, &p.handle);
    if (rc != 0) {
      p.handle = platform::kNoFile;
      for (int i : p.entries) entries_[static_cast<size_t>(i)].error = rc;
      p.error = rc;
      return;
    }
    at = 0;
    all = p.header;
  }
  for (int i : p.entries) all += entries_[static_cast<size_t>(i)].bytes;
  all.append(2, '\0');
  if (platform::WriteAt(p.handle, at, all.data(), all.size()) == 0) return;
  if (p.created) {
    (void)platform::Close(p.handle);
    p.handle = platform::kNoFile;
    (void)platform::Delete(p.path);
    if (uint16_t rc = MakePacket(p); rc != 0) {
      for (int i : p.entries) entries_[static_cast<size_t>(i)].error = rc;
      p.error = rc;
      return;
    }
  } else {
    CutBack(p.handle, p.size);
  }
  // One by one, as far as they go: a full disk may leave room for some.
  // After the first that fails, the rest stay unsent, so that every
  // message in the packet is where the journal says.
  int64_t size = p.size;
  uint16_t failed = 0;
  for (int i : p.entries) {
    Entry& e = entries_[static_cast<size_t>(i)];
    if (failed != 0) {
      e.error = failed;
      continue;
    }
    std::string one = '\0' + e.bytes + std::string(2, '\0');
    if (uint16_t rc = platform::WriteAt(p.handle, size - 3, one.data(), one.size()); rc != 0) {
      CutBack(p.handle, size);
      e.error = failed = rc;
      continue;
    }
    size += static_cast<int64_t>(e.bytes.size());
  }
}

void PendingBatch::SyncPackets(std::vector<Packet>& packets) {
  size_t written = 0;
  for (const Packet& p : packets) written += p.error == 0 ? 1 : 0;
  if (written == 0) return;
  auto fail = [this](Packet& p, uint16_t rc) {
    // Not durable, so not sent: the appends go again (a new packet goes
    // whole), and the messages stay for the next run.
    if (p.created && p.size == 0) {
      (void)platform::Delete(p.path);
    } else {
      CutBack(p.handle, p.size);
    }
    for (int i : p.entries) {
      if (entries_[static_cast<size_t>(i)].error == 0) entries_[static_cast<size_t>(i)].error = rc;
    }
  };
  if (written > kSyncEachLimit) {
    const std::string& any = std::find_if(packets.begin(), packets.end(), [](const Packet& p) {
                               return p.error == 0;
                             })->path;
    if (uint16_t rc = platform::CommitFileSystem(any); rc != 0) {
      for (Packet& p : packets) {
        if (p.error == 0) fail(p, rc);
      }
    }
    return;
  }
  for (Packet& p : packets) {
    if (p.error != 0) continue;
    if (uint16_t rc = platform::CommitData(p.handle); rc != 0) fail(p, rc);
  }
}

void PendingBatch::MakeMark(Entry& e) {
  if (e.error != 0) {
    // Left for a later run, as a message that could not be packed is.
    if (e.message != platform::kNoFile) (void)platform::SetFileStamp(e.message, NowPacked());
    if (e.dynamic) context_.run.dynamic_mail_pending = true;
  } else if (!e.mark_failed) {
    uint16_t rc = 0;
    if (e.mark.action == MarkAction::kDelete) {
      // Unlinked while still held, so that no other run finds it unclaimed.
      rc = platform::DeleteClaimed(e.message_file);
      if (rc == 0) e.base->ForgetNumber(e.mark.position);
    } else {
      rc = platform::WriteAt(e.message, 0, e.head.data(), e.head.size());
    }
    e.mark_failed = rc != 0;
    e.mark_error = rc;
  }
  if (e.message != platform::kNoFile) (void)platform::Close(e.message);
  e.message = platform::kNoFile;
}

void PendingBatch::MakeJamMark(Entry& e) {
  if (e.error != 0 || e.mark_failed) return;
  if (uint16_t rc = e.jam->ApplyMark(e.jam_mark); rc != 0) {
    e.mark_failed = true;
    e.mark_error = rc;
    e.message_file = e.jam->FailedFile();
  }
}

// A base header still to write goes with the unlock; when it cannot be
// written, the mark of the base's last message fails and its record stays.
void PendingBatch::UnlockJamBases() {
  for (JamBase* base : locked_) {
    if (base->UnlockMarks()) continue;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
      if (e->jam != base || e->error != 0) continue;
      if (e->mark_failed) break;  // said already
      e->mark_failed = true;
      e->mark_error = base->FailedCode();
      e->message_file = base->FailedFile();
      break;
    }
  }
  locked_.clear();
}

void PendingBatch::MakeMarks() {
  for (Entry& e : entries_) {
    if (e.error == 0) context_.journal.NoteArea(e.mark);
    if (e.jam != nullptr) {
      MakeJamMark(e);
    } else if (e.deferred) {
      MakeMark(e);
    }
  }
  UnlockJamBases();
  for (const Entry& e : entries_) {
    if (e.error == 0 && e.mark_failed) context_.journal.Keep(e.records);
  }
}

void PendingBatch::ReportFailure(const Entry& e) {
  if (e.error == context_.journal.Failure() && context_.journal.Failure() != 0) {
    if (journal_reported_) return;
    journal_reported_ = true;
    ReportWriteFailure(context_.run, context_.journal.Path(), e.error);
    ReportWriteFailureText(context_.run, "No mail is moved while the run journal cannot be written",
                           false);
    return;
  }
  std::string text = "Can't pack msg to " + NameOnDisk(e.packet);
  if (e.error != kTooShort) text += ": " + platform::ErrorText(e.error);
  ReportWriteFailureText(context_.run, text, false);
}

void PendingBatch::ReleaseOutput() {
  HeldOutput::Outcome outcome;
  outcome.failed = [this](int i) { return entries_[static_cast<size_t>(i)].error != 0; };
  outcome.report_failure = [this](int i) { ReportFailure(entries_[static_cast<size_t>(i)]); };
  outcome.mark_failed = [this](int i) {
    const Entry& e = entries_[static_cast<size_t>(i)];
    return e.deferred && e.mark_failed;
  };
  outcome.report_mark = [this](int i) {
    const Entry& e = entries_[static_cast<size_t>(i)];
    ReportWriteFailure(context_.run, e.message_file,
                       e.mark_error != 0 ? e.mark_error : platform::kDosGeneralFailure);
  };
  output_.Release(outcome);
}

void PendingBatch::Flush() {
  if (entries_.empty()) {
    locks_.clear();
    UnlockJamBases();
    return;
  }
  output_.EndEntry();
  // Only here are all earlier marks made, the caller's included.
  if (context_.journal.PendingBytes() >= kCheckpointBytes) (void)context_.journal.Checkpoint();
  std::vector<Packet> packets = OpenPackets();
  const std::string records = Records(packets);
  if (!records.empty()) {
    if (uint16_t rc = context_.journal.Append(records); rc != 0) FailAll(rc);
  }
  if (context_.journal.Failure() == 0) {
    for (Packet& p : packets) WritePacket(p);
    SyncPackets(packets);
  }
  for (Packet& p : packets) {
    if (p.handle != platform::kNoFile) (void)platform::Close(p.handle);
  }
  locks_.clear();
  MakeMarks();
  last_error_ = entries_.back().error;
  last_records_ = entries_.back().records;
  ReleaseOutput();
  entries_.clear();
  created_.clear();
  packets_.clear();
  bytes_ = 0;
}

}  // namespace kv
