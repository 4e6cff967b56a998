// Packet placement. The busy flag is taken before the packet is looked at
// and released only after the message is in, so the mailer never sends a
// packet that is being extended.
#include "router/outbound/place_message.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/config/values.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/commit_batch.h"
#include "router/outbound/file_box.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/packet_check.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/unpack.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// The name as it is on disk, for texts that show it.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

// A packet someone else left damaged is never appended to, where a strict
// reader could not reach the new mail: what reads whole of it is salvaged,
// it is set aside and a new one begun.
// Only a packet that a dead run of ours (whose flag was just taken over)
// left ending inside its last message is cut back to its whole messages:
// that message is still unsent in its area, or its run's journal says so.
void SetAsideUnlessWhole(const RunContext& context, const std::string& path,
                         const FidoAddress& next_hop, bool after_dead_run) {
  // A dead run may have written to a packet this run knew as whole.
  if ((context.run.whole_packets.count(path) != 0 && !after_dead_run) || FileSizeByName(path) <= 0)
    return;
  int64_t torn_at = -1;
  if (CheckPacket(path, &torn_at) == PacketState::kDamaged) {
    if (after_dead_run && torn_at >= static_cast<int64_t>(kPacketHeaderSize) &&
        CutPacketBack(path, torn_at + 2)) {
      const std::string text = "Packet " + NameOnDisk(path) + " cut back to " +
                               NumText(static_cast<int32_t>(torn_at + 2)) +
                               " bytes: a killed run left part of a message in it";
      context.console.Line(text);
      LogLine(kMarkNotable, text);
      context.run.whole_packets.insert(path);
      return;
    }
    SalvageDamagedPacket(context, path, next_hop);
  } else {
    context.run.whole_packets.insert(path);
  }
}

}  // namespace

uint16_t ChoosePacket(const RunContext& context, const FidoAddress& next_hop, Flavour flavour,
                      const LinkEntry& link, const FidoAddress& packet_origin, PacketPlace* place,
                      PendingBatch* batch) {
  const Settings& settings = context.settings;
  bool use_box = !link.file_box.empty() && !link.busy_box;
  OutboundFile packet;
  const uint16_t named = OutboundName(context.directories, MainAddress(settings), next_hop, flavour,
                                      OutboundRootForZone(settings, next_hop.zone),
                                      OutboundKind::kPacket, true, &packet);
  if (named == kOutboundZoneUnnamed) {
    ReportWriteFailureText(context.run, UnnamedZoneText(next_hop), false);
    return kOutboundPackFailed;
  }
  if (named != kOutboundDone) return kOutboundNoPacketDir;
  NodeLock* held = batch != nullptr && !use_box ? batch->HeldLock(packet.Stem()) : nullptr;
  if (!use_box && held == nullptr) {
    place->stem_ = packet.Stem();
    place->lock_ = std::make_unique<NodeLock>(context, packet.Stem());
    if (place->lock_->WriteFailed()) return kOutboundPackFailed;
    if (!place->lock_->Free()) {
      place->busy_node_ = next_hop;
      if (!link.busy_box || link.file_box.empty()) return kOutboundBusy;
      use_box = true;
    }
  }
  std::string path = packet.Path();
  if (use_box) {
    if (!context.directories.Make(link.file_box)) return kOutboundNoBoxDir;
    path = AddBackslash(link.file_box) + FileBoxPacketName();
  }
  // A packet the batch already writes to has its header.
  if (batch != nullptr && batch->HasPacket(path)) {
    place->path_ = path;
    return kOutboundDone;
  }
  SetAsideUnlessWhole(context, path, next_hop,
                      place->lock_ != nullptr && place->lock_->AfterDeadRun());
  if (FileSizeByName(path) <= 0 && batch != nullptr) {
    // The batch makes the file, header and messages in one write, once its
    // journal names the packet: a power cut never leaves a header lost.
    const PacketHeader header = BuildPacketHeader(
        link.type, packet_origin, next_hop, DomainForZone(settings, packet_origin.zone),
        DomainForZone(settings, next_hop.zone), link.password, NowDateTime());
    place->header_.assign(header.begin(), header.end());
    LogLine(kMarkInfo,
            "Generated PKT " + std::string(PacketVersionText(link.type)) + NameOnDisk(path));
    context.run.whole_packets.insert(path);
    place->created_ = true;
  } else if (FileSizeByName(path) <= 0) {
    if (!WritePacketHeader(link.type, packet_origin, next_hop,
                           DomainForZone(settings, packet_origin.zone),
                           DomainForZone(settings, next_hop.zone), link.password, path)) {
      ReportWriteFailure(context.run, NameOnDisk(path), PacketFile().LastError());
      return kOutboundHeaderFailed;
    }
    LogLine(kMarkInfo,
            "Generated PKT " + std::string(PacketVersionText(link.type)) + NameOnDisk(path));
    context.run.whole_packets.insert(path);
    place->created_ = true;
  }
  place->path_ = path;
  return kOutboundDone;
}

void PacketPlace::HandFlagTo(PendingBatch* batch) {
  if (lock_ != nullptr && lock_->Free()) batch->KeepLock(stem_, std::move(lock_));
}

uint16_t AppendToPacket(RunState& run, const PacketPlace& place, MessageBase& message,
                        const MessageDetails& details, const PackedMessageArgs& args,
                        PackedMessageResult* result) {
  if (!WritePackedMessage(message, details, place.path(), args, result)) {
    std::string text = "Can't pack msg to " + NameOnDisk(place.path());
    if (const uint16_t code = PacketFile().LastError(); code != 0) {
      text += ": " + platform::ErrorText(code);
    }
    ReportWriteFailureText(run, text, false);
    return kOutboundPackFailed;
  }
  return kOutboundDone;
}

}  // namespace kv
