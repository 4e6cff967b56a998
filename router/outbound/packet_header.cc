// Packet header layouts. Every number is a little-endian 16-bit word; the
// product code is 0xFE and the revision 0.46, as the router has always
// identified itself.
#include "router/outbound/packet_header.h"

#include <memory>

#include "common/platform/platform.h"

namespace kv {

// Lays out packet headers in memory and writes them, followed by the terminator, at the start of a
// packet file. HeaderBytes zeroes the array before a field is set, so whatever a packet type
// leaves out stays zero. The file object and its buffer size live in function-local statics:
// PacketFile makes the object on first use, and WritePacketHeader borrows it for one open, write
// and close. SetPacketBufferSize destroys that object, so a reference taken from PacketFile
// earlier must not be used after it.
const char* PacketVersionText(PacketType type) {
  switch (type) {
    case PacketType::k20:
      return "v2.0 ";
    case PacketType::k2Plus:
      return "v2+ ";
    case PacketType::k22:
      return "v2.2 ";
  }
  return "v2+ ";
}
namespace {

constexpr uint8_t kProductCode = 0xFE;
constexpr uint8_t kMinorRevision = 46;
constexpr uint16_t kBaud = 2400;

class HeaderBytes {
 public:
  explicit HeaderBytes(PacketHeader* bytes) : bytes_(bytes) { bytes_->fill(0); }
  // The low byte goes first whatever the host's byte order: net 5020 is 0x139C, stored as 9C 13.
  void Word(size_t offset, uint16_t value) {
    (*bytes_)[offset] = static_cast<uint8_t>(value & 0xFF);
    (*bytes_)[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void Byte(size_t offset, uint8_t value) { (*bytes_)[offset] = value; }
  void Text8(size_t offset, const std::string& text) {
    // A shorter text keeps the zeros of the constructor behind it; one of 8 bytes or more fills
    // the field with no closing zero.
    for (size_t i = 0; i < 8 && i < text.size(); ++i) {
      (*bytes_)[offset + i] = static_cast<uint8_t>(text[i]);
    }
  }

 private:
  PacketHeader* bytes_;
};

size_t& BufferSize() {
  static size_t size = 0;  // 0: not decided yet
  return size;
}

std::unique_ptr<BufferedFile>& PacketFileSlot() {
  static std::unique_ptr<BufferedFile> file;
  return file;
}

}  // namespace

PacketHeader BuildPacketHeader(PacketType type, const FidoAddress& origin,
                               const FidoAddress& destination, const std::string& origin_domain,
                               const std::string& destination_domain, const std::string& password,
                               const DateTime& now) {
  PacketHeader bytes;
  HeaderBytes h(&bytes);
  h.Word(0, origin.node);
  h.Word(2, destination.node);
  h.Word(20, origin.net);
  h.Word(22, destination.net);
  h.Byte(24, kProductCode);
  h.Text8(26, password);
  h.Word(34, origin.zone);
  h.Word(36, destination.zone);
  // Type 2.2 keeps points at offsets 4 and 6, where the others keep the year and month, so it must
  // return before the time fields. Its bytes therefore do not depend on `now`.
  if (type == PacketType::k22) {
    h.Word(4, origin.point);
    h.Word(6, destination.point);
    h.Word(16, 2);  // sub-version
    h.Word(18, 2);  // version
    h.Text8(38, origin_domain);
    h.Text8(46, destination_domain);
    return bytes;
  }
  h.Word(4, now.year);
  // Months are stored from 0, so December (12) becomes 11.
  h.Word(6, static_cast<uint16_t>(now.month - 1));
  h.Word(8, now.day);
  h.Word(10, now.hour);
  h.Word(12, now.minute);
  h.Word(14, now.second);
  h.Word(16, kBaud);
  h.Word(18, 2);
  if (type == PacketType::k2Plus) {
    h.Word(40, 0x0100);  // capability word, byte-swapped copy
    h.Byte(43, kMinorRevision);
    h.Word(44, 0x0001);  // type 2+ supported
    h.Word(46, origin.zone);
    h.Word(48, destination.zone);
    h.Word(50, origin.point);
    h.Word(52, destination.point);
  }
  return bytes;
}

bool WritePacketHeader(PacketType type, const FidoAddress& origin, const FidoAddress& destination,
                       const std::string& origin_domain, const std::string& destination_domain,
                       const std::string& password, const std::string& file_name) {
  const PacketHeader header = BuildPacketHeader(type, origin, destination, origin_domain,
                                                destination_domain, password, NowDateTime());
  const uint8_t terminator[2] = {0, 0};
  BufferedFile& file = PacketFile();
  if (!file.Open(file_name, platform::kModeReadWriteDenyAll)) return false;
  // Asked before the first write, since only a file that held nothing may be cut to nothing below.
  const bool was_empty = file.Size() == 0;
  const bool written = file.Write(header.data(), header.size()) && file.Write(terminator, 2);
  // Close comes first in the condition so that it runs after a failed write too, and its own
  // failure also counts.
  if (file.Close() && written) return true;
  // A partial header would make the packet too short to append to for
  // good; an empty file gets a new header on the next try.
  if (was_empty) {
    DosFile cut;
    AssignName(&cut, file_name);
    if (ResetRetry(&cut, platform::kModeReadWriteDenyAll)) {
      platform::Truncate(cut.handle, 0);
      CloseFile(&cut);
    }
  }
  return false;
}

void SetPacketBufferSize(size_t bytes) {
  BufferSize() = bytes;
  // Dropping the object makes the next PacketFile call build one with the new size; a size of 0
  // brings back the default.
  PacketFileSlot().reset();
}

BufferedFile& PacketFile() {
  std::unique_ptr<BufferedFile>& file = PacketFileSlot();
  if (!file) {
    if (BufferSize() == 0) BufferSize() = kPacketBufferSize;
    file = std::make_unique<BufferedFile>(BufferSize());
  }
  return *file;
}

}  // namespace kv
