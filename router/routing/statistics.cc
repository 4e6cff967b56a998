// Statistics file access. The last counter updated is remembered, because
// an area usually sends run after run of messages to the same next hop.
#include "router/routing/statistics.h"

#include "common/files.h"
#include "common/text.h"

namespace kv {
namespace {

struct StatFile {
  std::string name;
  FidoAddress main_address;
  bool commit = false;
  bool disabled = true;
  uint16_t error = 0;  // first I/O error of the updates
  DosFile file;
  bool cached = false;
  uint16_t cached_type = 0;
  FidoAddress cached_address;
  int64_t cached_record = 0;
};

StatFile stat;

void Put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Get32(const uint8_t* b) { return Get16(b) | (static_cast<uint32_t>(Get16(b + 2)) << 16); }

bool Matches(const StatRecord& r, uint16_t type, const FidoAddress& a) {
  return r.type == type && SameAddress(r.address, a);
}

bool ReadRecord(int64_t number, StatRecord* record, bool* present) {
  StatRecordBytes b;
  size_t got = 0;
  if (!SeekTo(&stat.file, number * static_cast<int64_t>(kStatRecordSize))) return false;
  if (!ReadRetry(&stat.file, b.data(), b.size(), &got)) return false;
  *present = got == b.size();
  if (*present) *record = DecodeStatRecord(b.data());
  return true;
}

bool WriteRecord(int64_t number, const StatRecord& record) {
  StatRecordBytes b = EncodeStatRecord(record);
  return SeekTo(&stat.file, number * static_cast<int64_t>(kStatRecordSize)) &&
         WriteRetry(&stat.file, b.data(), b.size());
}

void Remember(int64_t number, uint16_t type, const FidoAddress& address) {
  stat.cached = true;
  stat.cached_type = type;
  stat.cached_address = address;
  stat.cached_record = number;
}

enum class CacheResult { kDone, kMiss, kFailed };

// Adds to the cached counter when it still holds that type and address.
CacheResult UpdateCached(uint16_t type, const FidoAddress& address, uint32_t amount) {
  if (!stat.cached || stat.cached_type != type || !SameAddress(stat.cached_address, address)) {
    return CacheResult::kMiss;
  }
  StatRecord r;
  bool present = false;
  if (!ReadRecord(stat.cached_record, &r, &present)) return CacheResult::kFailed;
  if (!present || !Matches(r, type, address)) return CacheResult::kMiss;
  r.sum += amount;
  r.count += 1;
  return WriteRecord(stat.cached_record, r) ? CacheResult::kDone : CacheResult::kFailed;
}

bool UpdateByScan(uint16_t type, const FidoAddress& address, uint32_t amount) {
  for (int64_t number = 1;; ++number) {
    StatRecord r;
    bool present = false;
    if (!ReadRecord(number, &r, &present)) return false;
    if (!present) {
      StatRecord fresh;
      fresh.type = type;
      fresh.address = address;
      fresh.sum = amount;
      fresh.count = 1;
      if (!WriteRecord(number, fresh)) return false;
      Remember(number, type, address);
      return true;
    }
    if (Matches(r, type, address)) {
      r.sum += amount;
      r.count += 1;
      if (!WriteRecord(number, r)) return false;
      Remember(number, type, address);
      if (stat.commit) CommitFile(stat.file);
      return true;
    }
  }
}

uint16_t CreateWithHeader(const std::string& name, const FidoAddress& main_address) {
  DosFile file;
  AssignName(&file, name);
  if (!RewriteRetry(&file, platform::kModeReadWriteDenyWrite)) return LastIoError();
  StatRecord header;
  header.type = kStatSignature;
  header.address = main_address;
  header.count = NowPacked();
  StatRecordBytes b = EncodeStatRecord(header);
  bool written = WriteRetry(&file, b.data(), b.size());
  uint16_t error = written ? 0 : LastIoError();
  uint16_t closed = CloseFile(&file);
  return error != 0 ? error : closed;
}

int OpenAndCheck() {
  AssignName(&stat.file, stat.name);
  if (!ResetRetry(&stat.file, platform::kModeReadWriteDenyWrite)) return LastIoError();
  StatRecord header;
  bool present = false;
  if (!ReadRecord(0, &header, &present)) {
    uint16_t error = LastIoError();
    CloseFile(&stat.file);
    return error;
  }
  if (present && SameAddress(header.address, stat.main_address)) return 0;
  return kStatForeignAddress;
}

}  // namespace

StatRecordBytes EncodeStatRecord(const StatRecord& r) {
  StatRecordBytes b{};
  Put16(&b[0], r.type);
  Put16(&b[2], r.address.zone);
  Put16(&b[4], r.address.net);
  Put16(&b[6], r.address.node);
  Put16(&b[8], r.address.point);
  Put32(&b[18], r.sum);
  Put32(&b[22], r.count);
  return b;
}

StatRecord DecodeStatRecord(const uint8_t* b) {
  StatRecord r;
  r.type = Get16(b);
  r.address = {Get16(b + 2), Get16(b + 4), Get16(b + 6), Get16(b + 8)};
  r.sum = Get32(b + 18);
  r.count = Get32(b + 22);
  return r;
}

int OpenStatistics(const std::string& name, const FidoAddress& main_address, bool commit) {
  if (stat.file.IsOpen()) CloseFile(&stat.file);
  stat = StatFile{};
  stat.name = name;
  stat.main_address = main_address;
  stat.commit = commit;
  if (name.empty()) return 0;
  int answer = OpenAndCheck();
  if (answer == platform::kDosFileNotFound) {
    answer = CreateWithHeader(name, main_address);
    if (answer == 0) answer = OpenAndCheck();
  }
  stat.disabled = answer != 0 && answer != kStatForeignAddress;
  return answer;
}

void UpdateStatistics(const FidoAddress& address, uint16_t type, uint32_t amount) {
  if (stat.disabled) return;
  CacheResult cached = UpdateCached(type, address, amount);
  if (cached == CacheResult::kDone) return;
  if (cached == CacheResult::kMiss && UpdateByScan(type, address, amount)) return;
  // A failed seek leaves no DOS code behind; report it as a general failure.
  uint16_t error = LastIoError() != 0 ? LastIoError() : platform::kDosGeneralFailure;
  if (stat.error == 0) stat.error = error;
  stat.disabled = true;
}

uint16_t CloseStatistics() {
  if (!stat.name.empty() && stat.file.IsOpen()) CloseFile(&stat.file);
  uint16_t error = stat.error;
  stat.error = 0;
  stat.disabled = true;
  return error;
}

}  // namespace kv
