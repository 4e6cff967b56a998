// The packet unpacker target: the input is one outbound packet, unpacked
// into an empty dynamic *.MSG area, which is then read back as the next
// scan would read it. Every message unpacked must be marked as unpacked
// and hold the "Unpacked from" kludge naming the packet's node followed by
// a text of the packet; a packet reported as unpacked must be gone.
#include <string>

#include "common/files.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/unpack.h"

namespace kv::fuzz {
namespace {

constexpr FidoAddress kNode{2, 5020, 100, 0};

void CheckUnpacked(MsgBase* base, const std::string& packet, int64_t limit) {
  std::string first_kludge;
  bool seen = false;
  MsgBase::SetKludgeHook([&](const std::string& line) {
    if (!seen) first_kludge = line;
    seen = true;
  });
  int64_t walked = 0;
  for (base->SeekFrom(1); base->MessageFound(); base->NextMessage()) {
    if (++walked > limit) Fault("no progress in MsgBase::NextMessage");
    seen = false;
    base->OpenMessage();
    if (base->LastMessageError() != 0) Fault("unpacked message does not open");
    if ("\x01" + first_kludge != UnpackedFromLine(kNode)) Fault("\"Unpacked from\" not first");
    if (!base->IsLocal() || !base->IsKillSent() || !base->IsSent()) {
      Fault("unpacked message without its attributes");
    }
    base->RewindText();
    std::string text;
    for (int64_t steps = 0; !base->EndOfText(); ++steps) {
      if (steps > limit) Fault("no progress in MsgBase::ReadChar");
      const char c = base->ReadChar();
      if (!base->EndOfText() || c != 0) text.push_back(c);
    }
    // The packed text follows our kludge line and ends at its zero byte.
    const std::string kludge = UnpackedFromLine(kNode) + "\r";
    if (text.compare(0, kludge.size(), kludge) != 0) Fault("\"Unpacked from\" line damaged");
    if (packet.find(text.substr(kludge.size()) + '\0') == std::string::npos) {
      Fault("unpacked text is not a text of the packet");
    }
  }
  MsgBase::SetKludgeHook(nullptr);
}

}  // namespace

int FuzzUnpack(const uint8_t* data, size_t size) {
  PrepareProcess();
  const std::string dir = FreshScratchDir();
  const std::string packet = dir + "139c0064.cut";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteScratchFile(packet, bytes);
  const std::string area = dir + "dyn/";
  MakePath(area);
  MsgBase base;
  base.SetDefaultZone(2);
  base.SetPath(area);
  if (base.OpenArea() != 0) return 0;
  const Settings settings;
  RunState run;
  RunJournal journal;
  OutboundDirectories directories;
  EventState event;
  const RouteSet routes;
  const RunContext context{settings, routes, run, run.console, journal, directories, event};
  const bool unpacked = UnpackPacket(context, packet, kNode, &base);
  if (unpacked && FileExists(packet)) Fault("unpacked packet left in place");
  // Every unpacked message took bytes of the packet, so its size bounds the walk.
  CheckUnpacked(&base, bytes, static_cast<int64_t>(size) + 16);
  return 0;
}

}  // namespace kv::fuzz
