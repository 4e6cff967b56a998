// The packed message writer. The text is copied line by line from the
// message base into the packed message being built; empty lines are held
// back until a non-empty one follows, so the text ends with its last
// non-empty line. A packet whose append failed anywhere is cut back to its
// old length, whose last two bytes are then zero again: the old terminator.
#include "router/outbound/packed_message.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/timezone.h"
#include "router/outbound/packet_header.h"

namespace kv {
namespace {

constexpr char kKludge = '\x01';
constexpr size_t kMaxToName = 35;
constexpr size_t kMaxFromName = 35;
constexpr size_t kMaxSubject = 71;
constexpr int kMaxLine = 255;
constexpr char kDateTemplate[] = "DD NNN YY  HH:II:SS";
constexpr char kViaTemplate[] = " DD NNN YYYY HH:II:SS UTC ";
constexpr char kViaProgram[] = "\x01Via Korvane/DOS 0.46b ";

bool StartsNoCase(const std::string& line, const std::string& prefix) {
  return line.size() >= prefix.size() && SameText(line.substr(0, prefix.size()), prefix);
}

bool StartsWithAny(const std::string& line, std::initializer_list<std::string> prefixes) {
  for (const std::string& prefix : prefixes) {
    if (StartsNoCase(line, prefix)) return true;
  }
  return false;
}

// A kludge line: ^A and `rest`.
std::string Kludge(const char* rest) { return std::string(1, kKludge) + rest; }

// The line from its first blank on (the blank included); "" without one.
std::string FromFirstBlank(const std::string& line) {
  size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string() : line.substr(blank);
}

std::string TokenText(int bit) { return std::string(kFlagsTokenTable + 3 * bit, 3); }

// The route line with the words up to the one that gave the next hop
// removed; "" when no word remains.
std::string RewrittenRouteLine(const std::string& line, int hop_index) {
  std::string rewritten;
  for (int k = hop_index + 1; k <= WordCount(line); ++k) rewritten += " " + ExtractWord(line, k);
  return rewritten.empty() ? rewritten : "\x01#ROUTE" + rewritten;
}

// Builds the packed message in memory: the batch that takes it writes it
// to its packet with the others of the same packet in one write.
class PacketWriter {
 public:
  explicit PacketWriter(std::string* out) : out_(out) {}

  uint32_t text_bytes() const { return text_bytes_; }

  void Bytes(const void* data, size_t count) { out_->append(static_cast<const char*>(data), count); }
  void Word(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    Bytes(bytes, 2);
  }
  // A zero-ended header field, ended at a NUL inside and cut to `maximum`
  // characters.
  void Field(const std::string& text, size_t maximum) {
    const std::string cut = text.substr(0, std::min(text.find('\0'), maximum));
    Bytes(cut.data(), cut.size());
    Bytes("", 1);
  }
  // Text bytes; a NUL would end the message inside the packet, so none is
  // written.
  void Text(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
      std::string kept = text;
      kept.erase(std::remove(kept.begin(), kept.end(), '\0'), kept.end());
      Text(kept);
      return;
    }
    Bytes(text.data(), text.size());
    text_bytes_ += static_cast<uint32_t>(text.size());
  }

  // A text piece; `continues` when the base has more of the same line.
  // Empty lines wait until a non-empty line shows they are not the end.
  void Piece(const std::string& piece, bool continues) {
    if (piece.empty() && !continues) {
      ++held_empty_lines_;
      return;
    }
    for (; held_empty_lines_ > 0; --held_empty_lines_) Text("\r");
    Text(piece);
    if (!continues) Text("\r");
    last_open_ = continues;
  }
  void Line(const std::string& line) { Piece(line, false); }

  // Drops trailing empty lines and ends an unfinished last line.
  void EndText() {
    held_empty_lines_ = 0;
    if (last_open_) Text("\r");
    last_open_ = false;
  }

 private:
  std::string* out_;
  uint32_t text_bytes_ = 0;
  int held_empty_lines_ = 0;
  bool last_open_ = false;  // the last piece written was not ended by CR
};

FlagsTokens TokensToWrite(MessageBase& message, const MessageDetails& details,
                          const PackedMessageArgs& args) {
  FlagsTokens tokens;
  tokens.bits = message.Tokens().bits | args.extra_tokens.bits;
  if (details.kind == AreaKind::kJam) {
    if (details.jam_attribute & jam_attr::kImmediate) tokens.Add(kTokenImm);
    if (details.jam_attribute & jam_attr::kDirect) tokens.Add(kTokenDir);
    if (details.jam_attribute & jam_attr::kGate) tokens.Add(kTokenZon);
  }
  return tokens;
}

// The packed message header, type word to subject, as it goes into the
// packet (built whole so the run journal can name it before the append).
std::string PackedHead(MessageBase& message, const MessageDetails& details,
                       const PackedMessageArgs& args) {
  std::string head;
  auto word = [&head](uint16_t value) {
    head += static_cast<char>(value & 0xFF);
    head += static_cast<char>(value >> 8);
  };
  auto field = [&head](const std::string& text, size_t maximum) {
    head += text.substr(0, maximum);
    head += '\0';
  };
  word(2);
  word(args.origin.node);
  word(args.destination.node);
  word(args.origin.net);
  word(args.destination.net);
  word(PackedAttribute(details));
  word(0);  // cost
  field(FormatDateTime(kDateTemplate, details.written), 19);
  field(message.GetTo(), kMaxToName);
  field(message.GetFrom(), kMaxFromName);
  field(message.GetSubject(), kMaxSubject);
  return head;
}

void WriteJamAddressing(MessageBase& message, PacketWriter* out) {
  const FidoAddress orig = message.GetOrig();
  const FidoAddress dest = message.GetDest();
  out->Line("\x01INTL " + FormatAddress3D(dest) + " " + FormatAddress3D(orig));
  if (orig.point != 0) out->Line(Kludge("FMPT ") + NumText(orig.point));
  if (dest.point != 0) out->Line("\x01TOPT " + NumText(dest.point));
}

void WriteFlagsLine(const FlagsTokens& tokens, const std::string& flags_line, PacketWriter* out) {
  if (flags_line.empty() && tokens.bits == 0) return;
  std::string line = flags_line.empty() ? Kludge("FLAGS:") : flags_line;
  for (int bit = 0; bit <= kTokenArq; ++bit) {
    if (!tokens.Has(static_cast<FlagsToken>(bit))) continue;
    const std::string token = " " + TokenText(bit);
    if (line.find(token) == std::string::npos) line += token;
  }
  out->Line(line);
}

void WriteNote(const std::string& note, const FidoAddress& via, PacketWriter* out) {
  if (note.empty()) return;
  out->Text("\r");  // an empty line, written at once: it is not the text's end
  out->Line("Korvane on " + FormatAddress(via) + " notifies: " + note);
  out->Text("\r");
}

void Capture(const std::string& line, const char* prefix, bool* found, std::string* value) {
  if (*found || !StartsNoCase(line, prefix)) return;
  *found = true;
  *value = Cut255(StripBoth(line.substr(std::string(prefix).size()), ' '));
}

bool IsTraceLine(const std::string& line) {
  return StartsWithAny(line, {"\x01VIA ", "\x01VIA: ", "\x01PATH: ", "\x01SEEN-BY: "});
}

// The trace lines of a kludge text given whole, lines ended by CR.
std::vector<std::string> TraceLines(const std::string& kludge_text) {
  std::vector<std::string> trace;
  size_t start = 0;
  while (start < kludge_text.size()) {
    size_t end = kludge_text.find('\r', start);
    if (end == std::string::npos) end = kludge_text.size();
    const std::string line = kludge_text.substr(start, end - start);
    if (IsTraceLine(line)) trace.push_back(line);
    start = end + 1;
  }
  return trace;
}

// Copies the message text with the rewrites of the router; returns after
// the text's last line. The Via, PATH and SEEN-BY lines of a JAM message's
// kludge text go to *trace, to be written after the text.
void CopyText(MessageBase& message, const MessageDetails& details,
              const PackedMessageArgs& args, PacketWriter* out, PackedMessageResult* result,
              std::vector<std::string>* trace) {
  const bool jam = details.kind == AreaKind::kJam;
  bool route_pending = args.route_active;
  bool notes_pending = true;
  bool to_found = false;
  bool from_found = false;
  enum class Tail { kNone, kWrite, kDrop } tail = Tail::kNone;  // rest of a long line
  while (!message.EndOfText()) {
    const bool from_kludge_text = jam && message.GetTextPos() < 0;
    const std::string line = message.ReadRawLine(kMaxLine);
    const bool continues = message.LineContinues();
    if (tail != Tail::kNone) {
      if (tail == Tail::kWrite) out->Piece(line, continues);
      if (!continues) tail = Tail::kNone;
      continue;
    }
    if (line.empty() && message.EndOfText()) break;  // nothing after the last CR
    const bool kludge = !line.empty() && line[0] == kKludge;
    if (!kludge && notes_pending) {
      WriteNote(args.first_note, args.via_address, out);
      WriteNote(args.second_note, args.via_address, out);
      notes_pending = false;
    }
    bool drop = false;
    if (route_pending &&
        StartsWithAny(line, {"\x01#ROUTE ", "\x01#ROUTE: ", "#ROUTE ", "#ROUTE: "})) {
      route_pending = false;
      drop = true;
      if (message.IsLocal()) out->Line("\x01#ROUTE-PRIM" + FromFirstBlank(line));
      if (args.follow_route_list) {
        const std::string rewritten = RewrittenRouteLine(line, args.route_hop_index);
        if (!rewritten.empty()) out->Line(rewritten);
      }
    } else if (IsInternalKludge(line)) {
      drop = true;
    } else if (jam && IsTraceLine(line)) {
      drop = true;
      if (from_kludge_text) trace->push_back(line);
    } else if (StartsWithAny(line, {Kludge("FLAGS "), Kludge("FLAGS: ")})) {
      drop = true;
    }
    if (continues) tail = drop ? Tail::kDrop : Tail::kWrite;
    if (drop) continue;
    Capture(line, "TO: ", &to_found, &result->to_value);
    Capture(line, "FROM: ", &from_found, &result->from_value);
    out->Piece(line, continues);
  }
  out->EndText();
}

// The Via, PATH and SEEN-BY lines of a JAM message's kludge text, in their
// packed forms.
void WriteJamTrace(const std::vector<std::string>& trace, PacketWriter* out) {
  for (const std::string& line : trace) {
    if (StartsWithAny(line, {"\x01VIA ", "\x01VIA: "})) {
      out->Line("\x01Via" + FromFirstBlank(line));
    } else if (StartsNoCase(line, "\x01PATH: ")) {
      out->Line("\x01PATH:" + FromFirstBlank(line));
    } else {
      out->Line("SEEN-BY:" + FromFirstBlank(line));
    }
  }
}

// The UTC time and the zone offset, read until two readings of the offset
// agree so that a daylight-saving change cannot fall between them.
void UtcNow(DateTime* utc, int32_t* east_seconds) {
  int32_t before = 0;
  int32_t after = 0;
  do {
    before = UtcOffsetNow();
    *utc = UnixToDateTime(DateTimeToUnix(NowDateTime()) + before);
    after = UtcOffsetNow();
  } while (before != after);
  *east_seconds = -after;
}

// Cuts the packet back to `size` bytes and makes its last two bytes the
// zero terminator again, without writing (so a full disk cannot stop it).
void CutPacket(const std::string& file_name, int64_t size) {
  DosFile file;
  AssignName(&file, file_name);
  if (!ResetRetry(&file, platform::kModeReadWriteDenyAll)) return;
  platform::Truncate(file.handle, size - 2);
  platform::Truncate(file.handle, size);
  CloseFile(&file);
}

}  // namespace

uint16_t PackedAttribute(const MessageDetails& details) {
  if (details.kind == AreaKind::kFido) return details.msg_attribute & 0xFC13;
  struct Mapping {
    uint32_t jam;
    uint16_t packed;
  };
  static constexpr Mapping kMap[] = {
      {jam_attr::kPrivate, msg_attr::kPrivate},
      {jam_attr::kHold, msg_attr::kHold},
      {jam_attr::kCrash, msg_attr::kCrash},
      {jam_attr::kFileRequest, msg_attr::kFileRequest},
      {jam_attr::kFileAttach, msg_attr::kFileAttach},
      {jam_attr::kReceiptRequest, msg_attr::kReceiptRequest},
      {jam_attr::kAuditRequest, msg_attr::kAuditRequest},
  };
  uint16_t packed = 0;
  for (const Mapping& m : kMap) {
    if (details.jam_attribute & m.jam) packed |= m.packed;
  }
  return packed;
}

std::string ViaLine(const FidoAddress& address, const std::string& domain, const DateTime& utc,
                    int32_t east_seconds) {
  std::string line = kViaProgram + FormatAddress(address);
  if (!domain.empty()) line += "@" + domain;
  line += "," + FormatDateTime(kViaTemplate, utc);
  const int32_t magnitude = east_seconds < 0 ? -east_seconds : east_seconds;
  line += east_seconds < 0 ? "-" : "+";
  line +=
      PadLeft(NumText(magnitude / 3600), '0', 2) + PadLeft(NumText(magnitude % 3600 / 60), '0', 2);
  return line;
}

void RenderPackedMessage(MessageBase& message, const MessageDetails& details,
                         const PackedMessageArgs& args, std::string* bytes,
                         PackedMessageResult* result) {
  *result = PackedMessageResult();
  bytes->clear();
  PacketWriter out(bytes);
  const std::string head = PackedHead(message, details, args);
  out.Bytes(head.data(), head.size());
  message.RewindText();
  if (details.kind == AreaKind::kJam) WriteJamAddressing(message, &out);
  WriteFlagsLine(TokensToWrite(message, details, args), args.flags_line, &out);
  std::vector<std::string> trace;
  CopyText(message, details, args, &out, result, &trace);
  if (!details.jam_kludge_text.empty()) trace = TraceLines(details.jam_kludge_text);
  WriteJamTrace(trace, &out);
  if (args.add_via) {
    DateTime utc;
    int32_t east = 0;
    UtcNow(&utc, &east);
    out.Line(ViaLine(args.via_address, args.via_domain, utc, east));
  }
  out.Bytes("", 1);
  result->text_bytes = out.text_bytes() + 1;
}

bool WritePackedMessage(MessageBase& message, const MessageDetails& details,
                        const std::string& file_name, const PackedMessageArgs& args,
                        PackedMessageResult* result) {
  std::string bytes;
  RenderPackedMessage(message, details, args, &bytes, result);
  BufferedFile& file = PacketFile();
  if (!file.OpenExisting(file_name, platform::kModeReadWriteDenyAll) &&
      !file.Open(file_name, platform::kModeReadWriteDenyAll)) {
    file.Close();
    return false;
  }
  const int64_t size = file.Size();
  if (size < kEmptyPacketSize) {
    file.Close();
    return false;
  }
  // The old text end is written again, then the message over the old
  // terminator, then the new one.
  bytes.insert(0, 1, '\0');
  bytes.append(2, '\0');
  const bool written = file.Seek(size - 3) && file.Write(bytes.data(), bytes.size());
  if (file.Close() && written) return true;
  CutPacket(file_name, size);
  return false;
}

}  // namespace kv
