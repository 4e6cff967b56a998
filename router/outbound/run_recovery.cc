// Recovery of killed runs. Each dead journal is taken over under its own
// owner lock, so two starting runs never recover the same one.
#include "router/outbound/run_recovery.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/commit_record.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/outbound_roots.h"
#include "router/outbound/packet_check.h"
#include "router/outbound/unpack.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

void Report(const RunContext& context, const std::string& text) {
  context.console.Line(text);
  LogLine(kMarkNotable, text);
}

std::string ReadAll(platform::FileHandle handle) {
  std::string content;
  char buffer[4096];
  size_t got = 0;
  if (platform::Seek(handle, 0, 0, nullptr) != 0) return content;
  while (platform::Read(handle, buffer, sizeof buffer, &got) == 0 && got > 0) {
    content.append(buffer, got);
  }
  return content;
}

// Reads the packet from `offset` to its end (a message and its terminator,
// so never large).
std::string Tail(const std::string& packet, int64_t offset, int64_t size) {
  std::string bytes(static_cast<size_t>(size - offset), '\0');
  size_t got = 0;
  if (ReadBlockAt(packet, bytes.data(), bytes.size(), offset, &got) != 0) return "";
  bytes.resize(got);
  return bytes;
}

std::unique_ptr<MessageBase> OpenArea(const RunContext& context, const PendingMark& mark) {
  if (mark.kind == 'J') {
    auto jam = std::make_unique<JamBase>();
    jam->SetPath(mark.area);
    if (jam->OpenArea() != 0) return nullptr;
    return jam;
  }
  auto msg = std::make_unique<MsgBase>();
  const Settings& s = context.settings;
  msg->SetDefaultZone(s.addresses.empty() ? 0 : s.addresses.front().zone);
  msg->SetPath(mark.area);
  if (msg->OpenArea() != 0) return nullptr;
  return msg;
}

// Gives the message the mark the killed run was about to give it; says so
// only when the mark was not there yet.
void CompleteMark(const RunContext& context, const PendingMark& mark, const std::string& packet) {
  std::unique_ptr<MessageBase> base = OpenArea(context, mark);
  const std::string where = "#" + NumText(mark.position) + " of " + mark.area;
  if (base == nullptr) {
    Report(context, "Can't finish the mark of message " + where + ": the area cannot be opened");
    return;
  }
  base->SetMsgNumber(mark.position);
  base->OpenMessage();
  auto* msg = dynamic_cast<MsgBase*>(base.get());
  const bool found = msg == nullptr ? base->MessageFound() && !base->IsDeleted()
                                    : msg->LastMessageError() == 0;
  if (!found || MessageIdentity(base->GetFrom(), base->GetTo(), base->GetSubject(),
                                base->GetDate(), base->GetTime()) != mark.identity) {
    (void)base->CloseArea();
    return;  // already deleted, or another message took its number
  }
  if (mark.action == MarkAction::kDelete) {
    base->DeleteMessage();
    Report(context, "Message " + where + ", packed into " + packet + " by an earlier run, deleted");
  } else if (base->IsSent() && !(mark.action == MarkAction::kSentKeep && base->IsKillSent())) {
    // Marked already; only its record was left.
  } else {
    if (mark.action == MarkAction::kSentKeep) {
      base->SetKillSent(false);
      base->UpdateHeader();
    }
    if (auto* jam = dynamic_cast<JamBase*>(base.get())) {
      jam->SetDateProcessed(static_cast<uint32_t>(LocalToSeconds(NowPacked())));
    }
    base->SetSent(true);
    base->UpdateHeader();
    Report(context,
           "Message " + where + ", packed into " + packet + " by an earlier run, marked sent");
  }
  (void)base->CloseArea();
}

// True when the message is still in its area without its mark: the run
// that wrote lines for it was cut off before the mark.
bool StillUnmarked(const RunContext& context, const PendingMark& mark) {
  std::unique_ptr<MessageBase> base = OpenArea(context, mark);
  if (base == nullptr) return false;
  base->SetMsgNumber(mark.position);
  base->OpenMessage();
  auto* msg = dynamic_cast<MsgBase*>(base.get());
  const bool found = msg == nullptr ? base->MessageFound() && !base->IsDeleted()
                                    : msg->LastMessageError() == 0;
  const bool unmarked = found && !base->IsSent() &&
                        MessageIdentity(base->GetFrom(), base->GetTo(), base->GetSubject(),
                                        base->GetDate(), base->GetTime()) == mark.identity;
  (void)base->CloseArea();
  return unmarked;
}

// A flow or request line of a message left unmarked is taken out again
// when it is still the file's last line, so the next run writes it once.
void RecoverLine(const RunContext& context, const LineRecord& l) {
  const int64_t size = FileSizeByName(l.path);
  // The append may have ended an unended last line first.
  if (size != l.size + l.length && size != l.size + l.length + 2) return;
  std::string tail(static_cast<size_t>(l.length), '\0');
  size_t got = 0;
  if (ReadBlockAt(l.path, tail.data(), tail.size(), size - l.length, &got) != 0 ||
      got != tail.size() || BytesCrc(tail.data(), tail.size()) != l.crc) {
    return;
  }
  if (!StillUnmarked(context, l.mark)) return;
  DosFile file;
  AssignName(&file, l.path);
  if (!ResetRetry(&file, platform::kModeReadWriteDenyWrite)) return;
  const bool cut = platform::Truncate(file.handle, l.size) == 0;
  CloseFile(&file);
  if (cut) {
    Report(context, "Took a line out of " + l.path + ": a cut-off run wrote it for message #" +
                        NumText(l.mark.position) + " of " + l.mark.area +
                        ", which is still unsent");
  }
}

void RecoverRoute(const RunContext& context, const JournalRecord& r) {
  if (SettlePacket(context, r)) CompleteMark(context, r.mark, r.packet);
}

uint32_t HeadCrc(const std::string& packet) {
  char head[kPacketHeaderSize];
  size_t got = 0;
  if (ReadBlockAt(packet, head, sizeof head, 0, &got) != 0 || got != sizeof head) return 0;
  return BytesCrc(head, sizeof head);
}

// True when the packet holds exactly the bytes the record names.
bool WholeInPacket(const std::string& packet, int64_t size, const MessageRecord& m) {
  if (size < m.offset + m.length) return false;
  std::string bytes(static_cast<size_t>(m.length), '\0');
  size_t got = 0;
  if (ReadBlockAt(packet, bytes.data(), bytes.size(), m.offset, &got) != 0 ||
      got != bytes.size()) {
    return false;
  }
  return BytesCrc(bytes.data(), bytes.size()) == m.crc;
}

// One packet of a cut-off batch: the messages whole in it get their marks;
// from the first that is not, the packet is cut back to its whole
// messages (those after it are unmarked: marks wait for the sync). A
// packet the batch began whose header did not survive is removed.
void RecoverPacketGroup(const RunContext& context, const PacketGroup& g) {
  const PacketRecord& p = g.packet;
  const bool writing = p.state == kPacketWriting;
  const int64_t size = FileSizeByName(p.path);
  if (size < 0) {
    // Sent since: its messages went with it when its appends were durable.
    if (!writing) {
      for (const MessageRecord& m : g.messages) CompleteMark(context, m.mark, p.path);
    }
    return;
  }
  const bool same = size >= kEmptyPacketSize && HeadCrc(p.path) == p.head_crc;
  if (!same) {
    if (writing && p.created && DeleteFile(p.path) == 0) {
      Report(context, "Removed packet " + p.path + ": a cut-off run left it without its header");
    }
    return;  // else another packet has the name now
  }
  int64_t end = p.size;
  for (const MessageRecord& m : g.messages) {
    if (WholeInPacket(p.path, size, m)) {
      CompleteMark(context, m.mark, p.path);
      end = m.offset + m.length + 2;
      continue;
    }
    if (writing && size >= m.offset) {
      end = m.offset + 2;
      if (size != end && CutPacketBack(p.path, end)) {
        Report(context, "Packet " + p.path + " cut back to " + NumText(static_cast<int32_t>(end)) +
                            " bytes: a cut-off run left part of a message in it");
      }
    }
    return;
  }
  // Every message whole; the terminator may still be missing.
  if (writing && size < end) (void)CutPacketBack(p.path, end);
}

// The names of the files in `dir` that match `pattern`, gathered before any
// of them is removed so that removing does not disturb the search.
std::vector<std::string> NamesMatching(const std::string& dir, const char* pattern) {
  std::vector<std::string> names;
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(dir + pattern, 0, &e); rc == 0; rc = search.Next(&e)) {
    names.push_back(e.name);
  }
  return names;
}

// Busy flags (and their temporary files) of ours whose process is gone, in
// one directory of the outbound.
void SweepDirectory(const RunContext& context, const std::string& dir) {
  for (const char* pattern : {"*.bsy", "*.$$$"}) {
    for (const std::string& name : NamesMatching(dir, pattern)) {
      int32_t pid = 0;
      if (!RemoveIfDead(dir + name, &pid)) continue;
      Report(context, "Removed stale busy flag " + dir + name +
                          (pid != 0 ? " of process " + NumText(pid) + ", which is gone"
                                    : " left by a crash"));
    }
  }
}

// After a killed run the nodes it held stay locked for the mailer until
// their flags go; a flag of ours is removed when met, but a node nobody
// writes to again would keep it. Only a run that recovered a journal walks
// the outbound for them.
void SweepDeadFlags(const RunContext& context) {
  for (const OutboundRoot& root : ListOutboundRoots(ConfiguredLayout(context.settings))) {
    SweepDirectory(context, root.path);
    platform::DirSearch search;
    platform::DirEntry e;
    std::vector<std::string> points;
    for (uint16_t rc = search.First(root.path + "*.pnt", platform::kAttrDirectory, &e); rc == 0;
         rc = search.Next(&e)) {
      if ((e.attributes & platform::kAttrDirectory) != 0) points.push_back(e.name);
    }
    for (const std::string& point : points) SweepDirectory(context, root.path + point + "/");
  }
}

// Temporary and staged message files of dead runs in the dynamic base
// ("KVTEMP.<pid>-n", "KVSTAGE.<pid>-<unpack>-n"); their journals are recovered, so
// what is left of them belongs to nothing.
void SweepDynamicBase(const RunContext& context) {
  std::string dir = platform::SlashPath(context.settings.dynamic_path);
  if (!dir.empty() && dir.back() != '/') dir += "/";
  for (const char* pattern : {"KVTEMP.*", "KVSTAGE.*"}) {
    for (const std::string& name : NamesMatching(dir, pattern)) {
      const int32_t pid = std::atoi(name.c_str() + name.find('.') + 1);
      if (pid <= 0 || platform::ProcessExists(pid)) continue;
      // A journal kept for them: they still wait for their names.
      if (FileExists(context.run.StateDirectory() + "KORJOURN." + std::to_string(pid))) continue;
      if (DeleteFile(dir + name) == 0)
        Report(context, "Removed " + dir + name + " left by a killed run");
    }
  }
}

bool RecoverJournal(const RunContext& context, const std::string& path) {
  OwnedFile journal;
  if (journal.Adopt(path) != 0) return false;  // its run is alive, or another recovers it
  const std::string content = ReadAll(journal.Handle());
  int32_t pid = 0;
  std::vector<PacketGroup> groups;
  std::vector<LineRecord> lines;
  const bool batches = ParseBatchJournal(content, &pid, &groups, &lines);
  if (batches && pid == platform::ProcessId()) return false;  // our own
  const std::vector<JournalRecord> records = ParseJournalRecords(content);
  for (const JournalRecord& r : records) {
    if (r.pid == platform::ProcessId()) return false;  // our own
  }
  // Packets first: a message whole in its packet gets its mark, and then
  // keeps its lines. The last line of a file goes first.
  for (const PacketGroup& g : groups) RecoverPacketGroup(context, g);
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) RecoverLine(context, *l);
  bool finished = true;
  for (const JournalRecord& r : records) {
    if (r.state == 'R' || r.state == 'A') RecoverRoute(context, r);
    if (r.state == 'U' || r.state == 'C') {
      finished =
          RecoverUnpack(context, r.packet, r.old_size, r.stamp, r.staging, r.dynamic) && finished;
    }
  }
  context.run.scan_dynamic_mail = true;
  // Staged messages that could not get their names keep the journal, and
  // a later run finishes them; its batch records are done and go.
  if (finished) {
    journal.Remove();
  } else {
    if (batches) {
      const size_t at = content.compare(0, 5, kBatchJournalMagic) == 0
                            ? 0
                            : content.find(std::string("\n") + kBatchJournalMagic) + 1;
      const std::string blanks(content.size() - at, ' ');
      (void)platform::WriteAt(journal.Handle(), static_cast<int64_t>(at), blanks.data(),
                              blanks.size());
    }
    context.run.RaiseExitLevel(kExitWriteError);
    journal.Release();
  }
  return true;
}

}  // namespace

bool SettlePacket(const RunContext& context, const JournalRecord& r) {
  const int64_t size = FileSizeByName(r.packet);
  // An appended message whose packet is gone went with it; one whose
  // packet is there is read, since a power cut may have lost the append.
  if (r.state == 'A' && size < 0) return true;
  const int64_t start = r.old_size - 2;
  if (size < r.old_size || start < 0) return false;  // sent or set aside meanwhile
  const std::string tail = Tail(r.packet, start, size);
  const size_t compared = std::min(tail.size(), r.head.size());
  if (tail.compare(0, compared, r.head, 0, compared) != 0) return false;  // not ours
  const size_t text_end = tail.size() < r.head.size() ? std::string::npos
                                                      : tail.find('\0', r.head.size());
  if (text_end == std::string::npos) {
    CutPacketBack(r.packet, r.old_size);
    Report(context, "Packet " + r.packet + " cut back to " +
                        NumText(static_cast<int32_t>(r.old_size)) +
                        " bytes: a killed run left part of a message in it");
    return false;
  }
  // The text is whole; the terminator may still be missing.
  const size_t whole = text_end + 3;
  if (tail.size() < whole) {
    const char zeros[2] = {0, 0};
    WriteBlockAt(r.packet, zeros, whole - tail.size(), start + static_cast<int64_t>(tail.size()));
  }
  return true;
}

uint16_t RecoverInterruptedRuns(const RunContext& context) {
  bool recovered = false;
  for (const std::string& path : JournalFiles(context.run.StateDirectory()))
    recovered = RecoverJournal(context, path) || recovered;
  if (recovered) {
    SweepDeadFlags(context);
    SweepDynamicBase(context);
  }
  return context.journal.Open(context.run.StateDirectory());
}

}  // namespace kv
