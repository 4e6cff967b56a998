// Flow file polls and packet polls. A packet poll writes a new packet only
// where none is waiting: a packet with content already makes the mailer
// call, and it must not lose its messages.
#include "router/routing/polls.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "router/config/events.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/flow_files.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/packet_header.h"
#include "router/routing/address_tests.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// Returns kOutboundDone both when a header was written and when a packet with content was already
// waiting.
uint16_t MakePacketPoll(const RunContext& context, const FidoAddress& main, const PollEntry& poll) {
  const Settings& settings = context.settings;
  const LinkChoice choice = FindLink(settings, poll.address);
  // Supplies default type and password when no link is configured for the node; it must live as
  // long as the reference below.
  const LinkEntry fallback;
  const LinkEntry& link = choice.link != nullptr ? *choice.link : fallback;
  OutboundFile file;
  const uint16_t named = OutboundName(context.directories, main, poll.address, poll.flavour,
                                      OutboundRootForZone(settings, poll.address.zone),
                                      OutboundKind::kPacket, true, &file);
  // Passed on unchanged because MakePoll has a separate message for it. Every other naming failure
  // becomes a directory error, for which MakePoll also prints the path and reason.
  if (named == kOutboundZoneUnnamed) return named;
  if (named != 0) return kOutboundNoPacketDir;
  // Taken before the size is checked and kept in scope until return, so that the check and the
  // write happen under the same lock.
  NodeLock lock(context, file.Stem());
  if (lock.WriteFailed()) return kOutboundHeaderFailed;
  if (!lock.Free()) return kOutboundBusy;
  // Only a size above zero counts as a waiting packet; an empty file still gets a header.
  if (FileSizeByName(file.Path()) > 0) return kOutboundDone;
  const FidoAddress& origin = choice.packet_origin;
  if (!WritePacketHeader(link.type, origin, poll.address, DomainForZone(settings, origin.zone),
                         DomainForZone(settings, poll.address.zone), link.password, file.Path())) {
    ReportWriteFailure(context.run, file.Path(), PacketFile().LastError());
    return kOutboundHeaderFailed;
  }
  LogLine(kMarkInfo, std::string("Generated PKT ") + PacketVersionText(link.type) + file.Path());
  return kOutboundDone;
}

// True when the previous run belonged to this same occurrence of the event. With a start of 1000,
// a last run of 1000 or 1200 under the same name means the polls are made; 900 was an earlier
// occurrence, so they are due again.
bool PollsMadeAlready(const EventState& event) {
  const EventRecord& now = event.Current();
  const EventRecord& before = event.Previous();
  // A run at the very minute the occurrence began already made its polls;
  // a last run of 0 is no run at all (the event file was missing).
  return now.event_name == before.event_name && before.last_run != 0 &&
         before.last_run >= event.Start();
}

}  // namespace

uint16_t MakePoll(const RunContext& context, const PollEntry& poll) {
  // At least one own address must be configured, since front() of an empty list is undefined.
  const FidoAddress& main = context.settings.addresses.front();
  const std::string kind = poll.packet_poll ? " PKT " : " ";
  const std::string text =
      "Polling" + FlavourName(poll.flavour) + kind + FormatAddress(poll.address);
  context.console.Print(text + " ...\n");
  LogLine(kMarkMessage, text);
  uint16_t code = poll.packet_poll
                      ? MakePacketPoll(context, main, poll)
                      : TouchFlowFile(context, main, poll.address, poll.flavour,
                                      OutboundRootForZone(context.settings, poll.address.zone));
  // ReportBusy gets a pointer to code and may change it. The branches below act on the changed
  // value, while the caller receives the original outcome.
  const uint16_t result = code;
  ReportBusy(context.run, &code, poll.address);
  // An unnamed zone is reported but, unlike the errors below, does not raise the exit level.
  if (code == kOutboundZoneUnnamed) {
    context.console.Print(UnnamedZoneText(poll.address) + "\a\n\n");
    LogLine(kMarkError, UnnamedZoneText(poll.address));
  } else if (code != 0) {
    context.console.Print("Error " + std::to_string(code) + "\a\n");
    LogLine(kMarkError, "Error " + std::to_string(code) + " while polling" + kind +
                            FormatAddress(poll.address));
    // LastFailure describes a directory that could not be made, so it is consulted only for these
    // two codes.
    if (code == kOutboundNoPacketDir || code == kOutboundNoFlowDir) {
      const DirectoryFailure& failure = context.directories.LastFailure();
      const std::string why = "Can't create directory " + failure.path + ": " + failure.reason;
      context.console.Print(why + "\n");
      LogLine(kMarkError, why);
    }
    context.console.Print("\n");
    context.run.RaiseExitLevel(kExitWriteError);
  }
  return result;
}

// Makes the polls of the current event in configured order. A poll that fails has already been
// reported by MakePoll and does not stop the ones after it.
void MakePolls(const RunContext& context) {
  if (PollsMadeAlready(context.event)) return;
  const std::string& event = context.event.Current().event_name;
  bool any = false;
  for (const PollEntry& poll : context.routes.polls) {
    if (poll.schedule_name != event) continue;
    MakePoll(context, poll);
    any = true;
  }
  // Closes the block of poll lines, unless a dynamic mail scan is due, which begins with an empty
  // line of its own.
  if (any && !context.run.scan_dynamic_mail) context.console.Print("\n");
}

}  // namespace kv
