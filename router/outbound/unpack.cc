// Packet unpacking. The packet is read through one buffered window and
// each text is streamed into its message piece by piece, never held whole.
// Every string and every text must be followed by more bytes (at least the
// packet terminator); a packet that ends inside a message is damaged.
#include "router/outbound/unpack.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/msg_format.h"
#include "router/outbound/packet_check.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/run_journal.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

constexpr size_t kPacketBuffer = 8192;
constexpr size_t kDateField = 20;
constexpr size_t kTextPiece = 254;

struct PackedHeader {
  uint16_t orig_node, dest_node, orig_net, dest_net, attribute, cost;
  uint8_t date[kDateField];
};

bool ReadExactly(BufferedFile* file, void* buffer, size_t count) {
  size_t got = 0;
  return file->Read(buffer, count, &got) && got == count;
}

bool ReadWord(BufferedFile* file, uint16_t* value) {
  uint8_t b[2];
  if (!ReadExactly(file, b, 2)) return false;
  *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ReadHeader(BufferedFile* file, PackedHeader* h) {
  return ReadWord(file, &h->orig_node) && ReadWord(file, &h->dest_node) &&
         ReadWord(file, &h->orig_net) && ReadWord(file, &h->dest_net) &&
         ReadWord(file, &h->attribute) && ReadWord(file, &h->cost) &&
         ReadExactly(file, h->date, kDateField);
}

// A zero-terminated field of at most `maximum` bytes; a field without a
// zero byte within its limit is taken whole. ReadZField leaves such a
// field's text empty, so its bytes are read again here.
bool ReadField(BufferedFile* file, size_t maximum, std::string* text, bool* terminated) {
  const int64_t start = file->Position();
  bool at_end = false;
  if (!ReadZField(file, maximum, text, terminated, &at_end)) return false;
  if (*terminated) return true;
  size_t count = static_cast<size_t>(file->Position() - start);
  size_t got = 0;
  text->resize(count);
  return file->Seek(start) && file->Read(text->data(), count, &got) && got == count;
}

// A string of the packed header, which must not end the file.
bool ReadString(BufferedFile* file, size_t maximum, std::string* text) {
  bool terminated = false;
  return ReadField(file, maximum, text, &terminated) && file->Position() < file->Size();
}

// A packed string into its header field, zero-padded. Written byte by byte
// because a packed name may fill its field without a terminating zero.
void WriteField(MsgBase* base, int32_t offset, size_t size, const std::string& text) {
  for (size_t i = 0; i < size; ++i) {
    base->WriteHeaderByte(offset + i, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
}

void WriteHeader(MsgBase* base, const PackedHeader& h, const std::string& to,
                 const std::string& from, const std::string& subject) {
  WriteField(base, msg_format::kFromOffset, msg_format::kFromSize, from);
  WriteField(base, msg_format::kToOffset, msg_format::kToSize, to);
  WriteField(base, msg_format::kSubjectOffset, msg_format::kSubjectSize, subject);
  static_assert(kDateField == msg_format::kDateSize);
  for (size_t i = 0; i < kDateField; ++i) {
    base->WriteHeaderByte(msg_format::kDateOffset + static_cast<int32_t>(i), h.date[i]);
  }
  base->WriteHeaderWord(msg_format::kDestNodeOffset, h.dest_node);
  base->WriteHeaderWord(msg_format::kOrigNodeOffset, h.orig_node);
  base->WriteHeaderWord(msg_format::kOrigNetOffset, h.orig_net);
  base->WriteHeaderWord(msg_format::kDestNetOffset, h.dest_net);
  base->WriteHeaderWord(msg_format::kAttributeOffset, h.attribute | kUnpackedAttributes);
}

// Copies the text up to its zero byte into the message being written.
bool CopyText(BufferedFile* file, MsgBase* base) {
  for (;;) {
    std::string piece;
    bool terminated = false;
    if (!ReadField(file, kTextPiece, &piece, &terminated)) return false;
    base->WriteText(piece);
    if (file->Position() >= file->Size()) return false;
    if (terminated) return true;
  }
}

// Where staging failed in the base rather than in the packet: the file and
// the DOS code, for the report.
struct StageFailure {
  std::string file;
  uint16_t code = 0;
};

// One message from the packet into the base, staged under `name`. *done is
// set at the packet's terminator.
bool UnpackMessage(BufferedFile* file, const FidoAddress& node, MsgBase* base,
                   const std::string& name, bool* done, StageFailure* failure) {
  uint16_t type = 0;
  if (!ReadWord(file, &type)) return false;
  if (type == 0) {
    *done = true;
    return true;
  }
  if (type != 2) return false;
  PackedHeader header;
  std::string to, from, subject;
  if (!ReadHeader(file, &header) || !ReadString(file, 36, &to) || !ReadString(file, 36, &from) ||
      !ReadString(file, 72, &subject)) {
    return false;
  }
  base->CreateMessageAt(name);
  if (base->LastMessageError() != 0) {
    *failure = {name, base->FailedCode() != 0 ? base->FailedCode() : platform::kDosGeneralFailure};
    return false;
  }
  WriteHeader(base, header, to, from, subject);
  base->WriteText(UnpackedFromLine(node) + "\r");
  if (!CopyText(file, base)) return false;  // the unsaved message is dropped
  const uint16_t saved = base->SaveStaged();
  if (saved != 0) *failure = {name, saved};
  return saved == 0;
}

// Stages the messages of the packet up to offset `end` (the terminator's,
// or where a damaged packet's damage begins; -1 is the packet's end);
// *count tells how many were staged.
bool StageAll(const std::string& packet, const FidoAddress& node, MsgBase* base,
              const std::string& staging, int64_t end, int* count, StageFailure* failure) {
  std::unique_ptr<BufferedFile> file = BufferedFile::Make(kPacketBuffer);
  if (file == nullptr || !FileExists(packet)) return false;
  if (!file->OpenExisting(packet, platform::kAccessRead | platform::kDenyAll)) return false;
  bool ok = file->Size() >= kEmptyPacketSize && file->Seek(kPacketHeaderSize);
  for (bool done = false; ok && !done;) {
    if (end >= 0 && file->Position() >= end) break;
    ok =
        UnpackMessage(file.get(), node, base, staging + std::to_string(*count + 1), &done, failure);
    if (ok && !done) ++*count;
  }
  file->Close();
  return ok;
}

// The staged files of `staging`, in the order they were written.
std::vector<std::string> StagedFiles(const std::string& staging) {
  std::vector<std::pair<long, std::string>> found;
  const size_t slash = staging.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : staging.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? staging : staging.substr(slash + 1);
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(staging + "*", 0, &e); rc == 0; rc = search.Next(&e)) {
    if (e.name.size() <= prefix.size() || !SameText(e.name.substr(0, prefix.size()), prefix)) {
      continue;
    }
    found.emplace_back(std::atol(e.name.c_str() + prefix.size()), dir + e.name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> files;
  for (auto& f : found) files.push_back(f.second);
  return files;
}

void DeleteStaged(const std::string& staging) {
  for (const std::string& f : StagedFiles(staging)) DeleteFile(f);
}

// Gives the staged messages their numbers in the base, in order, and makes
// the new names durable before the caller forgets the record. A message
// whose rename fails keeps its staged name and is reported; answers false
// then, and the record must stay for a later run.
bool AdoptStaged(const RunContext& context, const std::string& staging, MsgBase* base) {
  bool ok = true;
  for (const std::string& f : StagedFiles(staging)) {
    const uint16_t rc = base->AdoptFile(f);
    if (rc != 0) ReportWriteFailure(context.run, f, rc);
    ok = rc == 0 && ok;
  }
  const uint16_t durable = platform::CommitDirectory(base->Path());
  if (durable != 0) ReportWriteFailure(context.run, base->Path(), durable);
  return ok && durable == 0;
}

void Report(const RunContext& context, const std::string& text) {
  context.console.Print(text + "\a\n\n");
  LogLine(kMarkError, text);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Makes the staged messages and the record that announces them durable
// before their packet goes: a power cut must not leave the packet gone and
// its messages empty, or the record lost and the messages deleted.
uint16_t MakeStagedDurable(const RunContext& context, MsgBase* base) {
  uint16_t rc = context.journal.Sync();
  if (rc == 0) rc = platform::CommitFileSystem(base->Path());
  return rc;
}

// Stages the messages of `packet` up to `end` and makes them durable; on a
// failure removes what was staged, reports it and answers false.
bool StageDurably(const RunContext& context, const std::string& packet, const FidoAddress& node,
                  MsgBase* base, const std::string& staging, int64_t end, int* count) {
  StageFailure failure;
  bool ok = StageAll(packet, node, base, staging, end, count, &failure);
  if (ok) {
    failure = {base->Path(), MakeStagedDurable(context, base)};
    ok = failure.code == 0;
  }
  if (ok) return true;
  DeleteStaged(staging);
  context.journal.Idle();
  Report(context, "Error in " + packet);
  if (failure.code != 0) ReportWriteFailure(context.run, failure.file, failure.code);
  return false;
}

// The staged messages get their numbers; the record stays for a later run
// when some could not.
void FinishUnpack(const RunContext& context, const std::string& staging, MsgBase* base) {
  context.journal.UnpackCommitted();
  const bool adopted = AdoptStaged(context, staging, base);
  if (!adopted) {
    context.journal.UnpackKeep();
    Report(context, "Error in dynamic message base");
  }
  context.journal.Idle();
}

// A damaged packet: the messages that read whole before the damage are
// salvaged as an unpack would take them, and the packet is set aside with
// every byte, which commits them.
void SalvageDamaged(const RunContext& context, const std::string& packet, const FidoAddress& node,
                    MsgBase* base) {
  int64_t damage_at = -1;
  platform::DirEntry entry;
  if (CheckPacket(packet, nullptr, &damage_at) != PacketState::kDamaged ||
      platform::GetEntry(packet, &entry) != 0) {
    Report(context, "Error in " + packet);
    return;
  }
  const std::string staging = context.journal.StagingPrefix(base->Path());
  int count = 0;
  if (damage_at > static_cast<int64_t>(kPacketHeaderSize)) {
    context.journal.UnpackBegin(packet, entry.size, entry.stamp, staging, base->Path());
    if (!StageDurably(context, packet, node, base, staging, damage_at, &count)) return;
  }
  const std::string aside = SetAsideDamagedPacket(context.console, packet);
  if (aside.empty()) {
    DeleteStaged(staging);
    context.journal.Idle();
    context.run.RaiseExitLevel(kExitWriteError);
    return;
  }
  (void)platform::CommitDirectory(DirectoryOf(aside));
  if (count > 0) FinishUnpack(context, staging, base);
  const int64_t kept_from = damage_at < 0 ? 0 : damage_at;
  const std::string text = NumText(count) + (count == 1 ? " message" : " messages") +
                           " salvaged from " + packet + "; " + aside +
                           " keeps it whole, its damaged part " +
                           NumText(static_cast<int32_t>(entry.size - kept_from)) +
                           " bytes from offset " + NumText(static_cast<int32_t>(kept_from));
  context.console.Line(text + kBell);
  LogLine(kMarkError, text);
  context.run.RaiseExitLevel(kExitWriteError);
}

}  // namespace

bool RecoverUnpack(const RunContext& context, const std::string& packet, int64_t size,
                   uint32_t stamp, const std::string& staging, const std::string& dynamic) {
  // The record is durable before the packet goes, and the staged messages
  // are: the packet's presence alone tells whether the unpack committed.
  platform::DirEntry e;
  const bool untouched = platform::GetEntry(packet, &e) == 0 && e.size == size && e.stamp == stamp;
  if (untouched) {
    DeleteStaged(staging);
    const std::string text = "Unpacking of " + packet + " by a killed run undone";
    context.console.Print(text + "\n");
    LogLine(kMarkNotable, text);
    return true;
  }
  MsgBase base;
  base.SetDefaultZone(context.settings.addresses.empty() ? 0
                                                         : context.settings.addresses.front().zone);
  base.SetPath(dynamic);
  (void)base.OpenArea();
  const bool adopted = AdoptStaged(context, staging, &base);
  const std::string text = "Unpacking of " + packet + " by a killed run " +
                           (adopted ? "completed" : "not completed: it stays for a later run");
  context.console.Print(text + "\n");
  LogLine(kMarkNotable, text);
  return adopted;
}

std::string UnpackedFromLine(const FidoAddress& node) {
  return "\x01KVN\xF9Unpacked from " + FormatAddress(node);
}

bool UnpackPacket(const RunContext& context, const std::string& packet, const FidoAddress& node,
                  MsgBase* base) {
  context.console.Print("Unpacking " + packet + "\n");
  LogLine(kMarkMessage, "Unpacking " + packet);
  const PacketState state = CheckPacket(packet);
  if (state == PacketState::kDamaged) {
    SalvageDamaged(context, packet, node, base);
    return false;
  }
  platform::DirEntry entry;
  if (state != PacketState::kWhole || platform::GetEntry(packet, &entry) != 0) {
    Report(context, "Error in " + packet);
    return false;
  }
  // The messages are staged under names the scan does not see and made
  // durable with their record; deleting the packet commits them, and only
  // then (the deletion durable) do they get their numbers. A kill or a
  // power cut in between is finished or undone by the next run
  // (run_journal.h).
  const std::string staging = context.journal.StagingPrefix(base->Path());
  context.journal.UnpackBegin(packet, entry.size, entry.stamp, staging, base->Path());
  int count = 0;
  if (!StageDurably(context, packet, node, base, staging, -1, &count)) return false;
  if (DeleteFile(packet) != 0) {
    DeleteStaged(staging);
    context.journal.Idle();
    Report(context, "Can't delete " + packet);
    return false;
  }
  (void)platform::CommitDirectory(DirectoryOf(packet));
  FinishUnpack(context, staging, base);
  return true;
}

bool SalvageDamagedPacket(const RunContext& context, const std::string& packet,
                          const FidoAddress& node) {
  MsgBase base;
  const Settings& settings = context.settings;
  base.SetDefaultZone(settings.addresses.empty() ? 0 : settings.addresses.front().zone);
  base.SetAreaKind(kAreaNetmail);
  base.SetPath(settings.dynamic_path);
  if (base.OpenArea() != 0) {
    // Without the dynamic base nothing can be salvaged; every byte is kept.
    const bool aside = !SetAsideDamagedPacket(context.console, packet).empty();
    context.run.RaiseExitLevel(kExitWriteError);
    return aside;
  }
  SalvageDamaged(context, packet, node, &base);
  (void)base.CloseArea();
  // Scanned again in this run, or by the next one when the dynamic base
  // was the area being scanned.
  context.run.dynamic_rescan = true;
  context.run.dynamic_mail_pending = true;
  return !FileExists(packet);
}

}  // namespace kv
