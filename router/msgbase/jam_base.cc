// JamBase: reading and writing JAM bases alongside other mail programs.
// Every size and offset read from the base files is checked against what
// the files and buffers hold before it is used, so a damaged base gives an
// error word and a message with what could be read, never a read out of
// range. Changes happen under the JAM lock; a refused lock writes nothing.
#include "router/msgbase/jam_base.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/msgbase/kludge.h"

namespace kv {
namespace {

constexpr size_t kMaxKludgeText = 32767;
constexpr size_t kMaxWriteBuffer = 32767;  // new text held before it spills
constexpr size_t kMaxKludgeValue = 240;
constexpr int64_t kWindowLead = 80;  // text window starts this far back
constexpr int64_t kIndexLead = 30;   // index window starts this far back

// Header field offsets.
constexpr size_t kRevision = 4;
constexpr size_t kSubfieldLen = 8;
constexpr size_t kMsgIdCrc = 16;
constexpr size_t kReplyCrc = 20;
constexpr size_t kReplyTo = 24;
constexpr size_t kReply1st = 28;
constexpr size_t kReplyNext = 32;
constexpr size_t kDateWritten = 36;
constexpr size_t kDateProcessed = 44;
constexpr size_t kMessageNumber = 48;
constexpr size_t kAttribute = 52;
constexpr size_t kTxtOffset = 60;
constexpr size_t kTxtLen = 64;
constexpr size_t kPasswordCrc = 68;
constexpr size_t kCost = 72;
// Base header field offsets.
constexpr size_t kDateCreated = 4;
constexpr size_t kModCounter = 8;
constexpr size_t kActiveMsgs = 12;
constexpr size_t kBasePasswordCrc = 16;
constexpr size_t kBaseMsgNum = 20;

// Subfield identifiers.
enum : uint16_t {
  kOAddress = 0,
  kDAddress = 1,
  kSenderName = 2,
  kReceiverName = 3,
  kMsgId = 4,
  kReplyId = 5,
  kSubject = 6,
  kPid = 7,
  kTrace = 8,
  kEnclosedFile = 9,
  kEnclosedFreq = 11,
  kFtsKludge = 2000,
  kSeenBy2d = 2001,
  kPath2d = 2002,
  kFlags = 2003,
};

KludgeHook& Hook() {
  static KludgeHook hook;
  return hook;
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t OpenBaseFile(const std::string& name, DosFile* file) {
  CloseFile(file);
  AssignName(file, name);
  return platform::Open(name, platform::kModeReadWriteDenyWrite, &file->handle);
}

// Reads up to `count` bytes at `offset`; *got tells how many came.
uint16_t ReadAt(DosFile* file, int64_t offset, void* buffer, size_t count, size_t* got) {
  *got = 0;
  if (!file->IsOpen()) return platform::kDosInvalidHandle;
  const uint16_t rc = platform::Seek(file->handle, offset, 0, nullptr);
  if (rc != 0) return rc;
  return ReadRetry(file, buffer, count, got) ? 0 : LastIoError();
}

uint16_t WriteAt(DosFile* file, int64_t offset, const void* buffer, size_t count) {
  if (!file->IsOpen()) return platform::kDosInvalidHandle;
  const uint16_t rc = platform::Seek(file->handle, offset, 0, nullptr);
  if (rc != 0) return rc;
  return WriteRetry(file, buffer, count) ? 0 : LastIoError();
}

int64_t SizeOf(const DosFile& file) {
  int64_t size = 0;
  if (!file.IsOpen() || platform::FileSize(file.handle, &size) != 0) return 0;
  return size;
}

// The value of a kludge line written as a subfield: from `from` on,
// leading ":" and surrounding blanks removed, at most `maximum` characters.
std::string KludgeValue(const std::string& line, size_t from, size_t maximum) {
  const std::string rest = from < line.size() ? line.substr(from) : std::string();
  return StripBoth(StripLeading(rest, ':'), ' ').substr(0, maximum);
}

// `line` begins with the kludge name `name`, followed by ":", a blank or
// nothing (so REPLYTO and REPLYADDR are not REPLY lines).
bool IsNamed(const std::string& line, const std::string& name) {
  return line.compare(0, name.size(), name) == 0 &&
         (line.size() == name.size() || line[name.size()] == ':' || line[name.size()] == ' ');
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

int32_t ClampNumber(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

}  // namespace

uint32_t JamNameCrc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : text) crc = Crc32Update(static_cast<uint8_t>(LowerChar(c)), crc);
  return crc;
}

JamBase::JamBase()
    : header_(kFixedHeaderSize + kMaxSubfields, 0),
      index_(kIndexWindowRecords),
      text_(kTextBufferSize) {}

JamBase::~JamBase() {
  DropSpillFile();
  // Handles are not left behind even when a caller forgot CloseArea.
  CloseArea();
}

void JamBase::SetKludgeHook(KludgeHook hook) { Hook() = std::move(hook); }

uint16_t JamBase::Fail(uint16_t code) {
  if (error_ == 0) error_ = code;
  return code;
}

uint16_t JamBase::FailWrite(const DosFile& file, uint16_t code) {
  if (error_ == 0) failed_file_ = file.name;
  change_failed_ = true;
  return Fail(code);
}

void JamBase::ClearError() {
  error_ = 0;
  failed_file_.clear();
}

uint32_t JamBase::Field(size_t offset) const { return Get32(&header_[offset]); }
void JamBase::SetField(size_t offset, uint32_t value) { Put32(&header_[offset], value); }
uint32_t JamBase::BaseField(size_t offset) const { return Get32(&base_header_[offset]); }
void JamBase::SetBaseField(size_t offset, uint32_t value) { Put32(&base_header_[offset], value); }
uint32_t JamBase::BaseMsgNum() const { return BaseField(kBaseMsgNum); }

// ---------------------------------------------------------------------------
// Area, lock and index
// ---------------------------------------------------------------------------

void JamBase::SetPath(const std::string& path) { path_ = platform::SlashPath(path); }

bool JamBase::AreaExists() { return FileExists(path_ + ".jhr"); }

uint16_t JamBase::OpenArea() {
  ClearError();
  index_count_ = 0;
  window_length_ = 0;
  base_header_.fill(0);
  uint16_t rc = OpenBaseFile(path_ + ".jhr", &jhr_);
  if (rc == 0) {
    // Byte 0 is covered by other programs' locks; it is not needed.
    size_t got = 0;
    rc = ReadAt(&jhr_, 1, &base_header_[1], kBaseHeaderSize - 1, &got);
    if (rc == 0 && got != kBaseHeaderSize - 1) rc = kJamDamaged;
  }
  DosFile* failed = &jhr_;
  if (rc == 0) rc = OpenBaseFile(path_ + ".jdt", failed = &jdt_);
  if (rc == 0) rc = OpenBaseFile(path_ + ".jdx", failed = &jdx_);
  if (rc == 0) return 0;
  failed_file_ = failed->name;
  return Fail(rc);
}

uint16_t JamBase::CloseArea() {
  uint16_t first = 0;
  for (DosFile* f : {&jhr_, &jdt_, &jdx_}) {
    const uint16_t rc = CloseFile(f);
    if (first == 0) first = rc;
  }
  lock_count_ = 0;
  return first;
}

uint16_t JamBase::CreateArea() {
  const std::string dir = DirectoryOf(path_);
  if (dir != "." && !MakePath(dir)) return platform::kDosPathNotFound;
  std::array<uint8_t, kBaseHeaderSize> base{};
  std::memcpy(base.data(), "JAM", 4);
  Put32(&base[kDateCreated], static_cast<uint32_t>(DosToUnix(NowPacked())));
  Put32(&base[kBasePasswordCrc], 0xFFFFFFFF);
  Put32(&base[kBaseMsgNum], 1);
  // Lower case, as other Linux programs look for the files (lookups of
  // existing bases ignore case).
  for (const char* ext : {".jhr", ".jlr", ".jdt", ".jdx"}) {
    DosFile f;
    AssignName(&f, path_ + ext);
    if (!RewriteRetry(&f, platform::kModeReadWriteDenyWrite)) return LastIoError();
    const bool ok = std::strcmp(ext, ".jhr") != 0 || WriteRetry(&f, base.data(), base.size());
    const uint16_t rc = ok ? 0 : LastIoError();
    CloseFile(&f);
    if (rc != 0) return rc;
  }
  return 0;
}

bool JamBase::Lock() {
  if (lock_count_ == 0) {
    if (!jhr_.IsOpen()) {
      Fail(platform::kDosInvalidHandle);
      return false;
    }
    const uint16_t rc = LockRetry(jhr_.handle, 0, 1);
    if (rc != 0) {
      Fail(rc);
      return false;
    }
    // Other programs may have changed the base header before we got the lock.
    std::array<uint8_t, kBaseHeaderSize> fresh{};
    size_t got = 0;
    const uint16_t read = ReadAt(&jhr_, 0, fresh.data(), fresh.size(), &got);
    if (read != 0 || got != fresh.size()) {
      platform::UnlockRegion(jhr_.handle, 0, 1);
      Fail(read != 0 ? read : kJamDamaged);
      return false;
    }
    base_header_ = fresh;
  }
  ++lock_count_;
  return true;
}

bool JamBase::Unlock() {
  if (lock_count_ == 0) return true;
  if (--lock_count_ > 0) return true;
  const uint16_t written = WriteAt(&jhr_, 0, base_header_.data(), base_header_.size());
  const uint16_t unlocked = platform::UnlockRegion(jhr_.handle, 0, 1);
  if (written != 0) FailWrite(jhr_, written);
  if (unlocked != 0) Fail(unlocked);
  return written == 0 && unlocked == 0;
}

int64_t JamBase::RecordCount() { return SizeOf(jdx_) / 8; }

bool JamBase::ReadIndex(int32_t number, IndexRecord* record) {
  const int64_t wanted = int64_t{number} - BaseMsgNum();
  if (wanted < 0 || wanted >= RecordCount()) return false;
  if (wanted < index_first_ || wanted >= index_first_ + static_cast<int64_t>(index_count_)) {
    index_first_ = std::max<int64_t>(0, wanted - kIndexLead);
    uint8_t raw[kIndexWindowRecords * 8];
    size_t got = 0;
    index_count_ = 0;
    if (ReadAt(&jdx_, index_first_ * 8, raw, sizeof raw, &got) != 0) return false;
    index_count_ = got / 8;
    for (size_t i = 0; i < index_count_; ++i) {
      index_[i].user_crc = Get32(&raw[8 * i]);
      index_[i].header_offset = Get32(&raw[8 * i + 4]);
    }
    if (wanted >= index_first_ + static_cast<int64_t>(index_count_)) return false;
  }
  *record = index_[wanted - index_first_];
  return true;
}

bool JamBase::ValidAt(int32_t number) {
  IndexRecord r;
  return ReadIndex(number, &r) && r.Valid();
}

int32_t JamBase::HighestNumber() { return ClampNumber(RecordCount() + BaseMsgNum() - 1); }

bool JamBase::MessageFound() {
  return current_ >= static_cast<int64_t>(BaseMsgNum()) && current_ <= HighestNumber();
}

void JamBase::SeekFrom(int32_t number) {
  current_ = ClampNumber(std::max<int64_t>(int64_t{number} - 1, int64_t{BaseMsgNum()} - 1));
  NextMessage();
}

void JamBase::NextMessage() {
  // Counted in 64 bits: a base whose numbers reach INT32_MAX must not wrap.
  const int64_t high = HighestNumber();
  int64_t n = std::max<int64_t>(current_, int64_t{BaseMsgNum()} - 1);
  if (n <= high) ++n;
  while (n <= high && !ValidAt(static_cast<int32_t>(n))) ++n;
  // Past the end beyond INT32_MAX is said by standing before the first number.
  current_ = n <= INT32_MAX ? static_cast<int32_t>(n) : ClampNumber(int64_t{BaseMsgNum()} - 1);
}

void JamBase::PrevMessage() {
  const int64_t base = BaseMsgNum();
  current_ = std::min<int32_t>(current_, ClampNumber(int64_t{HighestNumber()} + 1));
  if (current_ >= base) --current_;
  while (current_ >= base && !ValidAt(current_)) --current_;
}

int32_t JamBase::CountMessages() { return static_cast<int32_t>(BaseField(kActiveMsgs)); }

// ---------------------------------------------------------------------------
// Header fields
// ---------------------------------------------------------------------------

void JamBase::SetCost(uint16_t cost) { SetField(kCost, cost); }
void JamBase::SetReplyTo(int32_t number) { SetField(kReplyTo, static_cast<uint32_t>(number)); }
void JamBase::SetFirstReply(int32_t number) { SetField(kReply1st, static_cast<uint32_t>(number)); }
void JamBase::SetNextSibling(int32_t number) {
  SetField(kReplyNext, static_cast<uint32_t>(number));
}
uint16_t JamBase::GetCost() { return static_cast<uint16_t>(Field(kCost)); }
int32_t JamBase::GetReplyTo() { return static_cast<int32_t>(Field(kReplyTo)); }
int32_t JamBase::GetFirstReply() { return static_cast<int32_t>(Field(kReply1st)); }
int32_t JamBase::GetNextSibling() { return static_cast<int32_t>(Field(kReplyNext)); }
int32_t JamBase::GetMsgNumber() {
  const bool current_read = header_read_ && header_number_ == current_;
  return current_read ? static_cast<int32_t>(Field(kMessageNumber)) : current_;
}

uint32_t JamBase::Attributes() const { return Field(kAttribute); }

void JamBase::ChangeAttributes(uint32_t mask, bool set) {
  SetField(kAttribute, set ? (Attributes() | mask) : (Attributes() & ~mask));
}

uint32_t JamBase::DateWritten() const { return Field(kDateWritten); }
uint32_t JamBase::DateProcessed() const { return Field(kDateProcessed); }
void JamBase::SetDateProcessed(uint32_t unix_time) { SetField(kDateProcessed, unix_time); }

bool JamBase::UpdateHeader() {
  if (lock_count_ == 0) change_failed_ = false;
  if (!Lock()) return false;
  IndexRecord r;
  // Only the header that was read for this number may go back to its place.
  bool ok = header_read_ && header_number_ == current_ && ReadIndex(current_, &r) && r.Valid();
  if (ok) {
    const uint16_t rc = WriteAt(&jhr_, r.header_offset, header_.data(), kFixedHeaderSize);
    if (rc != 0) FailWrite(jhr_, rc);
    ok = rc == 0;
  }
  // Readers watch ModCounter to see that the base changed; Unlock writes it.
  if (ok) SetBaseField(kModCounter, BaseField(kModCounter) + 1);
  const bool unlocked = Unlock();
  return ok && unlocked;
}

void JamBase::DeleteMessage() {
  change_failed_ = false;
  if (!header_read_ || header_number_ != current_) {
    Fail(platform::kDosInvalidFunction);
    return;
  }
  if (IsDeleted()) return;
  if (!Lock()) {
    error_ = kMsgLockRefused;
    return;
  }
  const uint32_t active = BaseField(kActiveMsgs);
  ChangeAttributes(jam_attr::kDeleted, true);
  SetBaseField(kActiveMsgs, active > 0 ? active - 1 : 0);
  if (!UpdateHeader()) {
    ChangeAttributes(jam_attr::kDeleted, false);
    SetBaseField(kActiveMsgs, active);
    Unlock();
    return;
  }
  // UpdateHeader has raised ModCounter for the deletion.
  IndexRecord r;
  if (ReadIndex(current_, &r)) {
    const int64_t record = int64_t{current_} - BaseMsgNum();
    index_[record - index_first_] = IndexRecord();
    uint8_t raw[8];
    Put32(raw, 0xFFFFFFFF);
    Put32(raw + 4, 0xFFFFFFFF);
    const uint16_t rc = WriteAt(&jdx_, record * 8, raw, sizeof raw);
    if (rc != 0) FailWrite(jdx_, rc);
  }
  Unlock();
}

bool JamBase::PrepareMark(bool remove, bool keep, uint32_t processed, DeferredMark* mark) {
  change_failed_ = false;
  IndexRecord r;
  if (!header_read_ || header_number_ != current_ || !ReadIndex(current_, &r) || !r.Valid()) {
    Fail(platform::kDosInvalidFunction);
    return false;
  }
  mark->position = current_;
  mark->record = int64_t{current_} - BaseMsgNum();
  mark->header_offset = r.header_offset;
  mark->remove = remove;
  std::copy(header_.begin(), header_.begin() + kFixedHeaderSize, mark->header.begin());
  uint32_t attribute = Field(kAttribute);
  if (remove) {
    attribute |= jam_attr::kDeleted;
    mark->changes = 1;
  } else {
    // Kill/Sent cleared, then sent: two header writes when done at once.
    if (keep) attribute &= ~jam_attr::kKillSent;
    attribute |= jam_attr::kSent;
    Put32(&mark->header[kDateProcessed], processed);
    mark->changes = keep ? 2 : 1;
  }
  Put32(&mark->header[kAttribute], attribute);
  return true;
}

uint16_t JamBase::ApplyMark(const DeferredMark& mark) {
  change_failed_ = false;
  if (lock_count_ == 0) return Fail(platform::kDosInvalidFunction);
  uint16_t rc = WriteAt(&jhr_, mark.header_offset, mark.header.data(), mark.header.size());
  if (rc != 0) return FailWrite(jhr_, rc);
  SetBaseField(kModCounter, BaseField(kModCounter) + mark.changes);
  // The base header after each mark, as an unlock would write it: its
  // count and ModCounter agree with the headers whenever the run stops.
  if (!mark.remove) return WriteBaseHeader();
  const uint32_t active = BaseField(kActiveMsgs);
  SetBaseField(kActiveMsgs, active > 0 ? active - 1 : 0);
  if (mark.record >= index_first_ && mark.record < index_first_ + static_cast<int64_t>(index_count_)) {
    index_[static_cast<size_t>(mark.record - index_first_)] = IndexRecord();
  }
  uint8_t raw[8];
  Put32(raw, 0xFFFFFFFF);
  Put32(raw + 4, 0xFFFFFFFF);
  rc = WriteAt(&jdx_, mark.record * 8, raw, sizeof raw);
  if (rc != 0) FailWrite(jdx_, rc);
  const uint16_t base = WriteBaseHeader();
  return rc != 0 ? rc : base;
}

uint16_t JamBase::WriteBaseHeader() {
  const uint16_t rc = WriteAt(&jhr_, 0, base_header_.data(), base_header_.size());
  if (rc != 0) return FailWrite(jhr_, rc);
  written_base_ = base_header_;
  return 0;
}

bool JamBase::UnlockMarks() {
  if (lock_count_ != 1 || base_header_ != written_base_) return Unlock();
  lock_count_ = 0;
  const uint16_t unlocked = platform::UnlockRegion(jhr_.handle, 0, 1);
  if (unlocked != 0) Fail(unlocked);
  return unlocked == 0;
}

// ---------------------------------------------------------------------------
// Opening and reading
// ---------------------------------------------------------------------------

void JamBase::AddKludgeLine(const std::string& line) {
  if (Hook()) Hook()(line);
  ParseFlagsTokens(line, &flags_tokens_);
  if (kludge_text_.size() + line.size() + 2 <= kMaxKludgeText) {
    kludge_text_ += '\x01' + line + '\r';
  }
}

void JamBase::TakeSubfield(uint16_t id, const std::string& raw) {
  // A value ends at its first NUL: written into a packet, the bytes behind
  // it would end the field there and make the rest unreadable. A kludge
  // line also ends at a line break, which would start a line of its own.
  const std::string value = raw.substr(0, raw.find('\0'));
  const std::string kludge =
      value.substr(0, value.find_first_of("\r\n")).substr(0, kMaxKludgeValue);
  FidoAddress a;
  switch (id) {
    case kOAddress:
      if (ParseAddress(value.substr(0, 128), FidoAddress(), &a)) orig_ = a;
      break;
    case kDAddress:
      if (ParseAddress(value.substr(0, 128), FidoAddress(), &a)) dest_ = a;
      break;
    case kSenderName:
      from_ = value.substr(0, 65);
      break;
    case kReceiverName:
      to_ = value.substr(0, 65);
      break;
    case kSubject:
      subject_ = value.substr(0, 100);
      break;
    case kEnclosedFile:
      if (IsFileAttach()) subject_ = value.substr(0, 100);
      break;
    case kEnclosedFreq:
      if (IsFileRequest()) subject_ = value.substr(0, 100);
      break;
    case kMsgId:
      AddKludgeLine("MSGID: " + kludge);
      break;
    case kReplyId:
      AddKludgeLine("REPLY: " + kludge);
      break;
    case kPid:
      AddKludgeLine("PID: " + kludge);
      break;
    case kTrace:
      AddKludgeLine("Via " + kludge);
      break;
    case kFtsKludge:
      AddKludgeLine(kludge);
      break;
    case kSeenBy2d:
      AddKludgeLine("SEEN-BY: " + kludge);
      break;
    case kPath2d:
      AddKludgeLine("PATH: " + kludge);
      break;
    case kFlags:
      AddKludgeLine("FLAGS: " + kludge);
      break;
    default:
      break;
  }
}

void JamBase::OpenMessage() {
  ClearError();
  line_open_ = 0;
  from_.clear();
  to_.clear();
  subject_.clear();
  orig_ = FidoAddress();
  dest_ = FidoAddress();
  kludge_text_.clear();
  flags_tokens_.Clear();
  header_read_ = false;
  std::fill(header_.begin(), header_.end(), 0);
  text_pos_ = 0;
  text_end_ = -1;
  if (!MessageFound()) return;

  IndexRecord r;
  if (!ReadIndex(current_, &r) || !r.Valid()) {
    Fail(kJamDamaged);
    return;
  }
  size_t got = 0;
  uint16_t rc = ReadAt(&jhr_, r.header_offset, header_.data(), kFixedHeaderSize, &got);
  if (rc != 0 || got < kFixedHeaderSize || std::memcmp(header_.data(), "JAM", 4) != 0) {
    std::fill(header_.begin(), header_.end(), 0);
    Fail(rc != 0 ? rc : kJamDamaged);
    return;
  }
  // Only the subfields the header declares are read, at most the buffer.
  size_t subfields = 0;
  rc = ReadAt(&jhr_, int64_t{r.header_offset} + kFixedHeaderSize, &header_[kFixedHeaderSize],
              std::min<size_t>(Field(kSubfieldLen), kMaxSubfields), &subfields);
  if (rc != 0) Fail(rc);
  header_read_ = true;
  header_number_ = current_;

  const DateTime written = UnixToDateTime(int64_t{Field(kDateWritten)});
  date_ = FormatDateTime("MM-DD-YY", written);
  time_ = FormatDateTime("HH:II", written);

  // The subfields must lie within what was read and within SubfieldLen.
  const size_t available = subfields;
  const size_t declared = Field(kSubfieldLen);
  if (std::min(declared, kMaxSubfields) > available) Fail(kJamDamaged);
  const size_t limit = std::min({declared, available, kMaxSubfields});
  size_t at = 0;
  while (at < limit) {
    const uint8_t* p = &header_[kFixedHeaderSize + at];
    const size_t length = Get32(p + 4);
    if (limit - at < 8 || length > limit - at - 8) {
      Fail(kJamDamaged);
      break;
    }
    const uint16_t id = static_cast<uint16_t>(p[0] | p[1] << 8);
    const uint16_t high_id = static_cast<uint16_t>(p[2] | p[3] << 8);
    if (high_id == 0) TakeSubfield(id, std::string(reinterpret_cast<const char*>(p + 8), length));
    at += 8 + length;
  }
  if (int64_t{Field(kTxtOffset)} + Field(kTxtLen) > SizeOf(jdt_)) Fail(kJamDamaged);
  RewindText();
}

void JamBase::RewindText() {
  line_open_ = 0;
  const int64_t offset = Field(kTxtOffset);
  // A text said to reach past the end of .JDT ends where the file ends.
  text_end_ = std::min<int64_t>(offset + Field(kTxtLen), SizeOf(jdt_)) - 1;
  text_pos_ = kludge_text_.empty() ? offset : -static_cast<int64_t>(kludge_text_.size());
}

char JamBase::ReadChar() {
  if (text_pos_ < 0) {
    const int64_t length = static_cast<int64_t>(kludge_text_.size());
    if (length == 0) {
      text_pos_ = Field(kTxtOffset);
      return ReadChar();
    }
    if (text_pos_ < -length) text_pos_ = -length;
    const char c = kludge_text_[length + text_pos_];
    if (++text_pos_ == 0) text_pos_ = Field(kTxtOffset);
    return c;
  }
  if (EndOfText()) return 0;
  if (text_pos_ < window_start_ ||
      text_pos_ >= window_start_ + static_cast<int64_t>(window_length_)) {
    window_start_ = std::max<int64_t>(0, text_pos_ - kWindowLead);
    window_length_ = 0;
    const uint16_t rc = ReadAt(&jdt_, window_start_, text_.data(), text_.size(), &window_length_);
    if (rc != 0 || text_pos_ >= window_start_ + static_cast<int64_t>(window_length_)) {
      if (rc != 0) Fail(rc);
      text_end_ = text_pos_ - 1;  // nothing more can be read
      return 0;
    }
  }
  return text_[text_pos_++ - window_start_];
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void JamBase::DropSpillFile() {
  if (!spill_.IsOpen() && spill_.name.empty()) return;
  CloseFile(&spill_);
  if (!spill_.name.empty()) DeleteFile(spill_.name);
  spill_ = DosFile();
}

void JamBase::CreateMessage() {
  DropSpillFile();
  ClearError();
  text_pos_ = 0;
  text_end_ = -1;
  write_length_ = 0;
  spilled_ = 0;
  window_length_ = 0;
  line_open_ = 0;
  header_read_ = false;
  std::fill(header_.begin(), header_.end(), 0);
  SetField(kMsgIdCrc, 0xFFFFFFFF);
  SetField(kReplyCrc, 0xFFFFFFFF);
  SetField(kPasswordCrc, 0xFFFFFFFF);
  from_.clear();
  to_.clear();
  subject_.clear();
  orig_ = FidoAddress();
  dest_ = FidoAddress();
  kludge_text_.clear();
  const uint32_t now = NowPacked();
  date_ = DosDateText(now);
  time_ = DosTimeText(now).substr(0, 5);
}

uint16_t JamBase::Spill() {
  if (!spill_.IsOpen()) {
    const std::string name = UniqueFileName(DirectoryOf(path_));
    if (name.empty()) return Fail(platform::kDosCannotMake);
    AssignName(&spill_, name);
    if (!RewriteRetry(&spill_, platform::kModeReadWriteDenyNone)) {
      const uint16_t rc = LastIoError();
      spill_ = DosFile();
      return Fail(rc);
    }
  }
  const bool ok = WriteRetry(&spill_, text_.data(), write_length_);
  spilled_ += static_cast<int64_t>(write_length_);
  write_length_ = 0;
  return ok ? 0 : Fail(LastIoError());
}

void JamBase::WriteChar(char c) {
  if (c == '\r') {
    line_open_ = 0;
  } else if (c != '\n') {
    line_open_ = 1;
  }
  if (write_length_ >= kMaxWriteBuffer) Spill();
  text_[write_length_++] = c;
}

bool JamBase::AppendSubfield(uint16_t id, const std::string& value) {
  const size_t used = Field(kSubfieldLen);
  if (used + value.size() + 8 >= kMaxSubfields) return false;
  uint8_t* p = &header_[kFixedHeaderSize + used];
  p[0] = static_cast<uint8_t>(id);
  p[1] = static_cast<uint8_t>(id >> 8);
  p[2] = p[3] = 0;
  Put32(p + 4, static_cast<uint32_t>(value.size()));
  std::memcpy(p + 8, value.data(), value.size());
  SetField(kSubfieldLen, static_cast<uint32_t>(used + 8 + value.size()));
  return true;
}

void JamBase::WriteKludge(const std::string& kludge) {
  const std::string line = !kludge.empty() && kludge[0] == '\x01' ? kludge.substr(1) : kludge;
  if (IsNamed(line, "PID")) {
    AppendSubfield(kPid, KludgeValue(line, 3, 40));
  } else if (IsNamed(line, "MSGID")) {
    const std::string value = KludgeValue(line, 5, 100);
    SetField(kMsgIdCrc, JamNameCrc(value));
    AppendSubfield(kMsgId, value);
  } else if (line.compare(0, 4, "INTL") == 0 || line.compare(0, 4, "TOPT") == 0 ||
             line.compare(0, 4, "FMPT") == 0) {
    // The addresses live in OADDRESS and DADDRESS.
  } else if (IsNamed(line, "REPLY")) {
    const std::string value = KludgeValue(line, 5, 100);
    SetField(kReplyCrc, JamNameCrc(value));
    AppendSubfield(kReplyId, value);
  } else if (IsNamed(line, "PATH")) {
    AppendSubfield(kPath2d, KludgeValue(line, 4, kMaxKludgeValue));
  } else {
    AppendSubfield(kFtsKludge, StripBoth(line, ' '));
  }
}

uint16_t JamBase::AppendText(int64_t* text_length) {
  const int64_t offset = SizeOf(jdt_);
  *text_length = spilled_ + static_cast<int64_t>(write_length_);
  if (spilled_ == 0) return WriteAt(&jdt_, offset, text_.data(), write_length_);
  if (!WriteRetry(&spill_, text_.data(), write_length_)) return LastIoError();
  write_length_ = 0;
  int64_t copied = 0;
  while (copied < *text_length) {
    size_t got = 0;
    uint16_t rc = ReadAt(&spill_, copied, text_.data(), text_.size(), &got);
    if (rc == 0 && got == 0) rc = platform::kDosReadFault;
    if (rc == 0) rc = WriteAt(&jdt_, offset + copied, text_.data(), got);
    if (rc != 0) return rc;
    copied += static_cast<int64_t>(got);
  }
  DropSpillFile();
  return 0;
}

uint16_t JamBase::SaveMessage() {
  if (line_open_ != 0) {
    WriteChar('\r');
    WriteChar('\n');
  }
  // A text that could not be spilled is incomplete; it is not stored.
  if (error_ != 0) return error_;
  std::memcpy(header_.data(), "JAM", 4);
  header_[kRevision] = 1;
  header_[kRevision + 1] = 0;
  static constexpr uint32_t kTypeBits[] = {jam_attr::kTypeLocal, jam_attr::kTypeEchomail,
                                           jam_attr::kTypeNetmail};
  if (area_kind_ <= 2) ChangeAttributes(kTypeBits[area_kind_], true);
  SetField(kDateProcessed, static_cast<uint32_t>(DosToUnix(NowPacked())));
  DateTime written;
  const int year = TextToNum(date_.substr(6, 2));
  written.year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  written.month = static_cast<uint16_t>(TextToNum(date_.substr(0, 2)));
  written.day = static_cast<uint16_t>(TextToNum(date_.substr(3, 2)));
  written.hour = static_cast<uint16_t>(TextToNum(time_.substr(0, 2)));
  written.minute = static_cast<uint16_t>(TextToNum(time_.substr(3, 2)));
  SetField(kDateWritten, static_cast<uint32_t>(DateTimeToUnix(written)));

  if (!Lock()) {
    error_ = kMsgLockRefused;
    return error_;
  }
  const int32_t number = ClampNumber(int64_t{HighestNumber()} + 1);
  SetField(kTxtOffset, static_cast<uint32_t>(SizeOf(jdt_)));
  SetField(kMessageNumber, static_cast<uint32_t>(number));
  int64_t text_length = 0;
  uint16_t rc = AppendText(&text_length);
  SetField(kTxtLen, static_cast<uint32_t>(text_length));

  const int64_t header_offset = SizeOf(jhr_);
  if (rc == 0) {
    uint8_t record[8];
    Put32(record, JamNameCrc(to_));
    Put32(record + 4, static_cast<uint32_t>(header_offset));
    rc = WriteAt(&jdx_, RecordCount() * 8, record, sizeof record);
  }
  if (rc == 0) {
    if (!to_.empty()) AppendSubfield(kReceiverName, to_);
    if (!from_.empty()) AppendSubfield(kSenderName, from_);
    if (!subject_.empty()) AppendSubfield(IsFileRequest() ? kEnclosedFreq : kSubject, subject_);
    const FidoAddress zero;
    if (!SameAddress(dest_, zero)) AppendSubfield(kDAddress, FormatAddress(dest_));
    if (!SameAddress(orig_, zero)) AppendSubfield(kOAddress, FormatAddress(orig_));
    const size_t subfields = std::min<size_t>(Field(kSubfieldLen), kMaxSubfields);
    rc = WriteAt(&jhr_, header_offset, header_.data(), kFixedHeaderSize + subfields);
  }
  if (rc == 0) {
    SetBaseField(kActiveMsgs, BaseField(kActiveMsgs) + 1);
    SetBaseField(kModCounter, BaseField(kModCounter) + 1);
  }
  if (rc != 0) Fail(rc);
  Unlock();
  index_count_ = 0;
  window_length_ = 0;
  header_read_ = rc == 0;
  header_number_ = number;
  return error_;
}

}  // namespace kv
