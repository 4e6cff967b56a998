// The run journal: one small file per run in the home directory, kept open
// with an owner lock, that says what the run is in the middle of, so that a
// run killed at any point can be finished or undone by the next one. It
// holds at most one record, rewritten in place: a message being appended to
// a packet (until its mark in the area is done), or a packet being unpacked
// into the dynamic base (until its messages have their names). The page
// cache outlives a killed process; an unpack record is synced before the
// packet goes, since a power cut does not keep the page cache.
#ifndef KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_
#define KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// What the routing run does to a packed message once it is in its packet.
enum class MarkAction : char {
  kSent = 'S',        // mark it sent
  kSentKeep = 'K',    // clear Kill/Sent, then mark it sent
  kDelete = 'D',      // delete it
};

// The message whose append is about to start, as the area scan knows it.
struct PendingMark {
  char kind = 'F';          // 'F' *.MSG, 'J' JAM
  std::string area;         // the area's path
  int32_t position = 0;     // *.MSG number; JAM index position
  uint32_t identity = 0;    // MessageIdentity of the message
  MarkAction action = MarkAction::kSent;
};

// One record as read back.
struct JournalRecord {
  char state = '-';  // '-' idle, 'R' appending, 'A' appended, 'U' unpacking, 'C' committed
  int32_t pid = 0;
  PendingMark mark;
  std::string packet;      // packet path
  int64_t old_size = 0;    // packet size before the append / packet size unpacked
  uint32_t stamp = 0;      // packet stamp when it was unpacked
  std::string head;        // the packed message's first bytes, from old_size - 2
  std::string staging;     // prefix of the unpacked messages' staging names
  std::string dynamic;     // the dynamic base's directory
};

// A checksum of what marks one message of an area (names, subject, date).
uint32_t MessageIdentity(const std::string& from, const std::string& to,
                         const std::string& subject, const std::string& date,
                         const std::string& time);

// Opens this run's journal (home + "KORJOURN." + process id). Errors leave
// the run without a journal (nothing is recovered for it then).
void OpenRunJournal();
// Removes the journal when no record is open (the end of a run); when
// marks failed, leaves their records for the next run instead.
void CloseRunJournal();

// The area scan names the message before it is packed, and forgets it once
// it is marked (or was not packed).
void SetPendingMark(const PendingMark& mark);
void ClearPendingMark();

// Called by the packet writer around an append: `head` is the message's
// first bytes as they will be written at old_size - 2.
void JournalBeforeAppend(const std::string& packet, int64_t old_size, const std::string& head);
void JournalAfterAppend();

// Repacking: before the first staged message of `packet`, after the packet
// is deleted, and after the staged messages have their names.
void JournalUnpackBegin(const std::string& packet, int64_t size, uint32_t stamp,
                        const std::string& staging, const std::string& dynamic);
void JournalUnpackCommitted();
void JournalIdle();
// Makes the record on disk durable (and, once, the journal's name in its
// directory), before the change it announces: 0 or the DOS error.
uint16_t JournalSync();
// Some messages of the current unpack record could not get their names:
// the record is kept on disk at once (synced) beside the current one, and
// left for the next run by CloseRunJournal, so that they stay recoverable
// even when this run is killed before its end.
void JournalUnpackKeep();

// A staging prefix for the messages of one unpack of this run in
// `dynamic`, another on each call.
std::string StagingPrefix(const std::string& dynamic);

// Parses a journal's content: its records (a run that could not mark some
// packed messages leaves one for each); false when there is none.
bool ParseJournal(const std::string& content, JournalRecord* record);
std::vector<JournalRecord> ParseJournalRecords(const std::string& content);

// The mark of the message just appended failed: its record stays for the
// next run, which gives the mark, so the message is not packed twice.
void JournalMarkFailed();
// The journal files of the home directory (any run's).
std::vector<std::string> JournalFiles();

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_
