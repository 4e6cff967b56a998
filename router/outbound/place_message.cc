// Packet placement. The busy flag is taken before the packet is looked at
// and released only after the message is in, so the mailer never sends a
// packet that is being extended.
#include "router/outbound/place_message.h"

#include <cstdio>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/main/write_failure.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/file_box.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/packet_header.h"

namespace kv {
namespace {

// The name as it is on disk, for texts that show it.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

FidoAddress MainAddress() {
  const Settings& settings = GetSettings();
  return settings.addresses.empty() ? FidoAddress() : settings.addresses[0];
}

}  // namespace

uint16_t PlaceMessage(MessageBase& message, const MessageDetails& details,
                      const FidoAddress& next_hop, Flavour flavour, const LinkEntry& link,
                      const FidoAddress& packet_origin, PackedMessageArgs args,
                      const BeforePacking& before_packing, PackedMessageResult* result) {
  bool use_box = !link.file_box.empty() && !link.busy_box;
  OutboundFile packet;
  const uint16_t named =
      OutboundName(MainAddress(), next_hop, flavour, OutboundRootForZone(next_hop.zone),
                   OutboundKind::kPacket, true, &packet);
  if (named == kOutboundZoneUnnamed) {
    const std::string text = UnnamedZoneText(next_hop);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    LogLine(kMarkError, text);
    return kOutboundPackFailed;
  }
  if (named != kOutboundDone) return kOutboundNoPacketDir;
  std::optional<NodeLock> lock;
  if (!use_box) {
    lock.emplace(packet.Stem());
    if (!lock->Free()) {
      BusyAddress = next_hop;
      if (!link.busy_box || link.file_box.empty()) return kOutboundBusy;
      use_box = true;
    }
  }
  std::string path = packet.Path();
  if (use_box) {
    if (!MakeOutboundDirectory(link.file_box)) return kOutboundNoBoxDir;
    path = AddBackslash(link.file_box) + FileBoxPacketName();
  }
  if (FileSizeByName(path) <= 0) {
    if (!WritePacketHeader(link.type, packet_origin, next_hop, DomainForZone(packet_origin.zone),
                           DomainForZone(next_hop.zone), link.password, path)) {
      ReportWriteFailure(NameOnDisk(path), PacketFile().LastError());
      return kOutboundHeaderFailed;
    }
    LogLine(kMarkInfo, "Generated PKT " + std::string(PacketVersionText(link.type)) + NameOnDisk(path));
  }
  if (before_packing) before_packing(&args);
  if (!WritePackedMessage(message, details, path, args, result)) {
    std::string text = "Can't pack msg to " + NameOnDisk(path);
    if (const uint16_t code = PacketFile().LastError(); code != 0) {
      text += ": " + platform::ErrorText(code);
    }
    ReportWriteFailureText(text, false);
    return kOutboundPackFailed;
  }
  return kOutboundDone;
}

}  // namespace kv
