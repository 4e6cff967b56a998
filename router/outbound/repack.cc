// The repack decision and the outbound scan behind it. Direct packets are
// never taken apart: their flavour says the sender wanted them to go
// straight to that node, whatever the routing says now.
#include "router/outbound/repack.h"

#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/events.h"
#include "router/config/flavour.h"
#include "router/config/route_file.h"
#include "router/config/settings.h"
#include "router/msgbase/msg_base.h"
#include "router/nodeidx/node_index.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/outbound_roots.h"
#include "router/outbound/packet_header.h"
#include "router/outbound/unpack.h"
#include "router/runtime/console.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {
namespace {

// Decides whether waiting packets must be routed again and, if so, takes them apart into the
// dynamic message base. RepackIfNeeded asks DecideRepack for a mask, opens the base and lets
// UnpackOutbound walk the outbound roots; OutboundUnpacker then goes from root to directory to
// single packet, narrowing by name, mask and size before it takes a node's lock. The run state
// carries the outcome on: scan_dynamic_mail for the later scan, repacked for MakeRepackFlag.
// PrepareDynamicBase has to run before RepackIfNeeded.
bool IsRepackExtension(const std::string& extension) {
  static const Flavour kFlavours[] = {Flavour::kNormal, Flavour::kCrash, Flavour::kHold,
                                      Flavour::kImmediate};
  // The extension comes with its dot, so a length below 2 leaves nothing to compare after
  // substr(1).
  if (extension.size() < 2) return false;
  for (Flavour f : kFlavours) {
    if (SameText(extension.substr(1), PacketExtension(f))) return true;
  }
  return false;
}

// A name a node's packet could have: the same test the search applies to
// what it found, made before the name is looked up.
bool IsPacketName(const std::string& file) {
  uint16_t first = 0, last = 0;
  std::string name, extension;
  SplitFileName(file, &name, &extension);
  // The eight hex digits are read as two halves: 139c0064 gives 0x139c = 5020 and 0x0064 = 100.
  return HexNodeName(file, &first, &last) && IsRepackExtension(extension);
}

bool RouteFileChanged(const EventState& event) {
  const EventRecord& now = event.Current();
  const EventRecord& before = event.Previous();
  return now.route_stamp != before.route_stamp || now.route_size != before.route_size;
}

// A size of 0 for the current index counts as no change, so an empty index does not set off a
// repack.
bool IndexChanged(const EventState& event) {
  const EventRecord& now = event.Current();
  const EventRecord& before = event.Previous();
  return now.index_size != 0 &&
         (now.index_stamp != before.index_stamp || now.index_size != before.index_size);
}

// Any one of three causes is enough: a changed file whose setting asks for a repack, other event
// rules, or a new time slot while online conditions exist.
bool ImplicitRepackDue(const RunContext& context, bool route_changed, bool index_changed) {
  const Settings& settings = context.settings;
  if ((route_changed && settings.repack_on_route_change) ||
      (index_changed && settings.repack_on_index_change)) {
    return true;
  }
  EventState& event = context.event;
  const bool has_event = !event.Current().event_name.empty();
  // Event rules matter only if the previous run used some or the current event has some. Given
  // that, a changed route file is enough even with repack_on_route_change off, since the rules
  // themselves may have been edited.
  if ((event.Previous().event_rules_used || (has_event && event.HasRules(context.routes))) &&
      (!event.SameRules(context.routes) || route_changed)) {
    return true;
  }
  // The slot is a half hour of the day: a previous run at 10:00 was in slot 20, so a run in slot
  // 21 repacks and another in slot 20 does not.
  return settings.conditional_repack && context.routes.has_online_condition &&
         context.run.current_slot != event.PreviousSlot();
}

// Lives for one UnpackOutbound call. It keeps a reference to the context and a bare pointer to the
// base, so both must outlive it, and the base must already be open.
class OutboundUnpacker {
 public:
  OutboundUnpacker(const RunContext& context, const FidoAddress& mask, MsgBase* base)
      : context_(context), mask_(mask), base_(base) {}

  // Takes the packets of the root itself, then those of its point directories. The root path must
  // end in a slash, because names are appended to it directly.
  void Root(const std::string& root, uint16_t zone) {
    Packets(root, zone, false, 0, 0);
    platform::DirSearch search;
    platform::DirEntry entry;
    for (uint16_t rc = search.First(root + "*.pnt", platform::kAttrDirectory, &entry); rc == 0;
         rc = search.Next(&entry)) {
      uint16_t net = 0, node = 0;
      // Asking for the directory attribute does not keep plain files out of the search, so a file
      // named *.pnt is dropped here.
      if ((entry.attributes & platform::kAttrDirectory) == 0) continue;
      if (!PointDirectoryName(entry.name, &net, &node)) continue;
      Packets(root + entry.name + "/", zone, true, net, node);
    }
  }

 private:
  void Packets(const std::string& dir, uint16_t zone, bool points, uint16_t net, uint16_t node) {
    platform::DirSearch search;
    platform::DirEntry entry;
    // Every name is looked at, since FLAVOREXTENSIONS may name packets
    // outside *.?UT; only those of packets are looked up.
    search.KeepNames([](const std::string& file) { return IsPacketName(file); });
    for (uint16_t rc = search.First(dir + "*.*", 0, &entry); rc == 0; rc = search.Next(&entry)) {
      uint16_t first = 0, last = 0;
      std::string name, extension;
      SplitFileName(entry.name, &name, &extension);
      if (!HexNodeName(entry.name, &first, &last) || !IsRepackExtension(extension)) continue;
      // In a root the two halves are net and node. In a point directory they come from the
      // directory's name, and the file's low half is the point: 139c0064.pnt/00000007.hut in zone
      // 2 is 2:5020/100.7.
      FidoAddress address =
          points ? FidoAddress{zone, net, node, last} : FidoAddress{zone, first, last, 0};
      if (!MatchMask(mask_, address)) continue;
      if (entry.size == 0 || entry.size == kEmptyPacketSize) continue;
      Candidate(dir, name, entry.name, address);
    }
  }

  // The lock lasts to the end of this method, so the node stays busy until its packet has been
  // unpacked.
  void Candidate(const std::string& dir, const std::string& name, const std::string& file,
                 const FidoAddress& address) {
    // Busy flags are made in lower case whatever case the packet has, since
    // Unix mailers look for them by their lower-case names only.
    NodeLock lock(context_, dir + LowerText(name));
    if (lock.WriteFailed()) return;  // reported; the packet stays
    if (!lock.Free()) {
      uint16_t code = kOutboundBusy;
      ReportBusy(context_.run, &code, address);
      return;
    }
    UnpackPacket(context_, dir + file, address, base_);
    context_.run.repacked = true;
  }

  const RunContext& context_;
  FidoAddress mask_;
  MsgBase* base_;
};

}  // namespace

bool DecideRepack(const RunContext& context, FidoAddress* mask) {
  const Settings& settings = context.settings;
  const RunOptions& options = context.run.options;
  const bool known = context.event.PreviousKnown();
  const bool route_changed = RouteFileChanged(context.event);
  // With no known previous state the files count as changed without having been seen to change, so
  // the repack goes ahead but nothing is reported.
  if (route_changed && known) {
    context.console.Print("Route file was changed\n\n");
    LogLine(kMarkInfo,
            "Route file (" + RouteFilePath(context.settings, context.run) + ") was changed");
  }
  const bool index_changed = IndexChanged(context.event);
  if (index_changed && known) {
    context.console.Print("Nodelist index was changed\n\n");
    LogLine(kMarkInfo, "Nodelist index was changed");
  }
  // Comes after the reports, so changes are still announced when implicit repacking is disabled.
  // If /R was given, the implicit causes below still count and widen its mask to everything.
  if (settings.disable_implicit_repack && !options.repack_requested) return false;
  if (ImplicitRepackDue(context, route_changed, index_changed)) {
    *mask = kRepackAll;
    return true;
  }
  if (!options.repack_requested) return false;
  std::string text = options.repack_mask.empty() ? "*" : options.repack_mask;
  // A mask that cannot be parsed gives false, and the run goes on without a repack.
  return ParseAddressMask(text, settings.addresses.front(), true, mask);
}

void UnpackOutbound(const RunContext& context, const FidoAddress& mask, MsgBase* base) {
  OutboundUnpacker unpacker(context, mask, base);
  for (const OutboundRoot& root : ListOutboundRoots(ConfiguredLayout(context.settings))) {
    if (mask.zone != MaskAny && root.zone != mask.zone) continue;
    unpacker.Root(root.path, root.zone);
  }
}

uint16_t RepackIfNeeded(const RunContext& context) {
  FidoAddress mask;
  if (!DecideRepack(context, &mask)) return kExitOk;
  context.console.Print("Repacking messages...\n");
  LogLine(kMarkStep, "Repacking messages...");
  context.run.scan_dynamic_mail = true;

  MsgBase base;
  base.SetDefaultZone(context.settings.addresses.front().zone);
  base.SetAreaKind(kAreaNetmail);
  base.SetPath(context.settings.dynamic_path);
  // Opened before the outbound is touched, so a failure here leaves the packets where they are.
  if (base.OpenArea() != 0) {
    context.console.Print("Error opening dynamic message base!\a\n");
    LogLine(kMarkError, "Error opening dynamic message base");
    return kExitFatal;
  }
  UnpackOutbound(context, mask, &base);
  // A failure on closing also ends the run, although packets may have been taken apart by then.
  uint16_t rc = base.CloseArea();
  if (rc != 0) {
    std::string n = std::to_string(rc);
    context.console.Print("Dynamic message base error " + n + "\a\n");
    LogLine(kMarkError, "Error " + n + " in dynamic message base");
    return kExitFatal;
  }
  return kExitOk;
}

// Assigns the flag outright. Called after RepackIfNeeded, it could clear the true set there, and
// the unpacked messages would miss their scan.
void PrepareDynamicBase(const RunContext& context) {
  context.run.scan_dynamic_mail = context.event.Previous().dynamic_mail_pending;
  MakePath(context.settings.dynamic_path);
}

void MakeRepackFlag(const RunContext& context) {
  if (!context.settings.create_repack_flag || !context.run.repacked) return;
  DosFile flag;
  AssignName(&flag, context.run.StateDirectory() + "KORREPCK." + TaskExtension(context.run));
  if (RewriteRetry(&flag, platform::kModeReadWriteDenyWrite)) CloseFile(&flag);
}

}  // namespace kv
