// The packet check reads through one buffered window and holds no message.
// Its rules are the unpacker's: every string of at most its length and
// every text must be followed by more bytes; a string without its zero
// within the limit is taken whole.
#include "router/outbound/packet_check.h"

#include <memory>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/packet_header.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

constexpr size_t kCheckBuffer = 16384;
constexpr size_t kFixedHeader = 12 + 20;  // six words after the type, the date

// Skips a zero-terminated field of at most `maximum` bytes (a field without
// its zero in the limit is taken whole); false at the end of the file.
bool SkipField(BufferedFile* file, size_t maximum, int64_t size) {
  std::string text;
  bool terminated = false;
  bool at_end = false;
  return ReadZField(file, maximum, &text, &terminated, &at_end) && file->Position() < size;
}

bool SkipText(BufferedFile* file, int64_t size) {
  for (;;) {
    std::string piece;
    bool terminated = false;
    bool at_end = false;
    if (!ReadZField(file, 254, &piece, &terminated, &at_end)) return false;
    if (file->Position() >= size) return false;
    if (terminated) return true;
  }
}

// *torn_at becomes the offset where the last message begins when the
// packet ends inside it (or right after a whole message, without its
// terminator). *damage_at becomes the offset where the damage begins,
// behind the last message that reads whole (-1 when the header is).
PacketState CheckOpen(BufferedFile* file, int64_t* torn_at, int64_t* damage_at) {
  const int64_t size = file->Size();
  *damage_at = -1;
  if (size < kEmptyPacketSize || !file->Seek(kPacketHeaderSize)) return PacketState::kDamaged;
  for (;;) {
    const int64_t start = file->Position();
    *damage_at = start;
    uint8_t word[2];
    size_t got = 0;
    if (!file->Read(word, 2, &got)) return PacketState::kUnreadable;
    *torn_at = start;
    if (got != 2) return PacketState::kDamaged;
    const int type = word[0] | (word[1] << 8);
    if (type == 0) {
      *torn_at = -1;
      return file->Position() == size ? PacketState::kWhole : PacketState::kDamaged;
    }
    if (type != 2) {
      *torn_at = -1;
      return PacketState::kDamaged;
    }
    uint8_t fixed[kFixedHeader];
    if (!file->Read(fixed, sizeof fixed, &got)) return PacketState::kUnreadable;
    if (got != sizeof fixed) return PacketState::kDamaged;
    if (!SkipField(file, 36, size) || !SkipField(file, 36, size) || !SkipField(file, 72, size) ||
        !SkipText(file, size)) {
      return PacketState::kDamaged;
    }
  }
}

void Report(Console& console, const std::string& text) {
  console.Line(text + kBell);
  LogLine(kMarkError, text);
}

}  // namespace

PacketState CheckPacket(const std::string& packet, int64_t* torn_at, int64_t* damage_at) {
  int64_t torn = -1;
  int64_t damage = -1;
  std::unique_ptr<BufferedFile> file = BufferedFile::Make(kCheckBuffer);
  if (file == nullptr || !FileExists(packet)) return PacketState::kUnreadable;
  if (!file->Open(packet, platform::kAccessRead | platform::kDenyWrite)) {
    return PacketState::kUnreadable;
  }
  const PacketState state = CheckOpen(file.get(), &torn, &damage);
  file->Close();
  if (torn_at != nullptr) *torn_at = state == PacketState::kDamaged ? torn : -1;
  if (damage_at != nullptr) *damage_at = state == PacketState::kDamaged ? damage : -1;
  return state;
}

bool CutPacketBack(const std::string& packet, int64_t size) {
  DosFile file;
  AssignName(&file, packet);
  if (!ResetRetry(&file, platform::kModeReadWriteDenyAll)) return false;
  const bool cut = platform::Truncate(file.handle, size - 2) == 0 &&
                   platform::Truncate(file.handle, size) == 0;
  return CloseFile(&file) == 0 && cut;
}

std::string SetAsideDamagedPacket(Console& console, const std::string& packet) {
  std::string real = packet;
  (void)platform::ResolvePath(packet, &real);
  const size_t slash = real.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : real.substr(0, slash + 1);
  const std::string name = LowerText(slash == std::string::npos ? real : real.substr(slash + 1));
  for (int n = 0; n < 100; ++n) {
    const std::string aside = dir + name + ".bad" + (n == 0 ? "" : NumText(n));
    if (FileExists(aside)) continue;
    if (platform::Rename(real, aside) != 0) break;
    Report(console, "Damaged packet " + real + " set aside as " + aside);
    return aside;
  }
  Report(console, "Damaged packet " + real + " cannot be set aside");
  return "";
}

}  // namespace kv
