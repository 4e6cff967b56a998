// Flow file polls and packet polls. A packet poll writes a new packet only
// where none is waiting: a packet with content already makes the mailer
// call, and it must not lose its messages.
#include "router/outbound/polls.h"

#include <cstdio>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "router/config/events.h"
#include "router/main/runtime.h"
#include "router/main/write_failure.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/flow_files.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/packet_header.h"
#include "router/routing/address_tests.h"

namespace kv {
namespace {

// Makes the polls that the routes list for the current event. MakePolls gives up when an earlier
// run has already made them; otherwise it hands each entry of this event to MakePoll, which
// touches a flow file or lets MakePacketPoll write a packet header. Either way an outbound code
// comes back, and MakePoll turns a failure into console text and a log line.
void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

uint16_t MakePacketPoll(const FidoAddress& main, const PollEntry& poll) {
  const LinkChoice choice = FindLink(poll.address);
  // A node without a link entry can still be polled: the default entry then supplies the packet
  // type and password.
  const LinkEntry fallback;
  const LinkEntry& link = choice.link != nullptr ? *choice.link : fallback;
  OutboundFile file;
  const uint16_t named =
      OutboundName(main, poll.address, poll.flavour, OutboundRootForZone(poll.address.zone),
                   OutboundKind::kPacket, true, &file);
  // The unnamed zone keeps its own code because MakePoll has a separate text for it; other naming
  // failures become one code.
  if (named == kOutboundZoneUnnamed) return named;
  if (named != 0) return kOutboundNoPacketDir;
  NodeLock lock(file.Stem());
  if (!lock.Free()) {
    BusyAddress = poll.address;
    return kOutboundBusy;
  }
  // Tested only once the lock is held, so that a task that respects busy flags cannot fill the
  // packet between this test and the header write.
  if (FileSizeByName(file.Path()) > 0) return kOutboundDone;
  const FidoAddress& origin = choice.packet_origin;
  if (!WritePacketHeader(link.type, origin, poll.address, DomainForZone(origin.zone),
                         DomainForZone(poll.address.zone), link.password, file.Path())) {
    ReportWriteFailure(file.Path(), PacketFile().LastError());
    return kOutboundHeaderFailed;
  }
  LogLine(kMarkInfo, std::string("Generated PKT ") + PacketVersionText(link.type) + file.Path());
  return kOutboundDone;
}

// True when the previous run had the same event and ran after this event began. With a start at
// 22:00, a run at 22:30 has made the polls, while one from the evening before has not.
bool PollsMadeAlready() {
  const EventRecord& now = CurrentEventRecord();
  const EventRecord& before = PreviousEventRecord();
  return now.event_name == before.event_name && before.last_run > EventStart();
}

}  // namespace

uint16_t MakePoll(const PollEntry& poll) {
  const FidoAddress& main = GetSettings().addresses.front();
  const std::string kind = poll.packet_poll ? " PKT " : " ";
  const std::string text =
      "Polling" + FlavourName(poll.flavour) + kind + FormatAddress(poll.address);
  Print(text + " ...\n");
  LogLine(kMarkMessage, text);
  uint16_t code = poll.packet_poll ? MakePacketPoll(main, poll)
                                   : TouchFlowFile(main, poll.address, poll.flavour,
                                                   OutboundRootForZone(poll.address.zone));
  // ReportBusy gets the code by pointer and may change it, so the caller's value is put aside
  // first.
  const uint16_t result = code;
  ReportBusy(&code);
  if (code == kOutboundZoneUnnamed) {
    Print(UnnamedZoneText(poll.address) + "\a\n\n");
    LogLine(kMarkError, UnnamedZoneText(poll.address));
  } else if (code != 0) {
    Print("Error " + std::to_string(code) + "\a\n\n");
    LogLine(kMarkError, "Error " + std::to_string(code) + " while polling" + kind +
                            FormatAddress(poll.address));
    RaiseExitLevel(kExitWriteError);
  }
  return result;
}

void MakePolls() {
  if (PollsMadeAlready()) return;
  const std::string& event = CurrentEventRecord().event_name;
  bool any = false;
  for (const PollEntry& poll : GetRoutes().polls) {
    if (poll.schedule_name != event) continue;
    MakePoll(poll);
    any = true;
  }
  if (any && !Run().scan_dynamic_mail) Print("\n");
}

}  // namespace kv
