// The JAM target: a base of three files from the input (.JHR, .JDT, .JDX;
// .JLR empty), walked forwards with the first messages opened through the
// router's kludge parser and its kludge lines and text read, header
// changes written back, the first message deleted, a new message saved and
// read back, and the base walked again backwards. A damaged base must give
// error words, never reads or writes outside the files and buffers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/kludge.h"

namespace kv::fuzz {
namespace {

void ReadHeader(JamBase* base) {
  (void)base->GetFrom();
  (void)base->GetTo();
  (void)base->GetSubject();
  (void)base->GetDate();
  (void)base->GetTime();
  (void)base->GetCost();
  (void)base->GetReplyTo();
  (void)base->GetFirstReply();
  (void)base->GetNextSibling();
  (void)base->GetMsgNumber();
  (void)base->GetOrig();
  (void)base->GetDest();
  (void)base->IsDeleted();
  (void)base->DateWritten();
  (void)base->KludgeText();
}

// Reads the text three ways; answers the characters.
std::string ReadText(JamBase* base, int64_t limit) {
  base->RewindText();
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in JamBase::ReadRawLine");
    (void)base->ReadRawLine(79);
  }
  base->RewindText();
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in JamBase::ReadTextLine");
    (void)base->ReadTextLine(255);
  }
  base->RewindText();
  std::string chars;
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in JamBase::ReadChar");
    chars.push_back(base->ReadChar());
  }
  return chars;
}

constexpr char kNewText[] = "Text of the new message\r";

uint16_t SaveNewMessage(JamBase* base) {
  base->CreateMessage();
  base->SetFrom("Fuzz");
  base->SetTo("Sysop");
  base->SetSubject("New");
  base->SetOrig(FidoAddress{2, 5020, 1, 0});
  base->SetDest(FidoAddress{2, 5030, 7, 1});
  base->WriteKludge("\x01MSGID: 2:5020/1 12345678");
  base->WriteKludge(
      "\x01"
      "FLAGS: CRA DIR");
  base->WriteText(kNewText);
  return base->SaveMessage();
}

// A message saved into any base, damaged or not, reads back as written.
void CheckSavedMessage(JamBase* base) {
  const int32_t number = base->HighestNumber();
  if (number >= INT32_MAX) return;  // numbers beyond it are not reachable
  base->SeekFrom(number);
  if (!base->MessageFound() || base->CurrentNumber() != number) Fault("saved message not found");
  base->OpenMessage();
  if (base->ErrorWord() != 0 || base->GetFrom() != "Fuzz" || base->GetTo() != "Sysop" ||
      base->GetSubject() != "New") {
    Fault("saved message header does not read back");
  }
  const std::string text = ReadText(base, static_cast<int64_t>(JamBase::kTextBufferSize));
  const std::string tail = kNewText;
  if (text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    Fault("saved message text does not read back");
  }
}

}  // namespace

int FuzzJam(const uint8_t* data, size_t size) {
  PrepareProcess();
  const std::string dir = FreshScratchDir();
  const std::vector<std::string> parts = SplitParts(data, size, 3);
  const std::string path = dir + "netmail";
  WriteScratchFile(path + ".JHR", parts[0]);
  WriteScratchFile(path + ".JDT", parts[1]);
  WriteScratchFile(path + ".JDX", parts[2]);
  WriteScratchFile(path + ".JLR", "");
  // Records of the index, plus the message saved here and some slack.
  const int64_t records = static_cast<int64_t>(parts[2].size() / 8) + 4;
  // Messages opened in each walk; the rest are only stepped over, so that a
  // large index does not slow every run down.
  constexpr int64_t kOpened = 32;

  KludgeInfo info;
  const KludgeOptions options{true};
  JamBase::SetKludgeHook([&](const std::string& line) { ParseKludge(line, options, &info); });
  JamBase base;
  base.SetPath(path);
  base.SetAreaKind(kAreaNetmail);
  if (base.OpenArea() == 0) {
    (void)base.CountMessages();
    bool deleted = false;
    int64_t walked = 0;
    for (base.SeekFrom(0); base.MessageFound(); base.NextMessage()) {
      if (++walked > records) Fault("no progress in JamBase::NextMessage");
      if (walked > kOpened) continue;
      info.Reset();
      base.OpenMessage();
      ReadHeader(&base);
      const int64_t limit = static_cast<int64_t>(parts[1].size() + base.KludgeText().size()) + 16;
      (void)ReadText(&base, limit);
      if (base.ErrorWord() != 0) continue;
      if (!deleted) {
        base.DeleteMessage();
        deleted = true;
      } else {
        base.SetSent(true);
        base.SetDateProcessed(base.DateWritten());
        (void)base.UpdateHeader();
      }
    }
    if (SaveNewMessage(&base) == 0) CheckSavedMessage(&base);
    walked = 0;
    for (base.GoLast(); base.MessageFound(); base.PrevMessage()) {
      if (++walked > records) Fault("no progress in JamBase::PrevMessage");
      if (walked > kOpened) continue;
      base.OpenMessage();
      ReadHeader(&base);
    }
  }
  base.CloseArea();
  JamBase::SetKludgeHook(nullptr);
  return 0;
}

}  // namespace kv::fuzz
