// The commit of routed mail, in batches. The area scan decides each
// message in order and adds its packed bytes here; the batch holds the
// busy flag of every packet it will write (taken once), the output of its
// messages (held_output.h) and, for *.MSG messages, each message open and
// claimed until its mark; a JAM base with marks pending stays locked
// until they are made. Flush then commits them as one:
//
//   1. each packet is opened once; the batch's records (commit_record.h)
//      go to the run journal, which is synced;
//   2. each packet gets its messages in one write; the packets are synced
//      (each, or their file system at once when there are many);
//   3. the flags go; the marks are made (sent, or deleted) in message
//      order, and the JAM bases are unlocked;
//   4. the held output is written: "Packed" is said of durable mail only.
//
// The marks become durable at the journal's next checkpoint (a sync of the
// areas' file systems), before the journal forgets their records; a cut-off
// run's records are finished by RecoverBatchJournal (run_recovery.h),
// which reads the packets' bytes. A message whose mark the caller makes
// itself (anything but plain mail) is committed alone by CommitNow before
// its mark.
#ifndef KV_ROUTER_OUTBOUND_COMMIT_BATCH_H_
#define KV_ROUTER_OUTBOUND_COMMIT_BATCH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/held_output.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/run_context.h"
#include "router/outbound/run_journal.h"

namespace kv {

class PendingBatch final {
 public:
  // Bounds of one batch: its two syncs stay small against its work, and
  // its output is not long held. Each message may hold two open files
  // (itself, its packet), so fewer go into a batch where fewer may be open.
  static constexpr size_t kMaxMessages = 1000;
  static constexpr size_t kMaxBytes = 4 << 20;
  static constexpr int64_t kMaxMilliseconds = 250;
  // More packets than this are synced by one sync of their file system.
  static constexpr size_t kSyncEachLimit = 8;
  // Batch records the journal gathers before a checkpoint.
  static constexpr int64_t kCheckpointBytes = 4 << 20;

  explicit PendingBatch(const RunContext& context);
  ~PendingBatch();  // flushes what is pending
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;

  // The busy flag of `stem` when this batch holds it, else nullptr.
  NodeLock* HeldLock(const std::string& stem);
  // Keeps a flag taken for a packet of the batch until its writes are done.
  void KeepLock(const std::string& stem, std::unique_ptr<NodeLock> lock);
  // True when a message of the batch goes to `packet` (whose header is
  // then known to be there).
  bool HasPacket(const std::string& packet) const { return packets_.count(packet) != 0; }

  // Adds the packed message `bytes` (RenderPackedMessage) for `packet`;
  // returns its entry. A packet not there yet comes with its `header`
  // (else empty), and Flush makes the file. Lines printed from here to
  // EndMessage belong to the entry.
  int Add(const std::string& packet, const std::string& header, std::string bytes,
          const PendingMark& mark, bool dynamic);
  // Hands the mark of the entry added last to Flush: the open message of
  // `base` stays open (and claimed) until then. REQUIRES: that entry's
  // message is base's current message.
  void DeferMark(MsgBase& base);
  // The same for a JAM message: base is locked (once for the batch) and
  // the mark prepared now, while the message is current; Flush writes it.
  void DeferMark(JamBase& base);
  // The mark of the message committed last by CommitNow failed: its record
  // stays for the next run, which makes the mark.
  void KeepLastRecords();
  // The message being processed is done with.
  void EndMessage() { output_.EndEntry(); }

  // True when the batch is full or old enough to be flushed.
  bool Due() const;
  bool Empty() const { return entries_.empty(); }

  // Commits the batch (see above). Failures are reported in the place of
  // the messages they concern.
  void Flush();
  // Flushes; 0 when the entry added last is durable in its packet, else
  // the code of its failure (reported).
  uint16_t CommitNow();

 private:
  // The error of a packet too short to take a message (no system error).
  static constexpr uint16_t kTooShort = 0xFFFF;

  struct Entry {
    std::string packet;
    std::string bytes;
    PendingMark mark;
    bool dynamic = false;
    bool deferred = false;                        // Flush makes the mark
    platform::FileHandle message = platform::kNoFile;  // *.MSG, held open
    std::string message_file;
    std::string head;                             // header bytes with the mark
    MsgBase* base = nullptr;
    JamBase* jam = nullptr;                       // a JAM message, marked by jam_mark
    JamBase::DeferredMark jam_mark;
    uint16_t error = 0;                           // the append failed
    bool mark_failed = false;
    uint16_t mark_error = 0;
    std::string records;                          // its journal lines
  };
  struct Packet {
    std::string path;
    bool created = false;  // made by this flush: size 0, `header` first
    std::string header;
    platform::FileHandle handle = platform::kNoFile;
    int64_t size = 0;
    uint16_t error = 0;
    std::vector<int> entries;
  };

  std::vector<Packet> OpenPackets();
  void FailAll(uint16_t code);
  std::string Records(std::vector<Packet>& packets);
  void WritePacket(Packet& p);
  uint16_t MakePacket(Packet& p);
  void SyncPackets(std::vector<Packet>& packets);
  void MakeMarks();
  void MakeMark(Entry& e);
  void MakeJamMark(Entry& e);
  void UnlockJamBases();
  void ReleaseOutput();
  void ReportFailure(const Entry& e);

  const RunContext& context_;
  HeldOutput output_;
  std::vector<Entry> entries_;
  std::map<std::string, std::unique_ptr<NodeLock>> locks_;
  std::map<std::string, std::string> created_;  // new packets' headers, by path
  std::set<std::string> packets_;     // the packets of the entries
  std::vector<JamBase*> locked_;      // JAM bases locked for pending marks
  size_t max_messages_ = kMaxMessages;
  size_t bytes_ = 0;
  int64_t started_ms_ = 0;
  bool journal_reported_ = false;
  uint16_t last_error_ = 0;  // of the entry flushed last
  std::string last_records_; // its journal lines
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_COMMIT_BATCH_H_
