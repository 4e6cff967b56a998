// fexo's outbound names. The names themselves come from the router's
// outbound naming, so both programs always agree; what is fexo's own is the
// flavour letters, the messages, and how a name is read back (the zone from
// any directory's extension, no domains).
#include "outtool/fexo_names.h"

#include "common/files.h"
#include "common/text.h"
#include "outtool/fexo_files.h"
#include "router/outbound/outbound_names.h"

namespace kv {
namespace {

std::string DropTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// The extension of the last component, with its dot; "" when none.
std::string LastExtension(const std::string& dir) {
  std::string name = NamePart(dir);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// The zone of zone directory `dir`: main zone for the root, else the zone
// its extension names. 0 when none.
uint16_t ZoneOfDirectory(const FexoSettings& settings, const std::string& dir) {
  if (SameText(platform::SlashPath(dir),
               platform::SlashPath(DropTrailingSlash(settings.outbound)))) {
    return settings.main_address.zone;
  }
  uint16_t zone = 0;
  if (!ZoneDirectoryExtension(LastExtension(dir), &zone)) return 0;
  return zone;
}

FexoStatus MakeDirectory(const std::string& dir) {
  if (DirectoryExists(dir) || (MakePath(dir) && DirectoryExists(dir))) return FexoContinue();
  return FexoStop(kFexoIoError, "Can't create dir " + dir);
}

}  // namespace

std::string RefusedZoneText(const FexoSettings& settings, const FidoAddress& address) {
  // Three hexadecimal digits name zones up to 4095; a higher zone would
  // share another zone's directory.
  if (address.zone == settings.main_address.zone || address.zone <= kHighestOutboundZone) return "";
  return "Zone " + std::to_string(address.zone) +
         " has no outbound directory (zones above 4095 can't be named)";
}

FexoStatus FexoBasePath(const FexoSettings& settings, const FidoAddress& address, bool create,
                        std::string* base) {
  uint16_t main_zone = settings.main_address.zone;
  std::string refused = RefusedZoneText(settings, address);
  if (!refused.empty()) return FexoStop(kFexoConfigError, refused);
  std::string zone_dir =
      DropTrailingSlash(ZoneDirectory(main_zone, address.zone, settings.outbound));
  if (create && address.zone != main_zone) {
    FexoStatus status = MakeDirectory(zone_dir);
    if (status.stop) return status;
  }
  std::string dir = DropTrailingSlash(NodeDirectory(main_zone, address, settings.outbound));
  if (create && address.point != 0) {
    FexoStatus status = MakeDirectory(dir);
    if (status.stop) return status;
  }
  *base = NameOnDisk(dir) + "/" + NodeBaseName(address);
  return FexoContinue();
}

std::string FlowFileName(const std::string& base, const std::string& letter) {
  return base + FlavourLetterExtension(letter, OutboundKind::kFlow, false);
}

std::string PacketFileName(const std::string& base, const std::string& letter, bool direct) {
  return base + FlavourLetterExtension(letter, OutboundKind::kPacket, direct);
}

std::string RequestFileName(const std::string& base) { return base + kRequestExtension; }

std::string BackupFileName(const std::string& base, const FexoSettings& settings) {
  return base + settings.backup_extension;
}

std::string BusyFlagName(const std::string& base) { return base + kBusyExtension; }
std::string TempBusyFlagName(const std::string& base) { return base + kTempBusyExtension; }

std::string FlavourWord(const std::string& letter, bool direct) {
  std::string l = LowerText(letter);
  if (l == "f") return direct ? "direct" : "normal";
  if (l == "h") return "hold";
  if (l == "c") return "crash";
  if (l == "i") return "imm";
  return "?";
}

bool FexoNameToAddress(const FexoSettings& settings, const std::string& path,
                       FidoAddress* address) {
  std::string file = NamePart(path);
  std::string dir = DropTrailingSlash(DirectoryPart(path));
  FidoAddress a;
  if (!HexNodeName(file, &a.net, &a.node)) return false;
  if (SameText(LastExtension(dir), kPointExtension)) {
    a.point = a.node;
    if (!PointDirectoryName(NamePart(dir), &a.net, &a.node)) return false;
    dir = DirectoryPart(dir);
  }
  a.zone = ZoneOfDirectory(settings, dir);
  if (a.zone == 0) return false;
  *address = a;
  return true;
}

}  // namespace kv
