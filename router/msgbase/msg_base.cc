// MsgBase: the *.MSG directory area. Header fields are read and written in
// place at their FTS-0001 offsets through the message's BufferedFile, so a
// flag change is one byte patched in the window; a text that fits the text
// buffer is read into it once and its lines cut in place, a longer one is
// read from the file in pieces of at most 255 bytes and never held whole. Zones and points come from the
// default zone and the INTL, TOPT and FMPT kludges, since the header keeps
// its date stamps where other formats keep zones.
#include "router/msgbase/msg_base.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/line_wrap.h"
#include "router/msgbase/msg_format.h"

namespace kv {
namespace {

// Most messages fit the window whole, so their text is read from the file
// once and every later pass over it (kludges, packing) is served from memory.
constexpr size_t kWindowSize = 16384;
// A line keeps at most 254 bytes and may drop one blank before them, so 255 bytes are enough for a
// full line of plain text. Skipped line feeds use up the piece too; if it runs out before a
// carriage return, the line ends there with line_open_ left at 1.
constexpr size_t kPieceSize = 255;
// OpenMessage reads lines at this length and skips the rest of a longer one, so a kludge reaches
// the parsers and the hook with at most 128 bytes, its ^A counted.
constexpr int kOpenLineMax = 128;
constexpr int kSaveAttempts = 10;  // numbers taken by others in a row before giving up
constexpr uint8_t kMessageAttributes = platform::kAttrReadOnly | platform::kAttrArchive;
// OpenMessage stores these two when ParseDateText fails. They keep the eight- and five-character
// shapes of a parsed date and time, which code that slices by position relies on.
constexpr char kUnreadableDate[] = "09-06-89";
constexpr char kUnreadableTime[] = "19:76";

// One hook serves all MsgBase objects. As a local static it is built on first use, so it can be
// set or called whatever the initialization order of other globals. GlobalOptions works the same
// way.
KludgeHook& Hook() {
  static KludgeHook hook;
  return hook;
}

MsgBaseOptions& GlobalOptions() {
  static MsgBaseOptions options;
  return options;
}

// The message number of a directory entry: its base name, all decimal
// digits. False for anything else (NOTE.MSG, 1A.MSG, .MSG). A number past
// the range reads as one above kMaxNumber, whatever its digits.
bool MessageNumberOf(const std::string& name, int64_t* number) {
  // The last dot ends the base name: "12.MSG" gives the digits "12", and a name without a dot is
  // taken whole.
  const size_t dot = name.rfind('.');
  const size_t end = dot == std::string::npos ? name.size() : dot;
  if (end == 0) return false;
  int64_t n = 0;
  for (size_t i = 0; i < end; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return false;
    // Clamping at each digit keeps n * 10 within 64 bits however long the name is. A clamped value
    // stays clamped, since ten times it is again above the limit.
    n = std::min<int64_t>(n * 10 + (c - '0'), int64_t{MsgBase::kMaxNumber} + 1);
  }
  *number = n;
  return true;
}

// Feeds the line reader from one piece of text held in memory.
class PieceSource {
  // The first comparison rules out most text bytes with one test. The cast matters where char is
  // signed: bytes from 0x80 up would otherwise be negative and go through all the tests.
  static bool IsSpecial(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == 0 || c == '\n' || c == '\r' || c == ' ');
  }

 public:
  // Keeps only the pointer, so the piece must stay in place and unchanged while the source is in
  // use.
  PieceSource(const char* data, size_t size) : data_(data), size_(size) {}
  bool Next(char* c) {
    if (at_ >= size_) return false;
    *c = data_[at_++];
    return true;
  }
  int64_t Mark() { return at_; }
  void Resume(int64_t mark) { at_ = static_cast<size_t>(mark); }
  // Bytes consumed, not bytes looked at: after Resume it falls back to the break, and
  // ReadRawLineInto advances text_pos_ by exactly this much.
  size_t Used() const { return at_; }
  std::string_view Rest() const { return std::string_view(data_ + at_, size_ - at_); }
  // No bounds check: the count must not exceed the size of Rest(). WrapLineInto keeps to this, as
  // it skips up to and including a carriage return it found there.
  void Skip(size_t count) { at_ += count; }
  std::string_view PlainRun(size_t limit) {
    const size_t start = at_;
    const size_t end = std::min(size_, start + limit);
    while (at_ < end && !IsSpecial(data_[at_])) ++at_;
    return std::string_view(data_ + start, at_ - start);
  }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
};

// "1999" or "99" style two digits from `text` at 0-based `at`.
int TwoDigits(const std::string& text, size_t at) {
  // Text too short for both digits gives 0, so a date or time that was never set can be passed in.
  return at + 2 <= text.size() ? TextToNum(text.substr(at, 2)) : 0;
}

// Blanks in the first `count` characters become "0".
void ZeroBlanks(std::string* s, size_t count) {
  for (size_t i = 0; i < s->size() && i < count; ++i) {
    if ((*s)[i] == ' ') (*s)[i] = '0';
  }
}

// Compares without regard to case: "Mar" matches at m = 2 and gives "03". An unknown abbreviation
// gives "00", not an error.
std::string MonthNumberText(const std::string& abbrev) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const std::string upper = UpperText(abbrev);
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (upper == kMonths[m]) month = m + 1;
  }
  return PadLeft(NumText(month), '0', 2);
}

}  // namespace

MsgBase::MsgBase() : file_(std::make_unique<BufferedFile>(kWindowSize)) {}

MsgBase::~MsgBase() { EndMessageState(); }

void MsgBase::SetKludgeHook(KludgeHook hook) { Hook() = std::move(hook); }
void MsgBase::SetOptions(const MsgBaseOptions& options) { GlobalOptions() = options; }
const MsgBaseOptions& MsgBase::Options() { return GlobalOptions(); }

// Name of a message already in the area. A file such as "007.MSG" is message 7 but cannot be found
// by building a name from the number, so its real spelling is looked up in odd_names_ first.
std::string MsgBase::MessageFileName(int32_t number) const {
  if (!odd_names_.empty()) {
    const auto odd = odd_names_.find(number);
    if (odd != odd_names_.end()) return path_ + odd->second;
  }
  return path_ + NumText(number) + extension_;
}

// Leaves odd_names_ out on purpose: a file about to be created or renamed gets the plain number
// and the area's extension, even if an odd spelling is recorded for that number.
std::string MsgBase::NewMessageFileName(int32_t number) const {
  return path_ + NumText(number) + extension_;
}

bool MsgBase::IsPreferredName(const std::string& name, int32_t number) const {
  return name == NumText(number) + extension_;
}

// ---------------------------------------------------------------------------
// Area and numbering
// ---------------------------------------------------------------------------

void MsgBase::SetPath(const std::string& path) { path_ = AddBackslash(platform::SlashPath(path)); }

uint16_t MsgBase::OpenArea() { return OpenAreaSince(0); }

// Messages stamped before min_stamp stay on disk but out of the bitmap, so navigation and counting
// pass over them. The stamp must be stored before the scan, which reads it, and it also holds for
// later rescans until a save sets it to 0.
uint16_t MsgBase::OpenAreaSince(uint32_t min_stamp) {
  min_stamp_ = min_stamp;
  if (!PathExists(path_)) {
    ScanDirectory();  // leaves the bitmap empty
    return kMsgAreaMissing;
  }
  ScanDirectory();
  return 0;
}

uint16_t MsgBase::CreateArea() { return MakePath(path_) ? 0 : 1; }

bool MsgBase::AreaExists() { return PathExists(path_); }

bool MsgBase::IsPresent(int32_t n) const {
  return n > 0 && n <= highest_seen_ && present_.Contains(static_cast<uint32_t>(n));
}

// Erasing leaves highest_seen_ as it was, so that field is an upper bound for searches and not the
// highest message; HighestNumber asks the bitmap instead.
void MsgBase::SetPresent(int32_t n, bool on) {
  // A negative number cast to unsigned would turn into a huge one in the bitmap.
  if (n <= 0) return;
  if (on) {
    present_.Insert(static_cast<uint32_t>(n));
    highest_seen_ = std::max(highest_seen_, n);
  } else {
    present_.Erase(static_cast<uint32_t>(n));
  }
}

// Rebuilds the bitmap, the odd spellings, the extension and renumber_needed_ from the directory.
// current_ is not touched, so a caller can rescan without losing its place. Files sharing a number
// are renamed apart at the end, so a scan can change the directory.
void MsgBase::ScanDirectory() {
  renumber_needed_ = false;
  present_.Clear();
  highest_seen_ = 0;
  odd_names_.clear();
  NumberSet seen;  // every number found, old files too
  std::vector<int32_t> shared;
  platform::DirSearch search;
  platform::DirEntry entry;
  int32_t lower_names = 0;
  int32_t other_names = 0;
  for (uint16_t rc = search.First(path_ + "*.MSG", kMessageAttributes, &entry); rc == 0;
       rc = search.Next(&entry)) {
    int64_t number = 0;
    // Number 0 is left out because 0 stands for "no current message" throughout the class.
    if (!MessageNumberOf(entry.name, &number) || number == 0) continue;
    const bool lower =
        entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".msg") == 0;
    ++(lower ? lower_names : other_names);
    // Such a file has no usable number and stays out of the bitmap; the flag records that Renumber
    // has work to do.
    if (number > kMaxNumber) {
      renumber_needed_ = true;
      continue;
    }
    const int32_t n = static_cast<int32_t>(number);
    // "7.msg" and "007.msg" both read as 7, so the second one met puts 7 on the list. Three such
    // files list it twice, which does no harm because SeparateSharedNumbers keys a map by number.
    if (!seen.Insert(static_cast<uint32_t>(n))) shared.push_back(n);
    const std::string plain = NumText(n);
    if (entry.name != plain + ".msg" && entry.name != plain + ".MSG") odd_names_[n] = entry.name;
    // Only the bitmap depends on the stamp. Old files were already entered in seen and odd_names_
    // above, so a number they share with a new file is still noticed.
    if (entry.stamp >= min_stamp_) SetPresent(n, true);
  }
  // Ties and an empty area go to lower case, the spelling Linux tossers read.
  extension_ = lower_names >= other_names ? ".msg" : ".MSG";
  // Must come after extension_ is chosen, since both the choice of the file that keeps its number
  // and the new names are built from it.
  if (!shared.empty()) SeparateSharedNumbers(shared);
}

// Reads the directory a second time to collect all files under the shared numbers and the highest
// number in use, then moves all but one file of each number above that. With "7.msg", "007.msg"
// and a highest number of 12 in a lower-case area, "7.msg" stays and "007.msg" becomes "13.msg".
void MsgBase::SeparateSharedNumbers(const std::vector<int32_t>& shared) {
  std::unordered_map<int32_t, std::vector<platform::DirEntry>> holders;
  for (int32_t n : shared) holders[n];
  int64_t highest_any = 0;
  platform::DirSearch search;
  platform::DirEntry entry;
  for (uint16_t rc = search.First(path_ + "*.MSG", kMessageAttributes, &entry); rc == 0;
       rc = search.Next(&entry)) {
    int64_t n = 0;
    if (!MessageNumberOf(entry.name, &n) || n == 0 || n > kMaxNumber) continue;
    // Counts old files too, whatever min_stamp_ says, so that the first free number lies above
    // everything the directory showed.
    highest_any = std::max(highest_any, n);
    const auto holder = holders.find(static_cast<int32_t>(n));
    if (holder != holders.end()) holder->second.push_back(entry);
  }
  int64_t free_number = highest_any + 1;
  for (auto& [n, files] : holders) {
    // The file spelled as the area spells its messages keeps the number.
    size_t keep = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (IsPreferredName(files[i].name, n)) keep = i;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == keep) continue;
      const std::string from = path_ + files[i].name;
      // Starting from "access denied" lets the loop run its first attempt. If the numbers are
      // already used up, the loop is skipped and this value leads to the error report below.
      uint16_t rc = platform::kDosAccessDenied;
      while (rc == platform::kDosAccessDenied && free_number <= kMaxNumber) {
        rc = platform::Rename(from, NewMessageFileName(static_cast<int32_t>(free_number)));
        if (rc == platform::kDosAccessDenied) ++free_number;  // taken meanwhile
      }
      // The file keeps its name and its shared number; free_number is not advanced, so the next
      // file tries the same one.
      if (rc != 0) {
        LogLine(kMarkError, "Can't give " + from + " a number of its own: " + path_ +
                                files[keep].name + " has the same number");
        continue;
      }
      const std::string to = NewMessageFileName(static_cast<int32_t>(free_number));
      LogLine(kMarkNotable, "Renamed " + from + " to " + to + ": " + path_ + files[keep].name +
                                " has the same number");
      // The renamed file gets into the bitmap by the same stamp rule as in ScanDirectory.
      if (files[i].stamp >= min_stamp_) SetPresent(static_cast<int32_t>(free_number), true);
      ++free_number;
    }
    const std::string& kept = files[keep].name;
    if (kept == NumText(n) + ".msg" || kept == NumText(n) + ".MSG") {
      odd_names_.erase(n);
    } else {
      odd_names_[n] = kept;
    }
    if (files[keep].stamp >= min_stamp_) SetPresent(n, true);
  }
}

void MsgBase::SeekFrom(int32_t number) {
  // NextMessage looks strictly after current_, so stepping back by one lets `number` itself be
  // found. With messages 3 and 8, SeekFrom(5) sets current_ to 4, searches from 5 and ends at 8.
  current_ = number - 1;
  NextMessage();
}

void MsgBase::NextMessage() {
  // With no current message (0 or below) the search starts at 1. The sum is made in 64 bits so
  // that the largest int32_t does not overflow.
  const int64_t from = int64_t{std::max(current_, 0)} + 1;
  uint32_t n = 0;
  current_ = from <= highest_seen_ && present_.NextFrom(static_cast<uint32_t>(from), &n) &&
                     n <= static_cast<uint32_t>(highest_seen_)
                 ? static_cast<int32_t>(n)
                 : 0;
}

void MsgBase::PrevMessage() {
  uint32_t n = 0;
  // From message 1, or from no message at all, the result is 0: stepping back never wraps round to
  // the last message.
  current_ = current_ > 1 && present_.PrevFrom(static_cast<uint32_t>(current_ - 1), &n)
                 ? static_cast<int32_t>(n)
                 : 0;
}

int32_t MsgBase::HighestNumber() { return static_cast<int32_t>(present_.Highest()); }

int32_t MsgBase::NumberAfterHighest() {
  // New numbers start at kFirstNewNumber even in an empty area or one holding only lower numbers.
  return std::max(HighestNumber(), kFirstNewNumber - 1) + 1;
}

int32_t MsgBase::CountMessages() { return static_cast<int32_t>(present_.Count()); }

// While the message is open it is held denying writes, and a file held so
// is never deleted (nor renamed) by the programs sharing the area.
bool MsgBase::IsDeleted() {
  if (message_file_open_ && file_->IsOpen()) return false;
  // Asks the disk and not the bitmap, so a message removed by another program since the scan
  // counts as deleted.
  return !FileExists(MessageFileName(current_));
}

// The order matters: our own hold on the file is released first, and the name is looked up before
// the odd spelling is erased, or "007.MSG" would be sought under its plain name. current_ keeps
// its value, so NextMessage goes on from the deleted number.
void MsgBase::DeleteMessage() {
  EndMessageState();
  if (current_ <= 0) return;
  DeleteFileRetry(MessageFileName(current_));
  SetPresent(current_, false);
  odd_names_.erase(current_);
}

// Gives the caller the open file's handle. Clearing message_file_open_ makes IsDeleted look at the
// disk again instead of relying on our hold.
platform::FileHandle MsgBase::TakeMessageHandle() {
  message_file_open_ = false;
  return file_->Detach();
}

// Changes only the bookkeeping and touches no file: for a message that has left the area by other
// means than DeleteMessage.
void MsgBase::ForgetNumber(int32_t number) {
  SetPresent(number, false);
  odd_names_.erase(number);
}

// Moves files numbered above kMaxNumber to free numbers from kFirstNewNumber up. candidate only
// ever grows, so one pass over the directory is enough, and a number found taken is not tried
// again.
void MsgBase::Renumber() {
  renumber_done_ = false;
  int64_t candidate = kFirstNewNumber;
  platform::DirSearch search;
  platform::DirEntry entry;
  for (uint16_t rc = search.First(path_ + "*.MSG", kMessageAttributes, &entry);
       rc == 0 && candidate <= kMaxNumber; rc = search.Next(&entry)) {
    int64_t n = 0;
    if (!MessageNumberOf(entry.name, &n)) continue;
    // Saves a rename bound to fail when the directory happens to list numbers in order. It is no
    // complete check: a taken number listed later is found by the rename being refused.
    if (n == candidate) ++candidate;
    if (n <= kMaxNumber) continue;
    while (candidate <= kMaxNumber) {
      // A number held under another spelling ("007.MSG") is taken too.
      if (odd_names_.count(static_cast<int32_t>(candidate)) != 0) {
        ++candidate;
        continue;
      }
      const uint16_t err = platform::Rename(path_ + entry.name,
                                            NewMessageFileName(static_cast<int32_t>(candidate)));
      if (err == 0) {
        renumber_done_ = true;
        ++candidate;
        break;
      }
      // "Access denied" is read as a taken name and the next number is tried; another error gives
      // up on this file and goes on with the next entry.
      if (err != platform::kDosAccessDenied) break;
      ++candidate;
    }
  }
  // Also true when the last usable number has just been given away, since candidate has then moved
  // past the limit.
  too_many_messages_ = candidate > kMaxNumber;
  // The renames made the bitmap and odd_names_ stale. The scan also sets renumber_needed_ again if
  // a file above the limit is left.
  ScanDirectory();
}

int32_t MsgBase::GetLastRead(uint16_t user) {
  const std::string name = path_ + "LastRead";
  // The file is an array of 16-bit words indexed by user: user 3 has bytes 6 and 7, so it must be
  // at least 8 bytes long. A user past its end has read nothing, hence 0.
  if (FileSizeByName(name) < 2 * int32_t{user} + 2) return 0;
  uint8_t word[2] = {0, 0};
  size_t got = 0;
  if (ReadBlockAt(name, word, 2, 2 * int64_t{user}, &got) != 0 || got != 2) return 0;
  return word[0] | word[1] << 8;
}

void MsgBase::SetLastRead(uint16_t user, int32_t number) {
  const std::string name = path_ + "LastRead";
  // The file must reach past this user's word before the word is written in place. If it cannot be
  // extended, nothing is written.
  if (ExtendFile(name, 2 * int64_t{user} + 2) != 0) return;
  const uint8_t word[2] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
  WriteBlockAt(name, word, 2, 2 * int64_t{user});
}

// ---------------------------------------------------------------------------
// Header fields
// ---------------------------------------------------------------------------

uint8_t MsgBase::ReadHeaderByte(int32_t offset) {
  uint8_t b = 0;
  size_t got = 0;
  // A closed file, a failed seek or a read past the end all give 0, so callers cannot tell these
  // from a stored zero. The offset may lie in the text as well: ReadChar and WriteAddressKludge
  // use it so.
  if (!file_->IsOpen() || !file_->Seek(offset) || !file_->Read(&b, 1, &got) || got != 1) return 0;
  return b;
}

uint16_t MsgBase::ReadHeaderWord(int32_t offset) {
  uint8_t w[2] = {0, 0};
  size_t got = 0;
  if (!file_->IsOpen() || !file_->Seek(offset) || !file_->Read(w, 2, &got) || got != 2) return 0;
  // Low byte first whatever the host's byte order: 0x34 0x12 reads as 0x1234.
  return static_cast<uint16_t>(w[0] | w[1] << 8);
}

std::string MsgBase::ReadHeaderString(int32_t offset, size_t maximum) {
  std::string s(maximum, '\0');
  size_t got = 0;
  if (!file_->IsOpen() || !file_->Seek(offset) || !file_->Read(s.data(), maximum, &got)) return "";
  // Cut first to what was read, then at the first NUL. A field filled to its last byte without a
  // NUL comes back at full length.
  s.resize(got);
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

bool MsgBase::UpdateHeader() {
  // With no file open there is nothing to write back, which counts as success.
  if (!file_->IsOpen()) return true;
  // A byte that did not reach the file earlier leaves its error behind.
  return file_->Flush() && file_->LastError() == 0;
}

void MsgBase::WriteHeaderByte(int32_t offset, uint8_t value) {
  // Needed here too, not just in WriteChar: CloseNewMessage uses this method to put the ending NUL
  // into the text.
  WroteAt(offset, 1);
  if (file_->IsOpen() && file_->Seek(offset)) file_->Write(&value, 1);
}

void MsgBase::WriteHeaderWord(int32_t offset, uint16_t value) {
  const uint8_t w[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WroteAt(offset, 2);
  if (file_->IsOpen() && file_->Seek(offset)) file_->Write(w, 2);
}

void MsgBase::WriteHeaderString(int32_t offset, const std::string& s, size_t maximum) {
  // `maximum` leaves out the NUL, so the setters pass the field size less one. Bytes behind the
  // new NUL keep their old content, which readers do not see because they stop at the NUL.
  std::string field = s.substr(0, maximum);
  field.push_back('\0');
  WroteAt(offset, field.size());
  if (file_->IsOpen() && file_->Seek(offset)) file_->Write(field.data(), field.size());
}

// Only changed bytes go back to the file, so marking a message sent writes
// its header, not its text. The header goes from its start to the attribute
// word: a write cut short (a full disk) then stops before the flags and
// leaves them as they were.
void MsgBase::SetAttribute(uint16_t bit, bool on) {
  uint8_t head[msg_format::kAttributeOffset + 2];
  size_t got = 0;
  if (file_->IsOpen() && file_->Seek(0) && file_->Read(head, sizeof head, &got) &&
      got == sizeof head) {
    constexpr int32_t kLow = msg_format::kAttributeOffset;
    uint16_t word = static_cast<uint16_t>(head[kLow] | head[kLow + 1] << 8);
    word = on ? (word | bit) : (word & ~bit);
    head[kLow] = static_cast<uint8_t>(word);
    head[kLow + 1] = static_cast<uint8_t>(word >> 8);
    if (file_->Seek(0)) file_->Write(head, sizeof head);
    return;
  }
  // Reached when the header could not be read whole. Only the byte holding the flag is patched
  // then: 0x0002 lies in the low byte, 0x0100 in the next one with mask 0x01. `bit` must therefore
  // be a single flag.
  const int32_t offset = msg_format::kAttributeOffset + (bit <= 0xFF ? 0 : 1);
  const uint8_t mask = static_cast<uint8_t>(bit <= 0xFF ? bit : bit >> 8);
  const uint8_t b = ReadHeaderByte(offset);
  WriteHeaderByte(offset, on ? (b | mask) : (b & ~mask));
}

bool MsgBase::HasAttribute(uint16_t bit) {
  constexpr int32_t kLow = msg_format::kAttributeOffset;
  return bit <= 0xFF ? (ReadHeaderByte(kLow) & bit) != 0
                     : (ReadHeaderByte(kLow + 1) & (bit >> 8)) != 0;
}

void MsgBase::SetFrom(const std::string& s) {
  WriteHeaderString(msg_format::kFromOffset, s, msg_format::kFromSize - 1);
}
void MsgBase::SetTo(const std::string& s) {
  WriteHeaderString(msg_format::kToOffset, s, msg_format::kToSize - 1);
}
void MsgBase::SetSubject(const std::string& s) {
  WriteHeaderString(msg_format::kSubjectOffset, s, msg_format::kSubjectSize - 1);
}
void MsgBase::SetCost(uint16_t cost) { WriteHeaderWord(msg_format::kCostOffset, cost); }
namespace {

// A number the 16-bit field cannot hold would name another message.
uint16_t ReplyField(int32_t number) {
  return number > 0 && number <= MsgBase::kMaxReplyNumber ? static_cast<uint16_t>(number) : 0;
}

}  // namespace

void MsgBase::SetReplyTo(int32_t number) {
  WriteHeaderWord(msg_format::kReplyToOffset, ReplyField(number));
}
void MsgBase::SetFirstReply(int32_t number) {
  WriteHeaderWord(msg_format::kFirstReplyOffset, ReplyField(number));
}

void MsgBase::SetDate(const std::string& mm_dd_yy) {
  // Padding to eight characters keeps the substr calls below within the string, even for an empty
  // date.
  date_ = PadRight(mm_dd_yy.substr(0, 8), ' ', 8);
  const std::string text =
      date_.substr(3, 2) + " " + MonthAbbrev(TwoDigits(date_, 0)) + " " + date_.substr(6, 2) + "  ";
  if (file_->IsOpen() && file_->Seek(msg_format::kDateOffset)) {
    file_->Write(text.data(), text.size());
  }
}

void MsgBase::SetTime(const std::string& hh_mm) {
  time_ = hh_mm.substr(0, 5);
  // Adds seconds only if they are missing: "14:05" gives "14:05:00", while "14:05:33" grows to
  // "14:05:33:00" and is cut back to its first eight characters.
  std::string text = (hh_mm + ":00").substr(0, 8);
  time_seconds_ = text;
  text.push_back('\0');
  if (file_->IsOpen() && file_->Seek(msg_format::kTimeOffset)) {
    file_->Write(text.data(), text.size());
  }
}

void MsgBase::WriteAddressKludge(const std::string& line) {
  // A kludge is recognised by a ^A at the start of a line, so an unfinished text line is ended
  // first. At the very start of the text there is nothing to end.
  if (text_pos_ > kTextStart && ReadHeaderByte(text_pos_ - 1) != '\r') WriteChar('\r');
  WriteLine(line);
}

void MsgBase::SetDest(const FidoAddress& a) {
  dest_ = a;
  WriteHeaderWord(msg_format::kDestNetOffset, a.net);
  WriteHeaderWord(msg_format::kDestNodeOffset, a.node);
  // Only netmail carries zone and point in kludges; in other areas the header's net and node are
  // all that is stored.
  if (area_kind_ != kAreaNetmail) return;
  if (a.point != 0) WriteAddressKludge("\x01TOPT " + NumText(a.point));
  // INTL names both addresses, so it waits until the other one has a zone. For a new message the
  // later of SetDest and SetOrig writes it, whichever order they are called in.
  if (orig_.zone != 0) {
    WriteAddressKludge("\x01INTL " + FormatAddress3D(dest_) + " " + FormatAddress3D(orig_));
  }
}

void MsgBase::SetOrig(const FidoAddress& a) {
  orig_ = a;
  WriteHeaderWord(msg_format::kOrigNetOffset, a.net);
  WriteHeaderWord(msg_format::kOrigNodeOffset, a.node);
  if (area_kind_ != kAreaNetmail) return;
  if (a.point != 0) WriteAddressKludge(std::string(1, '\x01') + "FMPT " + NumText(a.point));
  if (dest_.zone != 0) {
    WriteAddressKludge("\x01INTL " + FormatAddress3D(dest_) + " " + FormatAddress3D(orig_));
  }
}

uint32_t MsgBase::FileStamp() {
  uint32_t stamp = 0;
  if (file_->IsOpen()) platform::GetFileStamp(file_->Handle(), &stamp);
  return stamp;
}

// ---------------------------------------------------------------------------
// Opening and reading
// ---------------------------------------------------------------------------

void MsgBase::EndMessageState() {
  text_buffered_ = false;
  if (file_->IsOpen()) file_->Close();
  // The flag is set only between CreateMessageAt and CloseNewMessage, so just a message that was
  // never saved loses its file. The file is closed above before it is deleted.
  if (new_message_open_ && !temp_name_.empty()) DeleteFile(temp_name_);
  new_message_open_ = false;
  message_file_open_ = false;
  temp_name_.clear();
}

// Opens the current message, takes net and node from the header, then passes over the whole text
// once so that kludges can supply zones, points and flags, and rewinds. Nothing is returned: a
// failure shows in last_message_error_.
void MsgBase::OpenMessage() {
  EndMessageState();
  line_open_ = 0;
  last_message_error_ = 0;
  const std::string name = MessageFileName(current_);
  // Opened first: only a failed open asks whether the file is there.
  if (current_ <= 0) {
    last_message_error_ = kMsgFileMissing;
  } else if (!file_->OpenExisting(name, platform::kModeReadWriteDenyWrite)) {
    last_message_error_ = FileExists(name) ? kMsgOpenFailed : kMsgFileMissing;
  } else {
    message_file_open_ = true;
  }
  end_of_text_ = false;
  // After a failed open this 0 lies below text_pos_, so reading meets the end of the text at once.
  text_end_ = 0;
  // The default zone stands until an INTL line replaces it, and the point stays 0 until a TOPT or
  // FMPT line is seen.
  dest_ = FidoAddress{default_zone_, 0, 0, 0};
  orig_ = FidoAddress{default_zone_, 0, 0, 0};
  flags_tokens_.Clear();
  first_line_pending_ = true;
  is_echomail_ = false;
  // These reads come before the error check: without an open file they give 0, so no net or node
  // of the previous message is left behind.
  orig_.net = ReadHeaderWord(msg_format::kOrigNetOffset);
  orig_.node = ReadHeaderWord(msg_format::kOrigNodeOffset);
  dest_.net = ReadHeaderWord(msg_format::kDestNetOffset);
  dest_.node = ReadHeaderWord(msg_format::kDestNodeOffset);
  text_pos_ = kTextStart;
  if (last_message_error_ != 0) return;

  if (!ParseDateText()) {
    date_ = kUnreadableDate;
    time_ = kUnreadableTime;
    time_seconds_ = std::string(kUnreadableTime) + ":00";
  }
  LoadText();
  // Every line is seen once; the rest of a line cut at the maximum is not
  // a line of its own.
  while (text_pos_ < text_end_) {
    ReadRawLineInto(kOpenLineMax, &scratch_line_);
    ProcessTextLine(scratch_line_);
    if (line_open_ == 0) continue;
    // The line was cut, so its rest is read away up to the carriage return. Otherwise the tail of
    // a long paragraph could be taken for a kludge, a route line or the first line.
    while (!end_of_text_ && ReadChar() != '\r') {
    }
    // Without this the next line would count as the continuation of a cut one and lose its leading
    // blank.
    line_open_ = 0;
  }
  RewindText();
}

// Sets text_end_ and, for a text that fits, fills text_. An empty text, one above kTextBufferSize
// or a failed read leaves text_buffered_ false, and the readers then go to the file.
void MsgBase::LoadText() {
  text_buffered_ = false;
  const int64_t size = file_->Size();
  if (size <= kTextStart || size - kTextStart > static_cast<int64_t>(kTextBufferSize)) {
    FindTextEnd();
    return;
  }
  text_.resize(static_cast<size_t>(size - kTextStart));
  size_t got = 0;
  if (!file_->Seek(kTextStart) || !file_->Read(text_.data(), text_.size(), &got)) {
    FindTextEnd();
    return;
  }
  // Cut to the bytes read before the NUL is searched for: the unread remainder is zero-filled and
  // would look like an end mark.
  text_.resize(got);
  const size_t nul = text_.find('\0');
  if (nul != std::string::npos) text_.resize(nul);
  // A file that shrank meanwhile ends where its bytes end, as a read would.
  text_end_ = static_cast<int32_t>(kTextStart + text_.size());
  if (nul == std::string::npos && got == static_cast<size_t>(size - kTextStart)) {
    text_end_ = static_cast<int32_t>(size);
  }
  text_buffered_ = true;
}

void MsgBase::WroteAt(int64_t offset, size_t count) {
  // A write ending exactly at kTextStart touches only the header and keeps the buffer. One byte
  // further and text_ may differ from the file, so later reads go to the file.
  if (text_buffered_ && offset + static_cast<int64_t>(count) > kTextStart) text_buffered_ = false;
}

void MsgBase::FindTextEnd() {
  const int64_t size = file_->Size();
  char chunk[kWindowSize];
  int64_t at = kTextStart;
  // Assumes the text runs to the end of the file, which holds if no NUL turns up below. A file
  // shorter than the header gives kTextStart, an empty text.
  text_end_ = static_cast<int32_t>(std::max<int64_t>(size, kTextStart));
  while (at < size && file_->Seek(at)) {
    size_t got = 0;
    if (!file_->Read(chunk, sizeof chunk, &got) || got == 0) break;
    const void* nul = std::memchr(chunk, 0, got);
    if (nul != nullptr) {
      text_end_ = static_cast<int32_t>(at + (static_cast<const char*>(nul) - chunk));
      return;
    }
    at += static_cast<int64_t>(got);
  }
}

void MsgBase::RewindText() {
  text_pos_ = kTextStart;
  end_of_text_ = false;
  // The first line continues nothing, so a leading blank in it must be kept.
  line_open_ = 0;
}

char MsgBase::ReadChar() {
  if (text_pos_ >= text_end_) {
    // Set only by an attempt to read past the end, not by taking the last character: a loop on
    // EndOfText sees one 0 first.
    end_of_text_ = true;
    return 0;
  }
  if (text_buffered_ && text_pos_ >= kTextStart) return text_[text_pos_++ - kTextStart];
  const uint8_t b = ReadHeaderByte(text_pos_);
  ++text_pos_;
  return static_cast<char>(b);
}

// The base class has ReadRawLineInto call this method; here the call goes the other way, so the
// two must stay overridden together.
std::string MsgBase::ReadRawLine(int max_length) {
  std::string line;
  ReadRawLineInto(max_length, &line);
  return line;
}

// A line is cut from one piece of at most 255 bytes, taken in place from
// the text buffer or copied from the file.
void MsgBase::ReadRawLineInto(int max_length, std::string* line) {
  const int32_t available = text_end_ - text_pos_;
  char piece[kPieceSize];
  const char* data = piece;
  size_t got = 0;
  if (available > 0 && text_buffered_ && text_pos_ >= kTextStart) {
    data = text_.data() + (text_pos_ - kTextStart);
    got = std::min<size_t>(kPieceSize, available);
  } else if (available > 0 && file_->IsOpen() && file_->Seek(text_pos_)) {
    file_->Read(piece, std::min<size_t>(kPieceSize, available), &got);
  }
  if (got == 0) {
    // The same state WrapLineInto leaves when its source runs out before a carriage return.
    line_open_ = 1;
    end_of_text_ = true;
    line->clear();
    return;
  }
  PieceSource source(data, got);
  WrapLineInto(source, max_length, &line_open_, line);
  // Counts the carriage return and skipped bytes but not what a cut hands on. "hello brave world"
  // at a maximum of 10 fills up at "hello brav", falls back to "hello " and advances by 6, so the
  // next line starts at "brave".
  text_pos_ += static_cast<int32_t>(source.Used());
  // Running into the text end is the end of the text, as for ReadChar.
  if (line_open_ != 0 && text_pos_ >= text_end_) end_of_text_ = true;
}

void MsgBase::ProcessTextLine(const std::string& text) {
  const MsgBaseOptions& options = GlobalOptions();
  if (options.debug_dump) AppendLine(options.scan_dump_file, text);
  // Copied only in the rare case that it must change.
  std::string stripped;
  const bool feed = !text.empty() && text[0] == '\n';
  if (feed) stripped = text.substr(1);
  const std::string& line = feed ? stripped : text;
  if (!line.empty() && line[0] == '\x01') {
    const std::string kludge = line.substr(1);
    // Each parser ignores lines that are not its own, so every kludge is offered to all of them
    // and to the hook. The leading ^A is already gone.
    ParseIntl(kludge);
    ParsePointKludge(kludge);
    if (Hook()) Hook()(kludge);
    ParseFlagsTokens(kludge, &flags_tokens_);
    return;
  }
  if (first_line_pending_) {
    // Kludge lines returned above, so "AREA:" is looked for in the first line that is no kludge,
    // even if kludges precede it. An empty line counts as that first line.
    first_line_pending_ = false;
    is_echomail_ = UpperText(line.substr(0, 5)) == "AREA:";
  }
  // Only a line that starts with "#" can be a route line: the others need
  // no upper-cased copy.
  if (line.empty() || line[0] != '#') return;
  const std::string head = UpperText(line.substr(0, 8));
  if (options.fido_route_no_kludge &&
      (head.compare(0, 7, "#ROUTE ") == 0 || head.compare(0, 8, "#ROUTE: ") == 0)) {
    // Only the keyword is upper-cased, so the hook sees one spelling of it while the rest of the
    // line keeps its case. The "#" stays in front.
    if (Hook()) Hook()(UpperText(line.substr(0, 6)) + line.substr(6));
  }
}

// Supplies only the zones; net and node stay as the header gave them. The line must consist of the
// keyword, the destination and the origin, and both addresses are checked before either zone
// changes, so a damaged line has no effect.
void MsgBase::ParseIntl(const std::string& line) {
  const std::string head = UpperText(line.substr(0, 6));
  if (head.compare(0, 5, "INTL ") != 0 && head != "INTL: ") return;
  const std::string starts = FieldStarts(line);
  if (FieldCount(starts) != 3) return;
  const std::string dest = FieldAt(line, starts, 2);
  const std::string orig = FieldAt(line, starts, 3);
  if (!IsAddress3D(dest) || !IsAddress3D(orig)) return;
  dest_.zone = static_cast<uint16_t>(TextToNum(dest.substr(0, dest.find(':'))));
  orig_.zone = static_cast<uint16_t>(TextToNum(orig.substr(0, orig.find(':'))));
}

void MsgBase::ParsePointKludge(const std::string& line) {
  const std::string head = UpperText(line.substr(0, 6));
  const bool to = head.compare(0, 5, "TOPT ") == 0 || head == "TOPT: ";
  const bool from = head.compare(0, 5, "FMPT ") == 0 || head == "FMPT: ";
  if (!to && !from) return;
  std::string word = ExtractWord(line, 2);
  word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
  int32_t point = 0;
  // The range check comes before the cast to 16 bits: 70000 is ignored instead of wrapping to
  // 4464.
  if (!ParseInt32(word, &point) || point < 0 || point > 0xFFFF) return;
  (to ? dest_ : orig_).point = static_cast<uint16_t>(point);
}

// Tells three layouts apart by their separators: "15 Mar 99  14:05:33" (also with one blank before
// the time), "Mon 15 Mar 99 14:05" and "15-03-1999 14:05:33". All give the date "03-15-99"; the
// second has no seconds and gets ":00". Padding to the full field size keeps the fixed positions
// inside the string.
bool MsgBase::ParseDateText() {
  const std::string t = PadRight(ReadHeaderString(msg_format::kDateOffset, msg_format::kDateSize),
                                 ' ', msg_format::kDateSize);
  // Positions below are 0-based: character k of the text is t[k - 1].
  std::string date, time, seconds;
  if (t[2] == ' ') {
    const size_t at = t[10] == ' ' ? 11 : 10;
    time = t.substr(at, 5);
    seconds = t.substr(at, 8);
    date = MonthNumberText(t.substr(3, 3)) + "-" + t.substr(0, 2) + "-" + t.substr(7, 2);
  } else if (t[3] == ' ') {
    time = t.substr(14, 5);
    seconds = time + ":00";
    date = MonthNumberText(t.substr(7, 3)) + "-" + t.substr(4, 2) + "-" + t.substr(11, 2);
  } else if (t[2] == '-') {
    time = t.substr(11, 5);
    seconds = t.substr(11, 8);
    date = t.substr(3, 3) + t.substr(0, 3) + t.substr(8, 2);
  } else {
    return false;
  }
  // Single digits may be padded with a blank: " 9:05" becomes "09:05".
  ZeroBlanks(&time, 5);
  ZeroBlanks(&seconds, 8);
  ZeroBlanks(&date, 8);
  // Checks lengths only, so an unknown month passes as "00". The members are set after this point,
  // so a failure changes none of them.
  if (date.size() != 8 || time.size() != 5) return false;
  date_ = date;
  time_ = time;
  time_seconds_ = seconds;
  return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void MsgBase::CreateMessage() {
  // The temporary name carries the process id, so that one a killed run
  // left behind can be told from one a live run is writing.
  static int32_t serial = 0;
  std::string name;
  // serial is shared by all areas of the process and moves on with every attempt, so a name that
  // was taken is not tried again. After 1000 taken names the call gives up.
  for (int attempt = 0; attempt < 1000 && name.empty(); ++attempt) {
    const std::string candidate = TemporaryMessagePrefix(path_) + std::to_string(++serial);
    if (!PathExists(candidate)) name = candidate;
  }
  if (name.empty()) {
    last_message_error_ = kMsgNoUniqueName;
    return;
  }
  CreateMessageAt(name);
}

// The name does not end in ".MSG", so the directory scans of this class do not take an unfinished
// message for a stored one.
std::string TemporaryMessagePrefix(const std::string& directory) {
  return AddBackslash(platform::SlashPath(directory)) + "KVTEMP." +
         std::to_string(platform::ProcessId()) + "-";
}

void MsgBase::CreateMessageAt(const std::string& name) {
  last_message_error_ = 0;
  text_pos_ = kTextStart;
  // Cleared so that SetDest and SetOrig do not write an INTL line with an address of the previous
  // message.
  dest_ = FidoAddress();
  orig_ = FidoAddress();
  date_.clear();
  time_.clear();
  time_seconds_.clear();
  // Drops an earlier new message that was not saved, and must run before temp_name_ takes the new
  // name or it would delete the wrong file.
  EndMessageState();
  if (!file_->Open(name, platform::kModeReadWriteDenyAll)) {
    last_message_error_ = kMsgCreateFailed;
    DeleteFile(name);
    return;
  }
  temp_name_ = name;
  new_message_open_ = true;
  // Writes a header of zeros, so fields that are never set read as 0 or empty, and the text can
  // start at kTextStart at once.
  const char zeros[kTextStart] = {};
  file_->Write(zeros, sizeof zeros);
}

void MsgBase::WriteChar(char c) {
  WroteAt(text_pos_, 1);
  // Seeks for every character because the header setters move the file position between text
  // writes. text_pos_ advances only after a successful write.
  if (!file_->IsOpen() || !file_->Seek(text_pos_)) return;
  if (file_->Write(&c, 1)) ++text_pos_;
}

uint32_t MsgBase::HeldDateWritten() const {
  DateTime dt;
  const int year = TwoDigits(date_, 6);
  // Two-digit years below 80 belong to the 2000s: "79" is 2079, "80" is 1980.
  dt.year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  dt.month = static_cast<uint16_t>(TwoDigits(date_, 0));
  dt.day = static_cast<uint16_t>(TwoDigits(date_, 3));
  dt.hour = static_cast<uint16_t>(TwoDigits(time_, 0));
  dt.minute = static_cast<uint16_t>(TwoDigits(time_, 3));
  return PackDateTime(dt);
}

uint16_t MsgBase::CloseNewMessage() {
  // Ends the text with a NUL, which LoadText and FindTextEnd look for. text_pos_ is not advanced,
  // as the NUL is no part of the text.
  WriteHeaderByte(text_pos_, 0);
  const uint32_t arrived = NowPacked();
  const uint32_t written = HeldDateWritten();
  // The packed 32-bit stamp is stored as two words, low half first.
  WriteHeaderWord(msg_format::kDateArrivedOffset, static_cast<uint16_t>(arrived));
  WriteHeaderWord(msg_format::kDateArrivedOffset + 2, static_cast<uint16_t>(arrived >> 16));
  WriteHeaderWord(msg_format::kDateWrittenOffset, static_cast<uint16_t>(written));
  WriteHeaderWord(msg_format::kDateWrittenOffset + 2, static_cast<uint16_t>(written >> 16));
  if (!new_message_open_) return 0;
  // Closing can fail because buffered bytes are still to be written. The incomplete file is then
  // deleted, and the code returned is never 0, so the failure cannot pass for success.
  const bool closed = file_->Close();
  new_message_open_ = false;
  if (closed) return 0;
  DeleteFile(temp_name_);
  temp_name_.clear();
  return file_->LastError() != 0 ? file_->LastError() : platform::kDosGeneralFailure;
}

// Finishes the file but gives it no number. Clearing temp_name_ leaves the file to the caller, who
// can later pass its name to AdoptFile.
uint16_t MsgBase::SaveStaged() {
  if (!new_message_open_ && last_message_error_ != 0) return last_message_error_;
  const uint16_t rc = CloseNewMessage();
  temp_name_.clear();
  return rc;
}

uint16_t MsgBase::SaveMessage() {
  // A message that was never created must not be reported stored.
  if (!new_message_open_ && last_message_error_ != 0) return last_message_error_;
  // Taken before CloseNewMessage, which clears the flag.
  const bool was_open = new_message_open_;
  uint16_t rc = CloseNewMessage();
  if (rc != 0) return rc;
  if (!was_open) {
    int32_t n = NumberAfterHighest();
    if (FileExists(MessageFileName(n))) {
      min_stamp_ = 0;
      ScanDirectory();
      n = NumberAfterHighest();
    }
    SetPresent(n, true);
    odd_names_.erase(n);
    current_ = n;
    return 0;
  }
  rc = AdoptFile(temp_name_);
  // AdoptFile holds a reference to this string, so it may be cleared only after the call.
  temp_name_.clear();
  return rc;
}

// Gives a finished file the next free number by renaming it, so other programs see the message
// only when it is complete. On success the number enters the bitmap and becomes current.
uint16_t MsgBase::AdoptFile(const std::string& name) {
  if (HighestNumber() >= kMaxNumber) return platform::kDosAccessDenied;  // no number left
  int32_t n = NumberAfterHighest();
  // The bitmap can miss a file that exists: one older than min_stamp_ or one that arrived after
  // the scan. Setting the stamp to 0 makes the rescan count everything, and from then on old
  // messages are in the bitmap too.
  if (FileExists(MessageFileName(n))) {
    min_stamp_ = 0;
    ScanDirectory();
    n = NumberAfterHighest();
  }
  // Another program may take the number between our check and the rename;
  // the rename then fails because the name exists, and a fresh scan finds
  // the next free one.
  uint16_t rc = platform::Rename(name, NewMessageFileName(n));
  // A denial counts as a lost race only if the target name now exists; otherwise another number
  // would not help. With the first rename above, at most kSaveAttempts renames are made.
  for (int attempt = 1; rc == platform::kDosAccessDenied && attempt < kSaveAttempts &&
                        FileExists(MessageFileName(n));
       ++attempt) {
    min_stamp_ = 0;
    ScanDirectory();
    if (std::max(n, HighestNumber()) >= kMaxNumber) break;
    // Takes the larger of the two so that the number always moves past the one just refused, even
    // if the scan did not show it.
    n = std::max(n, HighestNumber()) + 1;
    rc = platform::Rename(name, NewMessageFileName(n));
  }
  if (rc == 0) {
    SetPresent(n, true);
    odd_names_.erase(n);
  }
  current_ = n;
  return rc;
}

}  // namespace kv
