// The shared default operations of the message bases: text writing in terms
// of WriteChar, the word-wrapping line reader in terms of ReadChar, skipping
// kludge lines, and GoLast in terms of the navigation operations.
#include "router/msgbase/message_base.h"

#include "router/msgbase/line_wrap.h"

namespace kv {
namespace {

// Feeds the line reader from the virtual character reader.
class CharSource {
 public:
  explicit CharSource(MessageBase* base) : base_(base) {}
  bool Next(char* c) {
    *c = base_->ReadChar();
    return *c != 0 || !base_->EndOfText();
  }
  int64_t Mark() { return base_->GetTextPos(); }
  void Resume(int64_t mark) { base_->SetTextPos(static_cast<int32_t>(mark)); }

 private:
  MessageBase* base_;
};

}  // namespace

void MessageBase::WriteText(const std::string& s) {
  for (char c : s) WriteChar(c);
}

void MessageBase::WriteLine(const std::string& s) {
  WriteText(s);
  WriteChar('\r');
}

void MessageBase::WriteKludge(const std::string& line) { WriteLine(line); }

std::string MessageBase::ReadRawLine(int max_length) {
  CharSource source(this);
  return WrapLine(source, max_length, &line_open_);
}

void MessageBase::ReadRawLineInto(int max_length, std::string* line) {
  *line = ReadRawLine(max_length);
}

std::string MessageBase::ReadTextLine(int max_length) {
  std::string line;
  ReadRawLineInto(max_length, &line);
  while (!line.empty() && line[0] == '\x01' && !EndOfText()) ReadRawLineInto(max_length, &line);
  return line;
}

int32_t MessageBase::GoLast() {
  SeekFrom(HighestNumber());
  if (!MessageFound()) PrevMessage();
  return MessageFound() ? GetMsgNumber() : 0;
}

}  // namespace kv
