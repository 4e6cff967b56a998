// Builds and reads the names of the outbound tree. A root is split into its
// parent, last-component name and extension once; the zone directory swaps
// the extension, the point directory and base name come from the address,
// and the extension from the flavour tables. The reading side checks the
// 8.3 hexadecimal shapes strictly and ignores case.
#include "router/outbound/outbound_names.h"

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {
namespace {

// Turns an address into the directory and file names of its outbound files, and turns such paths
// back into addresses. OutboundName leads the way out: it builds the directory, base name and
// extension, and has OutboundDirectories make the directory when one is needed. NameToAddress
// leads the way back, reading the last two or three components of a path. Both ways split the root
// with SplitRoot, so they agree on where its extension begins.
constexpr char kHexDigits[] = "0123456789abcdef";

// A directory path split as DOS would: parent (with its separator), the
// last component's name and its extension (with the dot, or empty).
struct SplitDirectory {
  std::string parent;
  std::string name;
  std::string extension;
};

std::string ForwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

SplitDirectory SplitRoot(const std::string& root) {
  std::string path = ForwardSlashes(root);
  if (!path.empty() && path.back() == '/') path.pop_back();
  SplitDirectory split;
  size_t slash = path.rfind('/');
  std::string last = path;
  if (slash != std::string::npos) {
    split.parent = path.substr(0, slash + 1);
    last = path.substr(slash + 1);
  }
  size_t dot = last.rfind('.');
  // A dot at the very start belongs to the name, so a directory called .out has no extension.
  if (dot == std::string::npos || dot == 0) {
    split.name = last;
  } else {
    split.name = last.substr(0, dot);
    split.extension = last.substr(dot);
  }
  // A lone dot counts as no extension, so OUT. and OUT are the same root.
  if (split.extension == ".") split.extension.clear();
  return split;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `text` as exactly text.size() hexadecimal digits.
bool ReadHex(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  uint32_t v = 0;
  for (char c : text) {
    int digit = HexValue(c);
    if (digit < 0) return false;
    // Eight digits just fill the 32 bits, and the callers check for three or eight digits before
    // they call.
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

// The last dot is the one that counts: a.b.c gives a.b here and .c from ExtensionPart.
std::string NamePart(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

std::string ExtensionPart(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? std::string() : file_name.substr(dot);
}

// The path's components, empty ones dropped.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : ForwardSlashes(path)) {
    if (c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

}  // namespace

std::string Hex4(uint16_t value) {
  std::string text(4, '0');
  // Filled from the right, one hexadecimal digit for each four bits, so 5020 gives 139c and 7
  // gives 0007.
  for (int i = 3; i >= 0; --i) {
    text[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

std::string ZoneDirectory(uint16_t main_zone, uint16_t zone, const std::string& root) {
  SplitDirectory split = SplitRoot(root);
  // Three of the four digits are kept, so zone 3 gives .003. Zone 4099, hexadecimal 1003, would
  // give .003 too, which is why OutboundName refuses to create directories for such zones.
  if (zone != main_zone) split.extension = "." + Hex4(zone).substr(1);
  return split.parent + split.name + split.extension + "/";
}

std::string NodeDirectory(uint16_t main_zone, const FidoAddress& address, const std::string& root) {
  std::string directory = ZoneDirectory(main_zone, address.zone, root);
  // Node 2:5020/1041 keeps its files in the zone directory itself, while those of its point 7 go
  // one level down, into 139c0411.pnt/.
  if (address.point != 0) {
    directory += Hex4(address.net) + Hex4(address.node) + kPointExtension + "/";
  }
  return directory;
}

std::string NodeBaseName(const FidoAddress& address) {
  // The net and node are already in the point directory's name, so the file name carries the point
  // alone.
  if (address.point != 0) return "0000" + Hex4(address.point);
  return Hex4(address.net) + Hex4(address.node);
}

namespace {

bool IsDirectory(const std::string& path) {
  platform::DirEntry entry;
  return platform::GetEntry(path, &entry) == platform::kDosOk &&
         (entry.attributes & platform::kAttrDirectory) != 0;
}

// Finds the first component of `dir` that is not a directory: a file in
// its way, or one the system refuses to make (asked once more for its
// reason).
DirectoryFailure FailureAlong(const std::string& dir) {
  std::string prefix = dir;
  // The search starts at 1 so that a leading slash is not taken for an empty first component.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    prefix = dir.substr(0, slash);
    if (slash == std::string::npos || !IsDirectory(prefix)) break;
  }
  platform::DirEntry entry;
  // This code stands when the prefix exists, which means that something other than a directory is
  // in the way.
  uint16_t code = platform::kDosFileExists;
  if (platform::GetEntry(prefix, &entry) != platform::kDosOk) {
    code = platform::MakeDirectory(prefix);
    // The second try may succeed where the first did not. Make has already given up by then, so an
    // error text is still needed.
    if (code == platform::kDosOk) code = platform::kDosPathNotFound;
  }
  return DirectoryFailure{prefix, platform::ErrorText(code)};
}

// How long a directory found is taken as still there.
constexpr int64_t kSeenFor = 250;  // milliseconds

}  // namespace

// After this the next Make looks at the disk again, even within the kSeenFor time.
void OutboundDirectories::ForgetSeen() {
  seen_path_.clear();
  seen_ms_ = 0;
}

bool OutboundDirectories::Make(const std::string& path) {
  // A file in the way of the directory does not count.
  std::string dir = platform::SlashPath(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Only the last directory found is remembered, and for 250 milliseconds, so a run of files for
  // one node does not ask the disk each time.
  if (seen_path_ == dir && platform::MonotonicMs() - seen_ms_ < kSeenFor) return true;
  bool there = IsDirectory(dir);
  if (!there) {
    MakePath(path);
    // The outcome is judged by looking again, so a directory that another program made in the
    // meantime counts as success.
    there = IsDirectory(dir);
  }
  if (there) {
    seen_path_ = dir;
    seen_ms_ = platform::MonotonicMs();
    return true;
  }
  // The failure is stored for a later report, and a later success does not clear it.
  failure_ = FailureAlong(dir);
  return false;
}

std::string FlavourExtension(Flavour flavour, OutboundKind kind) {
  const std::string& ext =
      kind == OutboundKind::kPacket ? PacketExtension(flavour) : FlowExtension(flavour);
  return "." + LowerText(ext);
}

// The letter f covers two flavours, and `direct` decides between them.
std::string FlavourLetterExtension(const std::string& letter, OutboundKind kind, bool direct) {
  const std::string l = LowerText(letter);
  if (l == "f") return FlavourExtension(direct ? Flavour::kDirect : Flavour::kNormal, kind);
  if (l == "c") return FlavourExtension(Flavour::kCrash, kind);
  if (l == "h") return FlavourExtension(Flavour::kHold, kind);
  if (l == "i") return FlavourExtension(Flavour::kImmediate, kind);
  // Other letters are put in front of the usual endings, so x gives .xut for a packet and .xlo for
  // a flow file.
  return "." + l + (kind == OutboundKind::kPacket ? "ut" : "lo");
}

uint16_t OutboundName(OutboundDirectories& directories, const FidoAddress& main_address,
                      const FidoAddress& address, Flavour flavour, const std::string& root,
                      OutboundKind kind, bool create, OutboundFile* file) {
  // The names are filled in before any check, so the caller has them even when an error is
  // returned.
  file->directory = NodeDirectory(main_address.zone, address, root);
  file->base = NodeBaseName(address);
  file->extension = FlavourExtension(flavour, kind);
  // A packet is about to be written, so its directory is needed whatever the caller asked for.
  if (kind == OutboundKind::kPacket) create = true;
  if (!create) return kOutboundDone;
  // The main zone is exempt whatever its number, because its directory keeps the root's extension
  // and needs no zone digits.
  if (address.zone != main_address.zone && address.zone > kHighestOutboundZone) {
    return kOutboundZoneUnnamed;
  }
  if (directories.Make(file->directory)) return kOutboundDone;
  return kind == OutboundKind::kPacket ? kOutboundNoPacketDir : kOutboundNoFlowDir;
}

std::string UnnamedZoneText(const FidoAddress& address) {
  return "Zone " + std::to_string(address.zone) +
         " has no outbound directory (zones above 4095 can't be named), mail for " +
         FormatAddress(address) + " left unsent";
}

std::string OutboundParent(const OutboundLayout& layout) {
  return SplitRoot(layout.outbound).parent;
}

bool OutboundRootZone(const OutboundLayout& layout, const std::string& entry_name, uint16_t* zone) {
  SplitDirectory outbound = SplitRoot(layout.outbound);
  std::string name = NamePart(entry_name);
  std::string extension = ExtensionPart(entry_name);
  if (extension == ".") extension.clear();
  bool known = SameText(name, outbound.name);
  for (const std::string& domain : layout.domains) known = known || SameText(name, domain);
  if (!known) return false;
  // The root's own extension is tested before the hexadecimal reading. With the root OUT.003 and
  // main zone 2, the entry OUT.003 therefore means zone 2 and not zone 3.
  if (SameText(extension, outbound.extension)) {
    *zone = layout.main_zone;
    return true;
  }
  return ZoneDirectoryExtension(extension, zone);
}

bool ZoneDirectoryExtension(const std::string& extension, uint16_t* zone) {
  uint32_t value = 0;
  // The size is a dot and three digits, so .00a gives zone 10 while .a and .000a are refused.
  if (extension.size() != 4 || extension[0] != '.' || !ReadHex(extension.substr(1), &value)) {
    return false;
  }
  *zone = static_cast<uint16_t>(value);
  return true;
}

// The high four digits are the net and the low four the node, so 139c0411.flo gives 5020 and 1041.
// Both outputs stay untouched when the name does not fit.
bool HexNodeName(const std::string& file_name, uint16_t* net, uint16_t* node) {
  std::string name = NamePart(file_name);
  uint32_t value = 0;
  if (name.size() != 8 || !ReadHex(name, &value)) return false;
  *net = static_cast<uint16_t>(value >> 16);
  *node = static_cast<uint16_t>(value & 0xFFFF);
  return true;
}

bool PointDirectoryName(const std::string& dir_name, uint16_t* net, uint16_t* node) {
  return SameText(ExtensionPart(dir_name), kPointExtension) && HexNodeName(dir_name, net, node);
}

bool NameToAddress(const OutboundLayout& layout, const std::string& path, FidoAddress* address) {
  std::vector<std::string> parts = Components(path);
  if (parts.size() < 2) return false;
  const std::string& file = parts[parts.size() - 1];
  const std::string& directory = parts[parts.size() - 2];
  // The result is built in a local copy, so a path that fails part of the way leaves *address
  // unchanged.
  FidoAddress result;
  uint16_t ignored_net = 0;  // the first four digits in a point directory
  // The point form is tried first and needs a root directory above the point directory. For
  // out.003/000a000b.pnt/00000001.clo it gives 3:10/11.1.
  if (parts.size() >= 3 && PointDirectoryName(directory, &result.net, &result.node) &&
      OutboundRootZone(layout, parts[parts.size() - 3], &result.zone)) {
    if (!HexNodeName(file, &ignored_net, &result.point)) return false;
    *address = result;
    return true;
  }
  // In the plain form the parent directory itself must be a zone directory, and the file name
  // gives both net and node.
  if (!OutboundRootZone(layout, directory, &result.zone)) return false;
  if (!HexNodeName(file, &result.net, &result.node)) return false;
  *address = result;
  return true;
}

}  // namespace kv
