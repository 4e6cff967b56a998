// The one interface through which the router reaches a netmail area: a
// directory of *.MSG files (MsgBase) or a JAM base (JamBase). An object
// stands for one area and, at any moment, for one current message of it: its
// header fields, attribute flags, kludge lines and text. The virtual
// operations are declared in the order of the message base table the two
// implementations share; a few shared defaults (line reader, kludge skipping,
// GoLast and the operations the router never uses) live here.
#ifndef KV_ROUTER_MSGBASE_MESSAGE_BASE_H_
#define KV_ROUTER_MSGBASE_MESSAGE_BASE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "common/address.h"
#include "router/msgbase/kludge.h"

namespace kv {

// Result codes of the message bases besides the DOS codes passed through.
inline constexpr uint16_t kMsgAreaMissing = 500;    // OpenArea: no directory; CreateArea: memory
inline constexpr uint16_t kMsgFileMissing = 200;    // OpenMessage: no such *.MSG file
inline constexpr uint16_t kMsgOpenFailed = 1000;    // OpenMessage: the file would not open
inline constexpr uint16_t kMsgNoUniqueName = 1001;  // CreateMessage: no temporary name
inline constexpr uint16_t kMsgCreateFailed = 1002;  // CreateMessage: temporary file not opened
inline constexpr uint16_t kMsgLockRefused = 5;      // JAM: the area lock was refused

// Area kinds given to SetAreaKind. The router always passes kAreaNetmail.
inline constexpr uint8_t kAreaLocal = 0;
inline constexpr uint8_t kAreaEchomail = 1;
inline constexpr uint8_t kAreaNetmail = 2;

// Attribute word of a *.MSG header (msg_format::kAttributeOffset, 16
// bits). The first group is reached through the virtual flag setters and
// getters; the second only through MsgBase::ReadHeaderByte /
// WriteHeaderByte.
namespace msg_attr {
inline constexpr uint16_t kPrivate = 0x0001;
inline constexpr uint16_t kCrash = 0x0002;
inline constexpr uint16_t kReceived = 0x0004;
inline constexpr uint16_t kSent = 0x0008;
inline constexpr uint16_t kFileAttach = 0x0010;
inline constexpr uint16_t kKillSent = 0x0080;
inline constexpr uint16_t kLocal = 0x0100;
inline constexpr uint16_t kFileRequest = 0x0800;
inline constexpr uint16_t kReceiptRequest = 0x1000;
inline constexpr uint16_t kIsReceipt = 0x2000;
inline constexpr uint16_t kAuditRequest = 0x4000;

inline constexpr uint16_t kInTransit = 0x0020;
inline constexpr uint16_t kOrphan = 0x0040;
inline constexpr uint16_t kHold = 0x0200;
inline constexpr uint16_t kUpdateRequest = 0x8000;
}  // namespace msg_attr

// Attribute word of a JAM message header (32 bits). IsReceipt has no bit.
namespace jam_attr {
inline constexpr uint32_t kLocal = 0x1;
inline constexpr uint32_t kInTransit = 0x2;
inline constexpr uint32_t kPrivate = 0x4;
inline constexpr uint32_t kReceived = 0x8;  // "read"
inline constexpr uint32_t kSent = 0x10;
inline constexpr uint32_t kKillSent = 0x20;
inline constexpr uint32_t kArchiveSent = 0x40;
inline constexpr uint32_t kHold = 0x80;
inline constexpr uint32_t kCrash = 0x100;
inline constexpr uint32_t kImmediate = 0x200;
inline constexpr uint32_t kDirect = 0x400;
inline constexpr uint32_t kGate = 0x800;
inline constexpr uint32_t kFileRequest = 0x1000;
inline constexpr uint32_t kFileAttach = 0x2000;
inline constexpr uint32_t kTruncFile = 0x4000;
inline constexpr uint32_t kKillFile = 0x8000;
inline constexpr uint32_t kReceiptRequest = 0x10000;
inline constexpr uint32_t kAuditRequest = 0x20000;  // confirmation request
inline constexpr uint32_t kOrphan = 0x40000;
inline constexpr uint32_t kTypeLocal = 0x800000;
inline constexpr uint32_t kTypeEchomail = 0x1000000;
inline constexpr uint32_t kTypeNetmail = 0x2000000;
inline constexpr uint32_t kLocked = 0x40000000;
inline constexpr uint32_t kDeleted = 0x80000000;
}  // namespace jam_attr

// Receives every kludge line of a message being opened, without its ^A. One
// hook is kept per implementation (MsgBase::SetKludgeHook,
// JamBase::SetKludgeHook); an unset hook does nothing. The router points
// both at ParseKludge (kludge.h) bound to its KludgeInfo before it opens an
// area.
using KludgeHook = std::function<void(const std::string& line)>;

class MessageBase {
 public:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Destroy: MsgBase closes an open message file and drops an unsaved new
  // message; JamBase only releases memory (call CloseArea first).
  virtual ~MessageBase() = default;

  virtual void SetPath(const std::string& path) = 0;
  // 0, or 500 (*.MSG: no directory), or the DOS error of the first JAM file.
  virtual uint16_t OpenArea() = 0;
  virtual uint16_t CloseArea() = 0;
  virtual uint16_t CreateArea() = 0;
  virtual bool AreaExists() = 0;
  // The JAM area lock (nesting); a *.MSG area has none and answers true.
  virtual bool Lock() { return true; }
  virtual bool Unlock() { return true; }

  // Header of the message being written (or the current one).
  virtual void SetDest(const FidoAddress& a) = 0;
  virtual void SetOrig(const FidoAddress& a) = 0;
  virtual void SetFrom(const std::string& s) = 0;
  virtual void SetTo(const std::string& s) = 0;
  virtual void SetSubject(const std::string& s) = 0;
  virtual void SetCost(uint16_t cost) = 0;
  virtual void SetReplyTo(int32_t number) = 0;
  virtual void SetFirstReply(int32_t number) = 0;
  virtual void SetDate(const std::string& mm_dd_yy) = 0;
  virtual void SetTime(const std::string& hh_mm) = 0;
  virtual void SetLocal(bool on) = 0;
  virtual void SetReceived(bool on) = 0;
  virtual void SetPrivate(bool on) = 0;
  virtual void SetCrash(bool on) = 0;
  virtual void SetKillSent(bool on) = 0;
  virtual void SetSent(bool on) = 0;
  virtual void SetFileAttach(bool on) = 0;
  virtual void SetReceiptRequest(bool on) = 0;
  virtual void SetAuditRequest(bool on) = 0;
  virtual void SetIsReceipt(bool on) = 0;
  virtual void SetFileRequest(bool on) = 0;

  // Body of the message being written.
  virtual void WriteText(const std::string& s);
  virtual void WriteChar(char c) = 0;
  virtual void WriteLine(const std::string& s);       // WriteText, then CR
  virtual void WriteKludge(const std::string& line);  // line starts with ^A
  // Numbers, dates and stores the message begun with CreateMessage.
  virtual uint16_t SaveMessage() = 0;

  // Text of the opened message, kludge lines included.
  virtual char ReadChar() = 0;  // 0 and end-of-text at the end
  virtual bool EndOfText() = 0;
  virtual std::string ReadRawLine(int max_length);
  // ReadRawLine into *line, whose storage is reused: for callers that read
  // every line of every message.
  virtual void ReadRawLineInto(int max_length, std::string* line);
  virtual std::string ReadTextLine(int max_length);  // skips ^A lines
  virtual bool LineContinues() = 0;

  virtual std::string GetFrom() = 0;
  virtual std::string GetTo() = 0;
  virtual std::string GetSubject() = 0;
  virtual uint16_t GetCost() = 0;
  virtual std::string GetDate() = 0;  // "MM-DD-YY"
  virtual std::string GetTime() = 0;  // "HH:MM"
  virtual int32_t GetReplyTo() = 0;
  virtual int32_t GetFirstReply() = 0;
  virtual int32_t GetNextSibling() { return 0; }
  virtual void SetNextSibling(int32_t number) {}
  virtual int32_t GetMsgNumber() = 0;
  virtual FidoAddress GetOrig() = 0;
  virtual FidoAddress GetDest() = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsCrash() = 0;
  virtual bool IsKillSent() = 0;
  virtual bool IsSent() = 0;
  virtual bool IsFileAttach() = 0;
  virtual bool IsReceiptRequest() = 0;
  virtual bool IsAuditRequest() = 0;
  virtual bool IsReceipt() = 0;
  virtual bool IsFileRequest() = 0;
  virtual bool IsReceived() = 0;
  virtual bool IsPrivate() = 0;
  virtual bool IsDeleted() = 0;
  virtual bool QueryTrue() { return true; }

  // Numbering and navigation. 0 means no current message.
  virtual int32_t CurrentNumber() { return GetMsgNumber(); }
  virtual void SetMsgNumber(int32_t number) = 0;
  // Reads the header, completes the addresses from kludges, feeds every
  // kludge line to the implementation's KludgeHook and rewinds the text.
  virtual void OpenMessage() = 0;
  virtual void RewindText() = 0;
  virtual void CreateMessage() = 0;
  virtual void SeekFrom(int32_t number) = 0;  // first existing >= number
  virtual void NextMessage() = 0;
  virtual void PrevMessage() = 0;
  virtual bool MessageFound() = 0;
  // Never used by the router; reduced to "nothing found".
  virtual void SearchFor(const std::string& name1, const std::string& name2) {}
  virtual void SearchNext() {}
  virtual bool SearchFound() { return false; }
  virtual int32_t HighestNumber() = 0;
  virtual void SetAreaKind(uint8_t kind) = 0;
  virtual uint16_t QueryZero() { return 0; }
  // Writes changed header fields back; false when the lock is refused or a
  // write fails.
  virtual bool UpdateHeader() { return true; }
  // After a failed write: the file it went to and its DOS code, for reports.
  virtual std::string FailedFile() { return ""; }
  virtual uint16_t FailedCode() { return 0; }
  virtual void DeleteMessage() = 0;
  // True when the last UpdateHeader or DeleteMessage left a write undone
  // that IsDeleted does not show (a JAM index or base header write).
  virtual bool ChangeIncomplete() { return false; }
  virtual void SetIgnoredFlag(bool on) {}
  virtual int32_t CountMessages() = 0;
  virtual int32_t GetLastRead(uint16_t user) = 0;
  virtual void SetLastRead(uint16_t user, int32_t number) = 0;
  virtual int32_t ReadMarkNumber() { return GetMsgNumber(); }
  virtual int32_t GetTextPos() = 0;
  virtual void SetTextPos(int32_t position) = 0;
  // The highest existing message made current; its number, or 0.
  virtual int32_t GoLast();

  // The FLAGS kludge tokens of the opened message (both implementations
  // collect them while opening; the area scan reads them).
  const FlagsTokens& Tokens() const { return flags_tokens_; }

 protected:
  // 1 while the line last read (or written, JAM) did not end with a CR.
  uint8_t line_open_ = 0;
  FlagsTokens flags_tokens_;
};

}  // namespace kv

#endif  // KV_ROUTER_MSGBASE_MESSAGE_BASE_H_
