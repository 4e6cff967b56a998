// The run journal: one small file per run in the home directory, kept open
// with an owner lock, that says what the run is in the middle of, so that a
// run killed or cut off by a power failure at any point can be finished or
// undone by the next one. While mail is routed it holds the records of the
// batches committed since its last checkpoint (commit_record.h), each
// batch's records made durable before the batch's appends begin; a
// checkpoint makes the marks of those batches durable and forgets them.
// While a packet is unpacked into the dynamic base it holds that one
// record instead, rewritten in place; it is synced before the packet goes,
// since a power cut does not keep the page cache.
#ifndef KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_
#define KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// What the routing run does to a packed message once it is in its packet.
enum class MarkAction : char {
  kSent = 'S',        // mark it sent
  kSentKeep = 'K',    // clear Kill/Sent, then mark it sent
  kDelete = 'D',      // delete it
};

// A packed message's mark, as the area scan knows it.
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

// The journal of one run. korvane's run context owns one; a process that
// never opens it (a tool, a test) keeps none, and its appends succeed.
class RunJournal final {
 public:
  RunJournal();
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens this run's journal (`directory` + "KORJOURN." + process id).
  // Returns 0, or the DOS error of creating or writing it: then no mail may
  // move.
  uint16_t Open(const std::string& directory);
  // The journal's path, for texts that name it.
  const std::string& Path() const;
  // Ends the journal at the end of a run: a checkpoint, then the file
  // goes; records kept by Keep stay for the next run instead.
  void Close();

  // Appends batch records and makes them durable. Returns 0 or the DOS
  // error (the journal is then stopped: every later append fails too).
  uint16_t Append(const std::string& records);
  // The code a stopped journal failed with, 0 while it works.
  uint16_t Failure() const;
  // The message area of `mark`, whose marks the next checkpoint makes
  // durable.
  void NoteArea(const PendingMark& mark);
  // Bytes of batch records since the last checkpoint.
  int64_t PendingBytes() const;
  // Makes the marks of the areas noted durable, then forgets the batch
  // records (no sync: finishing a mark twice is harmless). Returns 0 or the
  // DOS error of a sync (the records then stay).
  uint16_t Checkpoint();
  // Records of packed messages whose mark failed: they survive checkpoints
  // and the end of the run, so the next run gives the marks.
  void Keep(const std::string& records);

  // Repacking: before the first staged message of `packet`, after the
  // packet is deleted, and after the staged messages have their names.
  void UnpackBegin(const std::string& packet, int64_t size, uint32_t stamp,
                   const std::string& staging, const std::string& dynamic);
  void UnpackCommitted();
  void Idle();
  // Makes the record on disk durable (and, once, the journal's name in its
  // directory), before the change it announces: 0 or the DOS error.
  uint16_t Sync();
  // Some messages of the current unpack record could not get their names:
  // the record is kept on disk at once (synced) beside the current one, and
  // left for the next run by Close, so that they stay recoverable even
  // when this run is killed before its end.
  void UnpackKeep();

  // A staging prefix for the messages of one unpack of this run in
  // `dynamic`, another on each call.
  std::string StagingPrefix(const std::string& dynamic);

  struct State;  // the file and what is known of it (run_journal.cc)

 private:
  std::unique_ptr<State> state_;
};

// Parses a journal's content: its records (a run that could not mark some
// packed messages leaves one for each); false when there is none.
bool ParseJournal(const std::string& content, JournalRecord* record);
std::vector<JournalRecord> ParseJournalRecords(const std::string& content);

// The journal files in `directory` (any run's).
std::vector<std::string> JournalFiles(const std::string& directory);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_RUN_JOURNAL_H_
