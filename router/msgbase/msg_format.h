// The layout of a *.MSG file, shared by the reader and the writer of the
// message base and by the code that reads or writes a header raw: a fixed
// header of 190 bytes, little-endian words, then the text, ended by a zero
// byte. The two date words after the addresses hold the DOS packed time
// the message was written and the time it arrived, low word first.
#ifndef KV_ROUTER_MSGBASE_MSG_FORMAT_H_
#define KV_ROUTER_MSGBASE_MSG_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace kv::msg_format {

// Zero-terminated text fields: offset and size (the zero included).
inline constexpr int32_t kFromOffset = 0;
inline constexpr size_t kFromSize = 36;
inline constexpr int32_t kToOffset = 36;
inline constexpr size_t kToSize = 36;
inline constexpr int32_t kSubjectOffset = 72;
inline constexpr size_t kSubjectSize = 72;
// "DD Mon YY  HH:MM:SS" and its zero; the time part starts at kTimeOffset.
inline constexpr int32_t kDateOffset = 144;
inline constexpr size_t kDateSize = 20;
inline constexpr int32_t kTimeOffset = 155;

// Words.
inline constexpr int32_t kTimesReadOffset = 164;
inline constexpr int32_t kDestNodeOffset = 166;
inline constexpr int32_t kOrigNodeOffset = 168;
inline constexpr int32_t kCostOffset = 170;
inline constexpr int32_t kOrigNetOffset = 172;
inline constexpr int32_t kDestNetOffset = 174;
inline constexpr int32_t kDateWrittenOffset = 176;  // two words
inline constexpr int32_t kDateArrivedOffset = 180;  // two words
inline constexpr int32_t kReplyToOffset = 184;
inline constexpr int32_t kAttributeOffset = 186;  // msg_attr bits
inline constexpr int32_t kFirstReplyOffset = 188;

// The header's size, where the text begins.
inline constexpr int32_t kHeaderSize = 190;

static_assert(kSubjectOffset + static_cast<int32_t>(kSubjectSize) == kDateOffset);
static_assert(kDateOffset + static_cast<int32_t>(kDateSize) == kTimesReadOffset);
static_assert(kFirstReplyOffset + 2 == kHeaderSize);

}  // namespace kv::msg_format

#endif  // KV_ROUTER_MSGBASE_MSG_FORMAT_H_
