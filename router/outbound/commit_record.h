// The layout of the run journal's batch records, read by the batch writer
// (commit_batch.cc) and by the recovery of a cut-off run (run_recovery.cc).
//
// A journal with batch records has the line "KVJ B" (at its start, or
// behind unpack records kept for a later run, run_journal.h), then the
// owner line ("pid <n> korvane"), then one line per record, each ended by
// CR LF, appended batch after batch since the last checkpoint:
//
//   P <state> <created> <size> <head-crc> <packet path>
//       a packet the batch appends to: its size before the batch, 1 when
//       this run began it, the CRC-32 of its first kPacketHeaderSize bytes
//       when the batch began (how recovery knows the file is still the
//       same packet); state 'w' while its appends may be lost, 'c' when a
//       finished run leaves the record after its appends were made durable
//   M <kind> <action> <number> <identity> <offset> <length> <crc> <area>
//       a message appended to the packet of the P line before it: 'F'
//       *.MSG or 'J' JAM, the MarkAction byte, its number (*.MSG) or index
//       position (JAM), its MessageIdentity, and where its packed bytes
//       begin in the packet, how many and their CRC-32: recovery reads
//       exactly those bytes to tell whether the message is whole there
//
//   L <kind> <number> <identity> <size> <length> <crc> <file>TAB<area>
//       a line about to be appended to a flow or request file for the
//       message named as in an M line: the file's size before, the length
//       and CRC-32 of the line with its CR LF. Recovery takes the line out
//       again while its message is unmarked, so the next run writes it once.
//
// Numbers are decimal. A line that does not parse whole (a record cut
// while written) is ignored together with what follows it.
#ifndef KV_ROUTER_OUTBOUND_COMMIT_RECORD_H_
#define KV_ROUTER_OUTBOUND_COMMIT_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "router/outbound/run_journal.h"

namespace kv {

inline constexpr char kBatchJournalMagic[] = "KVJ B";

inline constexpr char kPacketWriting = 'w';
inline constexpr char kPacketCommitted = 'c';

struct PacketRecord {
  char state = kPacketWriting;
  bool created = false;
  int64_t size = 0;        // before the batch's appends
  uint32_t head_crc = 0;   // of the first kPacketHeaderSize bytes
  std::string path;
};

struct MessageRecord {
  PendingMark mark;
  int64_t offset = 0;  // first byte of the packed message in the packet
  int64_t length = 0;  // its bytes, up to and including the text's NUL
  uint32_t crc = 0;    // CRC-32 of those bytes
};

// One packet of a batch and the messages appended to it, in order.
struct PacketGroup {
  PacketRecord packet;
  std::vector<MessageRecord> messages;
};

// A line appended to a flow or request file for a message.
struct LineRecord {
  PendingMark mark;    // the message (kind, area, number, identity)
  int64_t size = 0;    // the file's size before the append
  int64_t length = 0;  // the line with its CR LF
  uint32_t crc = 0;
  std::string path;
};

std::string FormatLineRecord(const LineRecord& l);

std::string FormatPacketRecord(const PacketRecord& p);
std::string FormatMessageRecord(const MessageRecord& m);

// The groups of a journal's batch records; false when `content` is not a
// batch journal (an older single-record journal).
bool ParseBatchJournal(const std::string& content, int32_t* pid,
                       std::vector<PacketGroup>* groups, std::vector<LineRecord>* lines);

// CRC-32 of `size` bytes.
uint32_t BytesCrc(const char* data, size_t size);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_COMMIT_RECORD_H_
