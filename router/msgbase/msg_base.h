// MsgBase: a netmail area stored as a directory of FTS-0001 *.MSG files,
// one file per message named by its number, from 1 up to 2^31 - 1. The
// directory is scanned once into a presence bitmap (a bit per number), so
// stepping through a million messages needs no directory search per
// number; a message's text of up to 64 KB is read once into one buffer and
// its lines are cut from there, a longer text is streamed, never held
// whole. A new message is written under a unique temporary name with
// deny-all and gets the next free number only when it is complete.
#ifndef KV_ROUTER_MSGBASE_MSG_BASE_H_
#define KV_ROUTER_MSGBASE_MSG_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/platform/number_set.h"
#include "router/msgbase/message_base.h"
#include "router/msgbase/msg_format.h"

namespace kv {

// The configuration values the *.MSG base reads, filled by the router from
// its settings (process-wide, like the kludge hook).
struct MsgBaseOptions {
  bool debug_dump = false;                      // DEBUGDUMP
  bool fido_route_no_kludge = true;             // FIDOROUTENOKLUDGE
  std::string scan_dump_file = "SCANDUMP.KVN";  // where DEBUGDUMP appends
};

// The prefix of the temporary names new messages of this process get in
// `directory` before they are saved ("KVTEMP.<pid>-").
std::string TemporaryMessagePrefix(const std::string& directory);

class MsgBase : public MessageBase {
 public:
  // Numbers are 32-bit signed in the interface; a larger one is renumbered.
  static constexpr int32_t kMaxNumber = INT32_MAX;
  // Linux tossers keep 1.msg as their high-water mark (never exported,
  // overwritten with MSG_HIGHWATER), so new and renumbered messages start
  // above it; a 1.msg that exists is still an ordinary message here.
  static constexpr int32_t kFirstNewNumber = 2;
  // The reply fields of the header are 16-bit: a number above this is not
  // stored there (0, as for no reply).
  static constexpr int32_t kMaxReplyNumber = 0xFFFF;
  // A text up to this size is read whole into the text buffer.
  static constexpr size_t kTextBufferSize = 65536;
  static constexpr int32_t kTextStart = msg_format::kHeaderSize;

  MsgBase();
  ~MsgBase() override;

  // Process-wide settings of all *.MSG bases.
  static void SetKludgeHook(KludgeHook hook);
  static void SetOptions(const MsgBaseOptions& options);
  static const MsgBaseOptions& Options();

  void SetPath(const std::string& path) override;
  // The area directory, with a trailing "/".
  const std::string& Path() const { return path_; }
  uint16_t OpenArea() override;
  uint16_t CloseArea() override { return 0; }
  uint16_t CreateArea() override;
  bool AreaExists() override;

  void SetDest(const FidoAddress& a) override;
  void SetOrig(const FidoAddress& a) override;
  void SetFrom(const std::string& s) override;
  void SetTo(const std::string& s) override;
  void SetSubject(const std::string& s) override;
  void SetCost(uint16_t cost) override;
  void SetReplyTo(int32_t number) override;
  void SetFirstReply(int32_t number) override;
  void SetDate(const std::string& mm_dd_yy) override;
  void SetTime(const std::string& hh_mm) override;
  void SetLocal(bool on) override { SetAttribute(msg_attr::kLocal, on); }
  void SetReceived(bool on) override { SetAttribute(msg_attr::kReceived, on); }
  void SetPrivate(bool on) override { SetAttribute(msg_attr::kPrivate, on); }
  void SetCrash(bool on) override { SetAttribute(msg_attr::kCrash, on); }
  void SetKillSent(bool on) override { SetAttribute(msg_attr::kKillSent, on); }
  void SetSent(bool on) override { SetAttribute(msg_attr::kSent, on); }
  void SetFileAttach(bool on) override { SetAttribute(msg_attr::kFileAttach, on); }
  void SetReceiptRequest(bool on) override { SetAttribute(msg_attr::kReceiptRequest, on); }
  void SetAuditRequest(bool on) override { SetAttribute(msg_attr::kAuditRequest, on); }
  void SetIsReceipt(bool on) override { SetAttribute(msg_attr::kIsReceipt, on); }
  void SetFileRequest(bool on) override { SetAttribute(msg_attr::kFileRequest, on); }

  void WriteChar(char c) override;
  uint16_t SaveMessage() override;
  // Writes the changed header bytes of the opened message to its file now.
  bool UpdateHeader() override;
  std::string FailedFile() override { return MessageFileName(current_); }
  uint16_t FailedCode() override { return file_->LastError(); }

  char ReadChar() override;
  bool EndOfText() override { return end_of_text_; }
  std::string ReadRawLine(int max_length) override;
  void ReadRawLineInto(int max_length, std::string* line) override;
  bool LineContinues() override { return line_open_ != 0; }

  std::string GetFrom() override {
    return ReadHeaderString(msg_format::kFromOffset, msg_format::kFromSize - 1);
  }
  std::string GetTo() override {
    return ReadHeaderString(msg_format::kToOffset, msg_format::kToSize - 1);
  }
  std::string GetSubject() override {
    return ReadHeaderString(msg_format::kSubjectOffset, msg_format::kSubjectSize - 1);
  }
  uint16_t GetCost() override { return ReadHeaderWord(msg_format::kCostOffset); }
  std::string GetDate() override { return date_; }
  std::string GetTime() override { return time_; }
  int32_t GetReplyTo() override { return ReadHeaderWord(msg_format::kReplyToOffset); }
  int32_t GetFirstReply() override { return ReadHeaderWord(msg_format::kFirstReplyOffset); }
  int32_t GetMsgNumber() override { return current_; }
  FidoAddress GetOrig() override { return orig_; }
  FidoAddress GetDest() override { return dest_; }
  bool IsLocal() override { return HasAttribute(msg_attr::kLocal); }
  bool IsCrash() override { return HasAttribute(msg_attr::kCrash); }
  bool IsKillSent() override { return HasAttribute(msg_attr::kKillSent); }
  bool IsSent() override { return HasAttribute(msg_attr::kSent); }
  bool IsFileAttach() override { return HasAttribute(msg_attr::kFileAttach); }
  bool IsReceiptRequest() override { return HasAttribute(msg_attr::kReceiptRequest); }
  bool IsAuditRequest() override { return HasAttribute(msg_attr::kAuditRequest); }
  bool IsReceipt() override { return HasAttribute(msg_attr::kIsReceipt); }
  bool IsFileRequest() override { return HasAttribute(msg_attr::kFileRequest); }
  bool IsReceived() override { return HasAttribute(msg_attr::kReceived); }
  bool IsPrivate() override { return HasAttribute(msg_attr::kPrivate); }
  bool IsDeleted() override;

  void SetMsgNumber(int32_t number) override { current_ = number; }
  void OpenMessage() override;
  void RewindText() override;
  void CreateMessage() override;
  // A new message written under `name`, a name the area's scan does not
  // see; SaveStaged closes it there, and AdoptFile later gives such a file
  // the next free number.
  void CreateMessageAt(const std::string& name);
  uint16_t SaveStaged();
  uint16_t AdoptFile(const std::string& name);
  void SeekFrom(int32_t number) override;
  void NextMessage() override;
  void PrevMessage() override;
  bool MessageFound() override { return current_ != 0; }
  int32_t HighestNumber() override;
  // The number a new message gets: above every present one, at least
  // kFirstNewNumber.
  int32_t NumberAfterHighest();
  void SetAreaKind(uint8_t kind) override { area_kind_ = kind; }
  void DeleteMessage() override;
  int32_t CountMessages() override;
  int32_t GetLastRead(uint16_t user) override;
  void SetLastRead(uint16_t user, int32_t number) override;
  int32_t GetTextPos() override { return text_pos_; }
  void SetTextPos(int32_t position) override { text_pos_ = position; }

  // The *.MSG operations beyond the shared interface.
  virtual void SetDefaultZone(uint16_t zone) { default_zone_ = zone; }
  virtual void ParseIntl(const std::string& line);
  virtual void ParsePointKludge(const std::string& line);
  virtual void ProcessTextLine(const std::string& line);
  virtual bool ParseDateText();
  virtual uint16_t ReadHeaderWord(int32_t offset);
  virtual uint8_t ReadHeaderByte(int32_t offset);
  virtual std::string ReadHeaderString(int32_t offset, size_t maximum);

  void WriteHeaderByte(int32_t offset, uint8_t value);
  void WriteHeaderWord(int32_t offset, uint16_t value);
  BufferedFile* File() { return file_.get(); }
  // Gives the open message's handle (its claim on the file goes along) to
  // a caller that marks the message later; kNoFile when it is not open or
  // its pending header bytes could not be written.
  platform::FileHandle TakeMessageHandle();
  // The message `number` was deleted by a caller holding its handle.
  void ForgetNumber(int32_t number);
  uint16_t OpenAreaSince(uint32_t min_stamp);
  std::string TimeWithSeconds() const { return time_seconds_; }
  uint32_t FileStamp();
  void Renumber();

  uint16_t LastMessageError() const { return last_message_error_; }
  bool IsEchomail() const { return is_echomail_; }
  bool RenumberNeeded() const { return renumber_needed_; }
  bool RenumberDone() const { return renumber_done_; }
  bool TooManyMessages() const { return too_many_messages_; }
  // The file name of message `number` in this area: its name on disk when
  // that is not the plain spelling ("007.MSG"), else spelled as the area's
  // messages mostly are, so that a lookup needs no case search.
  std::string MessageFileName(int32_t number) const;
  // The name a new or renumbered message `number` gets: the spelling of
  // most of the area's messages, lower case in an empty area (Linux
  // tossers read only "n.msg").
  std::string NewMessageFileName(int32_t number) const;

 private:
  bool IsPresent(int32_t n) const;
  void SetPresent(int32_t n, bool on);
  void ScanDirectory();
  // Gives every message whose number another file of the area holds in
  // another spelling a free number of its own (rare: two programs wrote
  // one number in two cases), logging both names.
  void SeparateSharedNumbers(const std::vector<int32_t>& shared);
  // The spelling the message of `number` keeps when two files hold it.
  bool IsPreferredName(const std::string& name, int32_t number) const;
  // Ends the current message state: saves nothing, closes the file and
  // deletes the temporary file of an unsaved new message.
  void EndMessageState();
  // Reads the text into text_ when it fits, else finds its end in the file.
  void LoadText();
  void FindTextEnd();
  // A write into the text region makes the buffered copy stale.
  void WroteAt(int64_t offset, size_t count);
  void SetAttribute(uint16_t bit, bool on);
  bool HasAttribute(uint16_t bit);
  void WriteHeaderString(int32_t offset, const std::string& s, size_t maximum);
  // Writes an addressing kludge line at the text position, on a line of its own.
  void WriteAddressKludge(const std::string& line);
  uint32_t HeldDateWritten() const;
  // Ends the new message's header and closes it under its temporary name.
  uint16_t CloseNewMessage();

  std::unique_ptr<BufferedFile> file_;            // the message read or written
  std::string path_;                              // area directory, with "/"
  int32_t current_ = 0;                           // current message; 0 none
  NumberSet present_;                             // n: n.MSG exists
  int32_t highest_seen_ = 0;                      // largest number in present_
  std::string extension_ = ".msg";                // as most messages spell it
  // Messages whose name is neither n.msg nor n.MSG (leading zeros, mixed
  // case); other software seldom writes them, so this stays small.
  std::unordered_map<int32_t, std::string> odd_names_;
  uint32_t min_stamp_ = 0;                        // older files left out; 0 none
  uint16_t default_zone_ = 1;
  FidoAddress dest_;
  FidoAddress orig_;
  std::string date_;          // "MM-DD-YY"
  std::string time_;          // "HH:MM"
  std::string time_seconds_;  // "HH:MM:SS"
  int32_t text_pos_ = kTextStart;
  int32_t text_end_ = 0;
  bool end_of_text_ = false;
  // The text of the opened message from kTextStart to text_end_, when it
  // fit the buffer; the file stays the source otherwise.
  std::string text_;
  bool text_buffered_ = false;
  std::string scratch_line_;  // OpenMessage's lines, its capacity reused
  std::string temp_name_;  // file of the unsaved new message
  bool new_message_open_ = false;
  bool message_file_open_ = false;
  uint16_t last_message_error_ = 0;
  uint8_t area_kind_ = 0;
  bool first_line_pending_ = false;
  bool is_echomail_ = false;
  bool renumber_needed_ = false;
  bool renumber_done_ = false;
  bool too_many_messages_ = false;
};

}  // namespace kv

#endif  // KV_ROUTER_MSGBASE_MSG_BASE_H_
