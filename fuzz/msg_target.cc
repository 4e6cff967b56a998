// The *.MSG target: up to four message files in one area (renumbered when
// one lies beyond the highest number), each opened with the router's kludge
// parser on the hook, its header read, its text read three ways (raw lines,
// text lines, and characters, which must give the stored text), and flags
// written back and read again, then the area walked backwards.
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/msg_base.h"

namespace kv::fuzz {
namespace {

constexpr size_t kMessages = 4;
// The files of the parts: the last lies beyond the highest number, so the
// area needs renumbering as the router renumbers it before a scan.
const char* const kNames[kMessages] = {"1.MSG", "2.MSG", "3.MSG", "32001.MSG"};

// Every read loop ends within this many steps, or the reader is stuck.
int64_t StepLimit(const std::string& file) { return static_cast<int64_t>(file.size()) + 16; }

void ReadHeader(MsgBase* base) {
  (void)base->GetFrom();
  (void)base->GetTo();
  (void)base->GetSubject();
  (void)base->GetDate();
  (void)base->GetTime();
  (void)base->TimeWithSeconds();
  (void)base->GetCost();
  (void)base->GetReplyTo();
  (void)base->GetFirstReply();
  (void)base->GetOrig();
  (void)base->GetDest();
  (void)base->IsPrivate();
  (void)base->IsCrash();
  (void)base->IsFileAttach();
  (void)base->IsEchomail();
  (void)base->Tokens();
}

// The text of a stored message: from the end of the header to its zero byte.
std::string StoredText(const std::string& file) {
  if (file.size() <= static_cast<size_t>(MsgBase::kTextStart)) return "";
  const std::string text = file.substr(MsgBase::kTextStart);
  return text.substr(0, text.find('\0'));
}

void ReadText(MsgBase* base, int64_t limit, const std::string& stored_text) {
  base->RewindText();
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in MsgBase::ReadRawLine");
    (void)base->ReadRawLine(79);
  }
  base->RewindText();
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in MsgBase::ReadTextLine");
    (void)base->ReadTextLine(255);
  }
  base->RewindText();
  std::string chars;
  for (int64_t steps = 0; !base->EndOfText(); ++steps) {
    if (steps > limit) Fault("no progress in MsgBase::ReadChar");
    const char c = base->ReadChar();
    if (!base->EndOfText() || c != 0) chars.push_back(c);  // the 0 that says "end"
  }
  if (chars != stored_text) Fault("characters read differ from the stored text");
}

}  // namespace

int FuzzMsg(const uint8_t* data, size_t size) {
  PrepareProcess();
  const std::string dir = FreshScratchDir();
  const std::vector<std::string> parts = SplitParts(data, size, kMessages);
  int64_t limit = 0;
  for (size_t i = 0; i < kMessages; ++i) {
    if (i > 0 && parts[i].empty()) continue;
    WriteScratchFile(dir + kNames[i], parts[i]);
    limit = std::max(limit, StepLimit(parts[i]));
  }

  KludgeInfo info;
  const KludgeOptions options{true};
  MsgBase::SetKludgeHook([&](const std::string& line) { ParseKludge(line, options, &info); });
  MsgBase base;
  base.SetPath(dir);
  base.SetAreaKind(kAreaNetmail);
  base.SetDefaultZone(2);
  if (base.OpenArea() == 0) {
    if (base.RenumberNeeded()) base.Renumber();
    if (base.RenumberNeeded()) Fault("area still needs renumbering");
    (void)base.CountMessages();
    (void)base.HighestNumber();
    int64_t walked = 0;
    for (base.SeekFrom(1); base.MessageFound(); base.NextMessage()) {
      if (++walked > static_cast<int64_t>(kMessages)) Fault("no progress in MsgBase::NextMessage");
      info.Reset();
      base.OpenMessage();
      if (base.LastMessageError() != 0) continue;
      ReadHeader(&base);
      ReadText(&base, limit,
               StoredText(ReadScratchFile(base.MessageFileName(base.GetMsgNumber()))));
      base.SetSent(true);
      if (!base.IsSent()) Fault("Sent flag not written to the header");
      base.SetReceived(!base.IsReceived());
      (void)base.IsDeleted();
    }
    walked = 0;
    for (base.GoLast(); base.MessageFound(); base.PrevMessage()) {
      if (++walked > static_cast<int64_t>(kMessages)) Fault("no progress in MsgBase::PrevMessage");
    }
  }
  MsgBase::SetKludgeHook(nullptr);
  return 0;
}

}  // namespace kv::fuzz
