// fexo's outbound names. See fexo_names.h.
#include "outtool/fexo_names.h"

#include "common/files.h"
#include "common/text.h"
#include "outtool/fexo_files.h"

namespace kv {
namespace {

std::string Hex4(uint16_t v) { return LowerText(HexWord(v)); }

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

bool ReadHex(const std::string& s, uint16_t* value) {
  if (s.empty()) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

// The zone of zone directory `dir`: main zone for the root, else the three
// characters after the dot of its extension. 0 when none.
uint16_t ZoneOfDirectory(const FexoSettings& settings, const std::string& dir) {
  if (SameText(platform::SlashPath(dir), platform::SlashPath(DropTrailingSlash(settings.outbound)))) {
    return settings.main_address.zone;
  }
  std::string ext = LastExtension(dir);
  uint16_t zone = 0;
  if (ext.size() < 4 || !ReadHex(ext.substr(1, 3), &zone)) return 0;
  return zone;
}

FexoStatus MakeDirectory(const std::string& dir) {
  if (DirectoryExists(dir) || (MakePath(dir) && DirectoryExists(dir))) return FexoContinue();
  return FexoStop(kFexoIoError, "Can't create dir " + dir);
}

}  // namespace

std::string FexoZoneDirectory(const std::string& root, uint16_t zone, uint16_t main_zone) {
  std::string dir = DropTrailingSlash(root);
  if (zone == main_zone) return dir;
  std::string ext = LastExtension(dir);
  dir.resize(dir.size() - ext.size());
  return dir + "." + Hex4(zone).substr(1);
}

FexoStatus FexoBasePath(const FexoSettings& settings, const FidoAddress& address, bool create,
                        std::string* base) {
  std::string zone_dir =
      FexoZoneDirectory(settings.outbound, address.zone, settings.main_address.zone);
  if (create && address.zone != settings.main_address.zone) {
    FexoStatus status = MakeDirectory(zone_dir);
    if (status.stop) return status;
  }
  std::string p = NameOnDisk(zone_dir) + "/" + Hex4(address.net) + Hex4(address.node);
  if (address.point != 0) {
    std::string point_dir = p + ".pnt";
    if (create) {
      FexoStatus status = MakeDirectory(point_dir);
      if (status.stop) return status;
    }
    p = NameOnDisk(point_dir) + "/0000" + Hex4(address.point);
  }
  *base = p;
  return FexoContinue();
}

std::string FlowFileName(const std::string& base, const std::string& letter) {
  return base + "." + LowerText(letter) + "lo";
}

std::string PacketFileName(const std::string& base, const std::string& letter, bool direct) {
  std::string l = LowerText(letter);
  if (l == "f") return base + (direct ? ".dut" : ".out");
  return base + "." + l + "ut";
}

std::string RequestFileName(const std::string& base) { return base + ".req"; }

std::string BackupFileName(const std::string& base, const FexoSettings& settings) {
  return base + settings.backup_extension;
}

std::string BusyFlagName(const std::string& base) { return base + ".bsy"; }
std::string TempBusyFlagName(const std::string& base) { return base + ".$$$"; }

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
  std::string stem = file.substr(0, file.find('.'));
  if (stem.size() != 8) return false;
  std::string dir = DropTrailingSlash(DirectoryPart(path));
  FidoAddress a;
  if (SameText(LastExtension(dir), ".pnt")) {
    std::string point_dir = NamePart(dir);
    if (point_dir.size() < 8) return false;
    if (!ReadHex(stem.substr(4), &a.point) || !ReadHex(point_dir.substr(0, 4), &a.net) ||
        !ReadHex(point_dir.substr(4, 4), &a.node)) {
      return false;
    }
    a.zone = ZoneOfDirectory(settings, DirectoryPart(dir));
  } else {
    if (!ReadHex(stem.substr(0, 4), &a.net) || !ReadHex(stem.substr(4), &a.node)) return false;
    a.zone = ZoneOfDirectory(settings, dir);
  }
  if (a.zone == 0) return false;
  *address = a;
  return true;
}

}  // namespace kv
