// The statistics file: 26-byte counter records, one per statistics type
// and address, after a header record that names the node's main address.
// The area scan opens the file of an area, adds amounts while it packs the
// area's messages and closes it when the area is done. The first I/O error
// switches the statistics off for the area and is reported at the close.
#ifndef KV_ROUTER_ROUTING_STATISTICS_H_
#define KV_ROUTER_ROUTING_STATISTICS_H_

#include <array>
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/files.h"

namespace kv {

inline constexpr std::size_t kStatRecordSize = 26;
inline constexpr uint16_t kStatSignature = 0x4641;  // "AF"
inline constexpr int kStatForeignAddress = -1;

// One record. The header uses `type` for the signature, `address` for the
// main address and `count` for the creation time; `sum` stays 0.
struct StatRecord {
  uint16_t type = 0;
  FidoAddress address;
  uint32_t sum = 0;
  uint32_t count = 0;
};

using StatRecordBytes = std::array<uint8_t, kStatRecordSize>;
StatRecordBytes EncodeStatRecord(const StatRecord& record);
StatRecord DecodeStatRecord(const uint8_t* bytes);

// The statistics file of the area being scanned. The last counter updated
// is remembered, because an area usually sends run after run of messages
// to the same next hop.
class StatisticsFile {
 public:
  StatisticsFile() = default;
  ~StatisticsFile();  // closes the file when still open
  StatisticsFile(const StatisticsFile&) = delete;
  StatisticsFile& operator=(const StatisticsFile&) = delete;

  // Opens `name` for the area about to be scanned, creating it with its
  // header when missing. Answers 0 when ready (also for an empty name,
  // which leaves the statistics off), kStatForeignAddress when the file
  // belongs to another main address (it is still updated), or the DOS
  // error that made the file unusable. Waits out other programs holding the
  // file for about 5 seconds.
  int Open(const std::string& name, const FidoAddress& main_address, bool commit);

  // Adds `amount` to the counter of `type` and `address`, appending a new
  // counter when there is none. Does nothing while the statistics are off.
  void Update(const FidoAddress& address, uint16_t type, uint32_t amount);

  // Closes the file; answers the first I/O error of the updates (0 when
  // none).
  uint16_t Close();

 private:
  enum class CacheResult { kDone, kMiss, kFailed };

  void Remember(int64_t number, uint16_t type, const FidoAddress& address);
  // Adds to the cached counter when it still holds that type and address.
  CacheResult UpdateCached(uint16_t type, const FidoAddress& address, uint32_t amount);
  bool UpdateByScan(uint16_t type, const FidoAddress& address, uint32_t amount);

  // What Open starts afresh.
  struct State {
    std::string name;
    FidoAddress main_address;
    bool commit = false;
    bool disabled = true;
    uint16_t error = 0;  // first I/O error of the updates
    DosFile file;
    bool cached = false;  // the last counter updated is the cached_ one
    uint16_t cached_type = 0;
    FidoAddress cached_address;
    int64_t cached_record = 0;
  };
  State state_;
};

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_STATISTICS_H_
