// The two binary index files that tamreld writes and the router reads:
// NODEF.KVN lists the nodelist files the index was built from (name, time
// stamp, size), NODEX.KVN holds one 12-byte BossRecord per Zone, Region,
// Host and Hub line, ended by a zero record. Both sides encode and decode
// through these helpers so that the byte layout lives in one place. All
// numbers are little-endian.
#ifndef KV_NODELIST_INDEX_FORMAT_H_
#define KV_NODELIST_INDEX_FORMAT_H_

#include <cstdint>
#include <string>

namespace kv {

inline constexpr uint8_t kFileListFormat = 16;  // first byte of NODEF.KVN
inline constexpr int kFileListHeaderSize = 2;   // format byte, name form
inline constexpr int kShortNameField = 13;      // name form 1: length byte + 12
inline constexpr int kLongNameField = 256;      // name form 0: length byte + 255
inline constexpr int kShortEntrySize = 23;
inline constexpr int kLongEntrySize = 266;
inline constexpr int kBossRecordSize = 12;
inline constexpr int kMaxIndexedFiles = 255;            // file numbers 0 to 254
inline constexpr uint32_t kMaxLinePosition = 0xFFFFFF;  // 24 bits

// Name form byte of NODEF.KVN.
inline constexpr uint8_t kLongNames = 0;
inline constexpr uint8_t kShortNames = 1;

inline int EntrySize(uint8_t name_form) {
  return name_form == kShortNames ? kShortEntrySize : kLongEntrySize;
}
inline int NameFieldSize(uint8_t name_form) {
  return name_form == kShortNames ? kShortNameField : kLongNameField;
}

// One record of NODEX.KVN.
struct BossRecord {
  uint16_t region = 0;    // non-zero only in a region record
  uint16_t zone = 0;      // 0 only in the terminator
  uint16_t net = 0;       // non-zero only in host and hub records
  uint16_t hub = 0;       // non-zero only in hub records
  uint32_t position = 0;  // byte offset of the boss line, 24 bits
  uint8_t file = 0;       // entry number in NODEF.KVN
};

// One entry of NODEF.KVN.
struct NodelistFileEntry {
  uint8_t kind = 0;    // 0 nodelist, 1 override list; readers skip kinds above 1
  std::string name;    // without directory
  uint32_t stamp = 0;  // DOS packed date-time
  uint32_t size = 0;
};

inline uint16_t GetWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLong(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLong(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void EncodeBossRecord(const BossRecord& r, uint8_t* out) {
  PutWord(out + 0, r.region);
  PutWord(out + 2, r.zone);
  PutWord(out + 4, r.net);
  PutWord(out + 6, r.hub);
  PutLong(out + 8, (uint32_t(r.file) << 24) | (r.position & kMaxLinePosition));
}

inline BossRecord DecodeBossRecord(const uint8_t* in) {
  BossRecord r;
  r.region = GetWord(in + 0);
  r.zone = GetWord(in + 2);
  r.net = GetWord(in + 4);
  r.hub = GetWord(in + 6);
  uint32_t where = GetLong(in + 8);
  r.position = where & kMaxLinePosition;
  r.file = uint8_t(where >> 24);
  return r;
}

// Writes an entry of EntrySize(name_form) bytes; the name is cut to what
// its field holds and the bytes after it are zero.
inline void EncodeFileEntry(const NodelistFileEntry& e, uint8_t name_form, uint8_t* out) {
  int field = NameFieldSize(name_form);
  for (int i = 0; i < EntrySize(name_form); ++i) out[i] = 0;
  out[0] = e.kind;
  size_t length = e.name.size() < size_t(field - 1) ? e.name.size() : size_t(field - 1);
  out[2] = uint8_t(length);
  for (size_t i = 0; i < length; ++i) out[3 + i] = uint8_t(e.name[i]);
  PutLong(out + 2 + field, e.stamp);
  PutLong(out + 6 + field, e.size);
}

inline NodelistFileEntry DecodeFileEntry(const uint8_t* in, uint8_t name_form) {
  int field = NameFieldSize(name_form);
  NodelistFileEntry e;
  e.kind = in[0];
  size_t length = in[2];
  if (length > size_t(field - 1)) length = field - 1;
  e.name.assign(reinterpret_cast<const char*>(in + 3), length);
  e.stamp = GetLong(in + 2 + field);
  e.size = GetLong(in + 6 + field);
  return e;
}

}  // namespace kv

#endif  // KV_NODELIST_INDEX_FORMAT_H_
