// Statistics file access. See statistics.h.
#include "router/routing/statistics.h"

#include "common/files.h"
#include "common/text.h"

namespace kv {
namespace {

// Keeps running sums and counts per type and address in a file of fixed-size records, numbers
// stored low byte first. Record 0 is a header with the main address; the records after it hold one
// type and address pair each. Open comes first and creates a missing file; Update then tries the
// record it used last, and on a miss scans from record 1 and appends if nothing matches. The first
// failure stops further updates until the next Open, and Close hands that error to the caller.
void Put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
// The high half is widened before the shift; as a promoted int, a value of 0x8000 or more would
// overflow into the sign bit.
uint32_t Get32(const uint8_t* b) { return Get16(b) | (static_cast<uint32_t>(Get16(b + 2)) << 16); }

bool Matches(const StatRecord& r, uint16_t type, const FidoAddress& a) {
  return r.type == type && SameAddress(r.address, a);
}

// A short read is success with *present false and *record untouched, so callers can tell the end
// of the file from an I/O error. An incomplete last record counts as the end too.
bool ReadRecord(DosFile* file, int64_t number, StatRecord* record, bool* present) {
  StatRecordBytes b;
  size_t got = 0;
  if (!SeekTo(file, number * static_cast<int64_t>(kStatRecordSize))) return false;
  if (!ReadRetry(file, b.data(), b.size(), &got)) return false;
  *present = got == b.size();
  if (*present) *record = DecodeStatRecord(b.data());
  return true;
}

bool WriteRecord(DosFile* file, int64_t number, const StatRecord& record) {
  StatRecordBytes b = EncodeStatRecord(record);
  return SeekTo(file, number * static_cast<int64_t>(kStatRecordSize)) &&
         WriteRetry(file, b.data(), b.size());
}

uint16_t CreateWithHeader(const std::string& name, const FidoAddress& main_address) {
  DosFile file;
  AssignName(&file, name);
  if (!RewriteRetry(&file, platform::kModeReadWriteDenyWrite)) return LastIoError();
  StatRecord header;
  header.type = kStatSignature;
  header.address = main_address;
  // In the header the count field carries the creation time, not a number of updates.
  header.count = NowPacked();
  StatRecordBytes b = EncodeStatRecord(header);
  bool written = WriteRetry(&file, b.data(), b.size());
  // The write error is taken before the file is closed, since closing may replace the last code;
  // it also wins over an error from the close.
  uint16_t error = written ? 0 : LastIoError();
  uint16_t closed = CloseFile(&file);
  return error != 0 ? error : closed;
}

// The file stays open for the answers 0 and kStatForeignAddress, and is closed again when the
// header cannot be read.
int OpenAndCheck(DosFile* file, const std::string& name, const FidoAddress& main_address) {
  AssignName(file, name);
  if (!ResetRetry(file, platform::kModeReadWriteDenyWrite)) return LastIoError();
  StatRecord header;
  bool present = false;
  if (!ReadRecord(file, 0, &header, &present)) {
    uint16_t error = LastIoError();
    CloseFile(file);
    return error;
  }
  if (present && SameAddress(header.address, main_address)) return 0;
  return kStatForeignAddress;
}

}  // namespace

StatRecordBytes EncodeStatRecord(const StatRecord& r) {
  // Zeroing the buffer fixes bytes 10 to 17, which no field fills. A sum of 0x00012345 is laid
  // down from byte 18 as 45 23 01 00.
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

StatisticsFile::~StatisticsFile() {
  if (state_.file.IsOpen()) CloseFile(&state_.file);
}

int StatisticsFile::Open(const std::string& name, const FidoAddress& main_address, bool commit) {
  // An earlier file must be closed before the state is replaced, because its handle lives in that
  // state.
  if (state_.file.IsOpen()) CloseFile(&state_.file);
  state_ = State{};
  state_.name = name;
  state_.main_address = main_address;
  state_.commit = commit;
  if (name.empty()) return 0;
  int answer = OpenAndCheck(&state_.file, name, main_address);
  // Only a missing file is created; then it is opened by the same path as an existing one, so its
  // header is checked as well.
  if (answer == platform::kDosFileNotFound) {
    answer = CreateWithHeader(name, main_address);
    if (answer == 0) answer = OpenAndCheck(&state_.file, name, main_address);
  }
  // A foreign main address is reported but leaves updates on; the caller decides what to do about
  // it.
  state_.disabled = answer != 0 && answer != kStatForeignAddress;
  return answer;
}

void StatisticsFile::Update(const FidoAddress& address, uint16_t type, uint32_t amount) {
  if (state_.disabled) return;
  CacheResult cached = UpdateCached(type, address, amount);
  if (cached == CacheResult::kDone) return;
  // Only a miss leads to the scan; a failed read or write of the remembered record goes straight
  // to the error below.
  if (cached == CacheResult::kMiss && UpdateByScan(type, address, amount)) return;
  // A failed seek leaves no DOS code behind; report it as a general failure.
  uint16_t error = LastIoError() != 0 ? LastIoError() : platform::kDosGeneralFailure;
  if (state_.error == 0) state_.error = error;
  state_.disabled = true;
}

// The error is handed over once: a second call returns 0.
uint16_t StatisticsFile::Close() {
  if (!state_.name.empty() && state_.file.IsOpen()) CloseFile(&state_.file);
  uint16_t error = state_.error;
  state_.error = 0;
  state_.disabled = true;
  return error;
}

void StatisticsFile::Remember(int64_t number, uint16_t type, const FidoAddress& address) {
  state_.cached = true;
  state_.cached_type = type;
  state_.cached_address = address;
  state_.cached_record = number;
}

StatisticsFile::CacheResult StatisticsFile::UpdateCached(uint16_t type, const FidoAddress& address,
                                                         uint32_t amount) {
  if (!state_.cached || state_.cached_type != type ||
      !SameAddress(state_.cached_address, address)) {
    return CacheResult::kMiss;
  }
  StatRecord r;
  bool present = false;
  if (!ReadRecord(&state_.file, state_.cached_record, &r, &present)) return CacheResult::kFailed;
  // The remembered number is only a hint, so the record is read again and must still carry the
  // same type and address before it is changed.
  if (!present || !Matches(r, type, address)) return CacheResult::kMiss;
  r.sum += amount;
  r.count += 1;
  return WriteRecord(&state_.file, state_.cached_record, r) ? CacheResult::kDone
                                                            : CacheResult::kFailed;
}

// Starts at 1 to skip the header. With three records and no match, number 4 reads as not present
// and the new record is written there.
bool StatisticsFile::UpdateByScan(uint16_t type, const FidoAddress& address, uint32_t amount) {
  for (int64_t number = 1;; ++number) {
    StatRecord r;
    bool present = false;
    if (!ReadRecord(&state_.file, number, &r, &present)) return false;
    if (!present) {
      StatRecord fresh;
      fresh.type = type;
      fresh.address = address;
      fresh.sum = amount;
      fresh.count = 1;
      if (!WriteRecord(&state_.file, number, fresh)) return false;
      // Remembered only after the write succeeded, so the next update for this pair goes straight
      // to a record that exists.
      Remember(number, type, address);
      return true;
    }
    if (Matches(r, type, address)) {
      r.sum += amount;
      r.count += 1;
      if (!WriteRecord(&state_.file, number, r)) return false;
      Remember(number, type, address);
      if (state_.commit) CommitFile(state_.file);
      return true;
    }
  }
}

}  // namespace kv
