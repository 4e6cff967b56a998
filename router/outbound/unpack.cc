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
#include "router/config/settings.h"
#include "router/msgbase/msg_format.h"
#include "router/outbound/packet_check.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/run_journal.h"
#include "router/runtime/console.h"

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

// One message from the packet into the base, staged under `name`. *done is
// set at the packet's terminator.
bool UnpackMessage(BufferedFile* file, const FidoAddress& node, MsgBase* base,
                   const std::string& name, bool* done) {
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
  if (base->LastMessageError() != 0) return false;
  WriteHeader(base, header, to, from, subject);
  base->WriteText(UnpackedFromLine(node) + "\r");
  if (!CopyText(file, base)) return false;  // the unsaved message is dropped
  return base->SaveStaged() == 0;
}

// Stages every message of the packet; *count tells how many were staged.
bool StageAll(const std::string& packet, const FidoAddress& node, MsgBase* base,
              const std::string& staging, int* count) {
  std::unique_ptr<BufferedFile> file = BufferedFile::Make(kPacketBuffer);
  if (file == nullptr || !FileExists(packet)) return false;
  if (!file->OpenExisting(packet, platform::kAccessRead | platform::kDenyAll)) return false;
  bool ok = file->Size() >= kEmptyPacketSize && file->Seek(kPacketHeaderSize);
  for (bool done = false; ok && !done;) {
    ok = UnpackMessage(file.get(), node, base, staging + std::to_string(*count + 1), &done);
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

// Gives the staged messages their numbers in the base, in order.
bool AdoptStaged(const std::string& staging, MsgBase* base) {
  bool ok = true;
  for (const std::string& f : StagedFiles(staging)) ok = base->AdoptFile(f) == 0 && ok;
  return ok;
}

void Report(const std::string& text) {
  ConsolePrint(text + "\a\n\n");
  LogLine(kMarkError, text);
}

}  // namespace

void RecoverUnpack(bool committed, const std::string& packet, int64_t size, uint32_t stamp,
                   const std::string& staging, const std::string& dynamic) {
  platform::DirEntry e;
  const bool untouched = !committed && platform::GetEntry(packet, &e) == 0 && e.size == size &&
                         e.stamp == stamp;
  if (untouched) {
    DeleteStaged(staging);
    const std::string text = "Unpacking of " + packet + " by a killed run undone";
    ConsolePrint(text + "\n");
    LogLine(kMarkNotable, text);
    return;
  }
  MsgBase base;
  base.SetDefaultZone(GetSettings().addresses.empty() ? 0 : GetSettings().addresses.front().zone);
  base.SetPath(dynamic);
  (void)base.OpenArea();
  AdoptStaged(staging, &base);
  const std::string text = "Unpacking of " + packet + " by a killed run completed";
  ConsolePrint(text + "\n");
  LogLine(kMarkNotable, text);
}

std::string UnpackedFromLine(const FidoAddress& node) {
  return "\x01KVN\xF9Unpacked from " + FormatAddress(node);
}

bool UnpackPacket(const std::string& packet, const FidoAddress& node, MsgBase* base) {
  ConsolePrint("Unpacking " + packet + "\n");
  LogLine(kMarkMessage, "Unpacking " + packet);
  const PacketState state = CheckPacket(packet);
  if (state == PacketState::kDamaged) {
    SetAsideDamagedPacket(packet);
    return false;
  }
  platform::DirEntry entry;
  if (state != PacketState::kWhole || platform::GetEntry(packet, &entry) != 0) {
    Report("Error in " + packet);
    return false;
  }
  // The messages are staged under names the scan does not see; deleting
  // the packet commits them, and only then do they get their numbers. A
  // kill in between is finished or undone by the next run (run_journal.h).
  const std::string staging = StagingPrefix(base->Path());
  JournalUnpackBegin(packet, entry.size, entry.stamp, staging, base->Path());
  int count = 0;
  if (!StageAll(packet, node, base, staging, &count)) {
    DeleteStaged(staging);
    JournalIdle();
    Report("Error in " + packet);
    return false;
  }
  if (DeleteFile(packet) != 0) {
    DeleteStaged(staging);
    JournalIdle();
    Report("Can't delete " + packet);
    return false;
  }
  JournalUnpackCommitted();
  const bool adopted = AdoptStaged(staging, base);
  JournalIdle();
  if (!adopted) Report("Error in dynamic message base");
  return true;
}

}  // namespace kv
