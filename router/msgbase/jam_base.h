// JamBase: a netmail area kept as a JAM message base, the four files
// <base>.JHR (base header, message headers with their subfields), .JDT
// (texts), .JDX (index) and .JLR (last-read records). Other mail programs
// work on the same base, so the three files are held with deny-write and
// every change of a header or the index happens under the JAM lock, one
// byte at offset 0 of .JHR, with the base header re-read under it and
// written back before it is released. Kludges live in subfields; a message
// reads through the interface as its kludge lines rebuilt from them,
// followed by its text, like a *.MSG message.
#ifndef KV_ROUTER_MSGBASE_JAM_BASE_H_
#define KV_ROUTER_MSGBASE_JAM_BASE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include "router/msgbase/message_base.h"

namespace kv {

// Error word of a message whose header, subfields or text do not fit the
// files (a damaged base): DOS "invalid data".
inline constexpr uint16_t kJamDamaged = 13;

// The CRC of a name or kludge value: CRC-32 of the lower-cased bytes from
// 0xFFFFFFFF, without final inversion (JAM user and MSGID CRCs).
uint32_t JamNameCrc(const std::string& text);

class JamBase : public MessageBase {
 public:
  static constexpr size_t kBaseHeaderSize = 1024;
  static constexpr size_t kFixedHeaderSize = 76;
  static constexpr size_t kMaxSubfields = 32767;
  static constexpr size_t kIndexWindowRecords = 500;
  static constexpr size_t kTextBufferSize = 32768;

  JamBase();
  ~JamBase() override;  // releases memory only; call CloseArea first

  static void SetKludgeHook(KludgeHook hook);

  void SetPath(const std::string& path) override;
  uint16_t OpenArea() override;
  uint16_t CloseArea() override;
  uint16_t CreateArea() override;
  bool AreaExists() override;
  bool Lock() override;
  bool Unlock() override;

  void SetDest(const FidoAddress& a) override { dest_ = a; }
  void SetOrig(const FidoAddress& a) override { orig_ = a; }
  void SetFrom(const std::string& s) override { from_ = s.substr(0, 65); }
  void SetTo(const std::string& s) override { to_ = s.substr(0, 65); }
  void SetSubject(const std::string& s) override { subject_ = s.substr(0, 100); }
  void SetCost(uint16_t cost) override;
  void SetReplyTo(int32_t number) override;
  void SetFirstReply(int32_t number) override;
  void SetDate(const std::string& mm_dd_yy) override { date_ = mm_dd_yy.substr(0, 8); }
  void SetTime(const std::string& hh_mm) override { time_ = hh_mm.substr(0, 5); }
  void SetLocal(bool on) override { ChangeAttributes(jam_attr::kLocal, on); }
  void SetReceived(bool on) override { ChangeAttributes(jam_attr::kReceived, on); }
  void SetPrivate(bool on) override { ChangeAttributes(jam_attr::kPrivate, on); }
  void SetCrash(bool on) override { ChangeAttributes(jam_attr::kCrash, on); }
  void SetKillSent(bool on) override { ChangeAttributes(jam_attr::kKillSent, on); }
  void SetSent(bool on) override { ChangeAttributes(jam_attr::kSent, on); }
  void SetFileAttach(bool on) override { ChangeAttributes(jam_attr::kFileAttach, on); }
  void SetReceiptRequest(bool on) override { ChangeAttributes(jam_attr::kReceiptRequest, on); }
  void SetAuditRequest(bool on) override { ChangeAttributes(jam_attr::kAuditRequest, on); }
  void SetIsReceipt(bool on) override {}
  void SetFileRequest(bool on) override { ChangeAttributes(jam_attr::kFileRequest, on); }

  void WriteChar(char c) override;
  void WriteKludge(const std::string& line) override;
  uint16_t SaveMessage() override;

  char ReadChar() override;
  bool EndOfText() override { return text_pos_ >= 0 && text_pos_ > text_end_; }
  bool LineContinues() override { return line_open_ != 0 && !EndOfText(); }

  std::string GetFrom() override { return from_; }
  std::string GetTo() override { return to_; }
  std::string GetSubject() override { return subject_; }
  uint16_t GetCost() override;
  std::string GetDate() override { return date_; }
  std::string GetTime() override { return time_; }
  int32_t GetReplyTo() override;
  int32_t GetFirstReply() override;
  int32_t GetNextSibling() override;
  void SetNextSibling(int32_t number) override;
  // The MessageNumber of the header read for the current number; the
  // current number itself when its header has not been read.
  int32_t GetMsgNumber() override;
  // The current message's index position, which SetMsgNumber takes.
  int32_t Position() const { return current_; }
  FidoAddress GetOrig() override { return orig_; }
  FidoAddress GetDest() override { return dest_; }
  bool IsLocal() override { return HasAttribute(jam_attr::kLocal); }
  bool IsCrash() override { return HasAttribute(jam_attr::kCrash); }
  bool IsKillSent() override { return HasAttribute(jam_attr::kKillSent); }
  bool IsSent() override { return HasAttribute(jam_attr::kSent); }
  bool IsFileAttach() override { return HasAttribute(jam_attr::kFileAttach); }
  bool IsReceiptRequest() override { return HasAttribute(jam_attr::kReceiptRequest); }
  bool IsAuditRequest() override { return HasAttribute(jam_attr::kAuditRequest); }
  bool IsReceipt() override { return false; }
  bool IsFileRequest() override { return HasAttribute(jam_attr::kFileRequest); }
  bool IsReceived() override { return HasAttribute(jam_attr::kReceived); }
  bool IsPrivate() override { return HasAttribute(jam_attr::kPrivate); }
  bool IsDeleted() override { return HasAttribute(jam_attr::kDeleted); }

  void SetMsgNumber(int32_t number) override { current_ = number; }
  void OpenMessage() override;
  void RewindText() override;
  void CreateMessage() override;
  void SeekFrom(int32_t number) override;
  void NextMessage() override;
  void PrevMessage() override;
  bool MessageFound() override;
  int32_t HighestNumber() override;
  void SetAreaKind(uint8_t kind) override { area_kind_ = kind; }
  bool UpdateHeader() override;
  std::string FailedFile() override { return failed_file_.empty() ? jhr_.name : failed_file_; }
  uint16_t FailedCode() override { return error_; }
  void DeleteMessage() override;
  bool ChangeIncomplete() override { return change_failed_; }
  int32_t CountMessages() override;
  // Last-read records are not used by the router.
  int32_t GetLastRead(uint16_t user) override { return 0; }
  void SetLastRead(uint16_t user, int32_t number) override {}
  int32_t GetTextPos() override { return static_cast<int32_t>(text_pos_); }
  void SetTextPos(int32_t position) override { text_pos_ = position; }

  // For the area scan: the whole Attribute word of the opened header, and
  // changing bits of it (written by UpdateHeader).
  uint32_t Attributes() const;
  void ChangeAttributes(uint32_t mask, bool set);
  // DateWritten and DateProcessed of the opened header (Unix times); the
  // latter is written back by UpdateHeader.
  uint32_t DateWritten() const;
  uint32_t DateProcessed() const;
  void SetDateProcessed(uint32_t unix_time);
  // The kludge lines rebuilt from the subfields, each "^A...CR", as the
  // text readers deliver them before the text.
  const std::string& KludgeText() const { return kludge_text_; }
  // The code of the last operation: a DOS error, 5 for a refused lock,
  // kJamDamaged for a header, subfield or text that does not fit the files.
  uint16_t ErrorWord() const { return error_; }
  uint32_t BaseMsgNum() const;

  // A mark of the current message kept for later (the batched commit):
  // the fixed header as it will be written, and where.
  struct DeferredMark {
    int32_t position = 0;
    int64_t record = 0;            // its index record
    uint32_t header_offset = 0;
    std::array<uint8_t, kFixedHeaderSize> header{};
    bool remove = false;           // deleted: its index record goes, the count drops
    uint32_t changes = 1;          // ModCounter steps, as one header write each
  };
  // The mark of the opened current message: deleted (`remove`), else sent
  // with `processed` as DateProcessed and KillSent cleared when
  // `keep`. False (FailedCode, FailedFile) when the header or its index
  // record cannot be had. REQUIRES: the lock held (Lock) until ApplyMark.
  bool PrepareMark(bool remove, bool keep, uint32_t processed, DeferredMark* mark);
  // Writes a prepared mark; the base header goes at the last Unlock.
  // 0 or the DOS error (FailedFile names the file). REQUIRES: the lock
  // held since PrepareMark.
  uint16_t ApplyMark(const DeferredMark& mark);
  // Unlock after the marks: the base header is written again only when it
  // changed since the last mark wrote it.
  bool UnlockMarks();

 private:
  struct IndexRecord {
    uint32_t user_crc = 0xFFFFFFFF;
    uint32_t header_offset = 0xFFFFFFFF;
    bool Valid() const { return header_offset < 0x80000000u && user_crc != 0xFFFFFFFF; }
  };

  uint32_t Field(size_t offset) const;  // 32-bit field of the header buffer
  void SetField(size_t offset, uint32_t value);
  bool HasAttribute(uint32_t bit) const { return (Field(52) & bit) != 0; }
  uint32_t BaseField(size_t offset) const;
  void SetBaseField(size_t offset, uint32_t value);
  int64_t RecordCount();
  // The index record of message `number` through the window; false when
  // the number lies outside the index or the index cannot be read.
  bool ReadIndex(int32_t number, IndexRecord* record);
  bool ValidAt(int32_t number);
  uint16_t WriteIndexWindow();
  void TakeSubfield(uint16_t id, const std::string& value);
  void AddKludgeLine(const std::string& line);
  bool AppendSubfield(uint16_t id, const std::string& value);
  uint16_t Spill();
  uint16_t AppendText(int64_t* text_length);
  void DropSpillFile();
  uint16_t Fail(uint16_t code);
  // Fail for a write to `file`, which the reports then name.
  uint16_t FailWrite(const DosFile& file, uint16_t code);
  uint16_t WriteBaseHeader();
  void ClearError();

  // Files and area.
  DosFile jhr_, jdt_, jdx_;
  std::string path_;  // base path without extension
  std::array<uint8_t, kBaseHeaderSize> base_header_{};
  std::array<uint8_t, kBaseHeaderSize> written_base_{};  // as ApplyMark wrote it last
  uint8_t area_kind_ = 0;
  int lock_count_ = 0;
  uint16_t error_ = 0;
  std::string failed_file_;     // the file of error_ when a write gave it
  bool change_failed_ = false;  // a write of the last header change failed

  // The current message.
  int32_t current_ = 0;
  bool header_read_ = false;  // header_ holds the header of header_number_
  int32_t header_number_ = 0;
  std::vector<uint8_t> header_;  // fixed header, then up to 32767 bytes of subfields
  std::string from_, to_, subject_;
  FidoAddress orig_, dest_;
  std::string date_, time_;
  std::string kludge_text_;  // rebuilt ^A lines, each ended by CR
  int64_t text_pos_ = 0;     // negative: into kludge_text_
  int64_t text_end_ = -1;    // offset in .JDT of the last text byte

  // Index window: records [index_first_, index_first_ + index_count_).
  std::vector<IndexRecord> index_;
  int64_t index_first_ = 0;
  size_t index_count_ = 0;

  // Text window of .JDT while reading; the new text while writing.
  std::vector<char> text_;
  int64_t window_start_ = 0;
  size_t window_length_ = 0;
  size_t write_length_ = 0;  // bytes of the new text in text_
  int64_t spilled_ = 0;      // bytes of the new text in the spill file
  DosFile spill_;
};

}  // namespace kv

#endif  // KV_ROUTER_MSGBASE_JAM_BASE_H_
