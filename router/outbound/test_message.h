// A message held in memory behind the MessageBase interface, for the packet
// writer's tests: header fields and a text given as a string, read the way
// the *.MSG base reads it (lines of at most the asked length, a cut or
// unended last line reported as continuing).
#ifndef KV_ROUTER_OUTBOUND_TEST_MESSAGE_H_
#define KV_ROUTER_OUTBOUND_TEST_MESSAGE_H_

#include <string>

#include "router/msgbase/message_base.h"

namespace kv {

// Models an area that holds one message. A test fills the public fields directly, the getters hand
// them back, and the reading calls walk the text with one shared cursor. Assigning the text does
// not move that cursor, so RewindText, OpenMessage or Reset has to come before a new text is read.
// The setters and write calls of the interface drop their arguments, so only the fields and
// SetTokens change what a reader sees.
class TestMessage final : public MessageBase {
 public:
  std::string from = "Sender Name";
  std::string to = "Receiver Name";
  std::string subject = "Subject";
  FidoAddress orig{2, 5020, 1, 0};
  FidoAddress dest{2, 5030, 1, 0};
  bool local = true;
  std::string text;
  // The first kludge_length bytes of the text are a JAM kludge text: the
  // text position is negative there.
  size_t kludge_length = 0;

  // Replaces the whole token set rather than adding to it. The flags live in the base class, so
  // Reset has to clear them separately.
  void SetTokens(uint32_t bits) { flags_tokens_.bits = bits; }
  // Back to the defaults above.
  void Reset() {
    // These values repeat the member initialisers, so a changed default has to be changed in both
    // places.
    from = "Sender Name";
    to = "Receiver Name";
    subject = "Subject";
    orig = {2, 5020, 1, 0};
    dest = {2, 5030, 1, 0};
    local = true;
    text.clear();
    kludge_length = 0;
    flags_tokens_.Clear();
    RewindText();
  }

  // Text reading.
  char ReadChar() override { return pos_ < text.size() ? text[pos_++] : 0; }
  bool EndOfText() override { return pos_ >= text.size(); }
  std::string ReadRawLine(int max_length) override {
    std::string line;
    // The size test comes first so that the cursor, which may equal the text's size, never indexes
    // past it.
    while (pos_ < text.size() && text[pos_] != '\r' &&
           line.size() < static_cast<size_t>(max_length)) {
      line += text[pos_++];
    }
    // A CR right after a full line still belongs to that line. With a length of 4, "abcd\r" gives
    // one closed line and no empty one after it, while "abcdef\rgh" gives "abcd" (continues), "ef"
    // (closed) and "gh" (continues, since no CR ends it).
    if (pos_ < text.size() && text[pos_] == '\r') {
      ++pos_;
      line_open_ = 0;
    } else {
      line_open_ = 1;
    }
    return line;
  }
  // No filtering here: kludge lines come back like other lines.
  std::string ReadTextLine(int max_length) override { return ReadRawLine(max_length); }
  bool LineContinues() override { return line_open_ != 0; }
  void RewindText() override {
    pos_ = 0;
    line_open_ = 0;
  }

  std::string GetFrom() override { return from; }
  std::string GetTo() override { return to; }
  std::string GetSubject() override { return subject; }
  FidoAddress GetOrig() override { return orig; }
  FidoAddress GetDest() override { return dest; }
  bool IsLocal() override { return local; }

  // Everything else is unused by the packer.
  void SetPath(const std::string&) override {}
  uint16_t OpenArea() override { return 0; }
  uint16_t CloseArea() override { return 0; }
  uint16_t CreateArea() override { return 0; }
  bool AreaExists() override { return true; }
  void SetDest(const FidoAddress&) override {}
  void SetOrig(const FidoAddress&) override {}
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubject(const std::string&) override {}
  void SetCost(uint16_t) override {}
  void SetReplyTo(int32_t) override {}
  void SetFirstReply(int32_t) override {}
  void SetDate(const std::string&) override {}
  void SetTime(const std::string&) override {}
  void SetLocal(bool) override {}
  void SetReceived(bool) override {}
  void SetPrivate(bool) override {}
  void SetCrash(bool) override {}
  void SetKillSent(bool) override {}
  void SetSent(bool) override {}
  void SetFileAttach(bool) override {}
  void SetReceiptRequest(bool) override {}
  void SetAuditRequest(bool) override {}
  void SetIsReceipt(bool) override {}
  void SetFileRequest(bool) override {}
  void WriteText(const std::string&) override {}
  void WriteChar(char) override {}
  void WriteLine(const std::string&) override {}
  void WriteKludge(const std::string&) override {}
  uint16_t SaveMessage() override { return 0; }
  uint16_t GetCost() override { return 0; }
  std::string GetDate() override { return "01-02-99"; }
  std::string GetTime() override { return "03:04"; }
  int32_t GetReplyTo() override { return 0; }
  int32_t GetFirstReply() override { return 0; }
  int32_t GetMsgNumber() override { return 1; }
  bool IsCrash() override { return false; }
  bool IsKillSent() override { return false; }
  bool IsSent() override { return false; }
  bool IsFileAttach() override { return false; }
  bool IsReceiptRequest() override { return false; }
  bool IsAuditRequest() override { return false; }
  bool IsReceipt() override { return false; }
  bool IsFileRequest() override { return false; }
  bool IsReceived() override { return false; }
  bool IsPrivate() override { return false; }
  bool IsDeleted() override { return false; }
  void SetMsgNumber(int32_t) override {}
  // Only the cursor and the open-line mark start over; the fields keep what the test gave them.
  void OpenMessage() override { RewindText(); }
  void CreateMessage() override {}
  void SeekFrom(int32_t) override {}
  void NextMessage() override {}
  void PrevMessage() override {}
  // Stays true even after NextMessage, so a loop that waits for a missing message would not end on
  // this class.
  bool MessageFound() override { return true; }
  int32_t HighestNumber() override { return 1; }
  void SetAreaKind(uint8_t) override {}
  void DeleteMessage() override {}
  int32_t CountMessages() override { return 1; }
  int32_t GetLastRead(uint16_t) override { return 0; }
  void SetLastRead(uint16_t, int32_t) override {}
  int32_t GetTextPos() override {
    // With a kludge_length of 10, cursor 0 gives -10, cursor 9 gives -1 and cursor 10 gives 10:
    // the position jumps from negative straight to the plain offset.
    return static_cast<int32_t>(pos_) -
           (pos_ < kludge_length ? static_cast<int32_t>(kludge_length) : 0);
  }
  void SetTextPos(int32_t position) override { pos_ = static_cast<size_t>(position); }
  int32_t GoLast() override { return 1; }

 private:
  size_t pos_ = 0;
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_TEST_MESSAGE_H_
