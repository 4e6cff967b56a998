// Names in the BinkleyTerm-style outbound: which directory, base name and
// extension a node's packet, flow file, request file and busy flag have, and
// reading such names back into addresses. Everything is built here, by one
// function, so the router and the outbound utility always agree. New names
// are spelled in lower case, because Unix mailers open zone directories,
// point directories and busy flags only by their lower-case names; lookups
// of existing files ignore case anyway (the platform layer).
#ifndef KV_ROUTER_OUTBOUND_OUTBOUND_NAMES_H_
#define KV_ROUTER_OUTBOUND_OUTBOUND_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "router/config/flavour.h"

namespace kv {

// Result codes of the outbound operations (the caller prints the messages).
inline constexpr uint16_t kOutboundDone = 0;
inline constexpr uint16_t kOutboundNoPacketDir = 1;     // node directory for a packet
inline constexpr uint16_t kOutboundNoFlowDir = 151;     // node directory for flow/request
inline constexpr uint16_t kOutboundWriteFailed = 152;   // flow/request write, file box copy
inline constexpr uint16_t kOutboundFileMissing = 153;   // file to box does not exist
inline constexpr uint16_t kOutboundNoFreeName = 154;    // no free name in the file box
inline constexpr uint16_t kOutboundZoneUnnamed = 155;   // zone has no directory name
inline constexpr uint16_t kOutboundBadName = 156;       // a line break in a file name
inline constexpr uint16_t kOutboundNoBoxDir = 185;      // file box directory for a packet
inline constexpr uint16_t kOutboundHeaderFailed = 380;  // new packet header not written
inline constexpr uint16_t kOutboundPackFailed = 381;    // message not packed
inline constexpr uint16_t kOutboundBusy = 700;          // node busy

// Fixed extensions of a node's files, with their dot.
inline constexpr char kRequestExtension[] = ".req";
inline constexpr char kBusyExtension[] = ".bsy";
inline constexpr char kTempBusyExtension[] = ".$$$";
inline constexpr char kPointExtension[] = ".pnt";
// BinkleyTerm's record of a transfer in progress.
inline constexpr char kTransferExtension[] = ".z";

enum class OutboundKind : uint8_t { kPacket, kFlow };

// One file of a node's outbound.
struct OutboundFile {
  std::string directory;  // the node's directory, ends in "/"
  std::string base;       // eight hexadecimal digits
  std::string extension;  // with its dot
  // directory + base: the stem the busy flag and request file hang on.
  std::string Stem() const { return directory + base; }
  std::string Path() const { return directory + base + extension; }
};

// Four lower-case hexadecimal digits of `value`.
std::string Hex4(uint16_t value);

// The zone directory of `zone` under `root` (a directory, "\" or "/"
// separated, trailing separator optional): the root itself for the main
// zone, else the root's last component with its extension replaced by "."
// and the last three hexadecimal digits of the zone. Ends in "/".
std::string ZoneDirectory(uint16_t main_zone, uint16_t zone, const std::string& root);

// The directory that holds the node's files: the zone directory, or for a
// point the point directory "nnnnNNNN.pnt/" in it. Ends in "/".
std::string NodeDirectory(uint16_t main_zone, const FidoAddress& address, const std::string& root);

// net and node as eight hexadecimal digits, or "0000" and the point for a
// point.
std::string NodeBaseName(const FidoAddress& address);

// The first directory along a path that could not be made, and the
// system's text for it, taken when it failed.
struct DirectoryFailure {
  std::string path;
  std::string reason;
};

// The outbound directories one run makes. The area scan asks for the same
// directory for nearly every message; a batch of them is written within a
// moment of its first, so the directory found last is taken as still there
// for that moment, which widens no window a batch does not already have.
class OutboundDirectories final {
 public:
  // Creates every missing directory along `path`; true when `path` is a
  // directory afterwards (a file of that name does not count). When false,
  // LastFailure tells which directory could not be made and why.
  bool Make(const std::string& path);
  // Forgets the directory found last: called where an outbound directory
  // is removed.
  void ForgetSeen();
  const DirectoryFailure& LastFailure() const { return failure_; }

 private:
  std::string seen_path_;  // the directory found last
  int64_t seen_ms_ = 0;    // MonotonicMs when it was found
  DirectoryFailure failure_;
};

// The packet or flow file extension of `flavour`, with its dot.
std::string FlavourExtension(Flavour flavour, OutboundKind kind);

// The extension of a flavour letter as the outbound utility takes them:
// f (normal, direct with `direct`), c, h and i give the extensions of
// their flavour; any other letter names its own: "." + letter + "ut" or
// "lo". The letter is lower-cased.
std::string FlavourLetterExtension(const std::string& letter, OutboundKind kind, bool direct);

// The highest zone a zone directory can name (three hexadecimal digits).
inline constexpr uint16_t kHighestOutboundZone = 0xFFF;

// Computes the node's directory, base name and the extension of `kind` and
// `flavour` into *file. With `create` (always for kind packet) the directory
// is created first (by `directories`), component by component; when it does not exist then,
// returns 1 for kind packet and 151 for kind flow. A zone other than the
// main zone above 4095 has no directory: with `create` that gives 155 and
// nothing is made, rather than mixing the mail into another zone's
// directory. Returns 0 otherwise.
uint16_t OutboundName(OutboundDirectories& directories, const FidoAddress& main_address,
                      const FidoAddress& address, Flavour flavour, const std::string& root,
                      OutboundKind kind, bool create, OutboundFile* file);

// What to tell the user when mail for `address` stays unsent because its
// zone has no outbound directory (155).
std::string UnnamedZoneText(const FidoAddress& address);

// ---------------------------------------------------------------------------
// Reading names back
// ---------------------------------------------------------------------------

// What recognising outbound roots needs: the OUTBOUND path, the domain
// names of DOMAIN and DOMAINKLUDGE, and the main address's zone.
struct OutboundLayout {
  std::string outbound;              // OUTBOUND, trailing separator optional
  std::vector<std::string> domains;  // any case
  uint16_t main_zone = 0;
};

// The directory that holds the outbound roots (OUTBOUND's parent, ends in
// "/", empty for a relative one-component OUTBOUND).
std::string OutboundParent(const OutboundLayout& layout);

// True when `entry_name`, an entry of OutboundParent, is an outbound root:
// its name is OUTBOUND's name or a domain name (case ignored) and its
// extension is OUTBOUND's (stores the main zone) or "." and exactly three
// hexadecimal digits (stores that zone).
bool OutboundRootZone(const OutboundLayout& layout, const std::string& entry_name, uint16_t* zone);

// True when `extension` is "." and exactly three hexadecimal digits, the
// extension of a zone directory; stores the zone.
bool ZoneDirectoryExtension(const std::string& extension, uint16_t* zone);

// True when the name part of `file_name` (up to its last ".") is exactly
// eight hexadecimal digits; stores the first four as net, the last four as
// node (for a packet in a point directory the node is the point).
bool HexNodeName(const std::string& file_name, uint16_t* net, uint16_t* node);

// True when `dir_name` is eight hexadecimal digits with the extension
// ".pnt" (any case); stores its net and node.
bool PointDirectoryName(const std::string& dir_name, uint16_t* net, uint16_t* node);

// Reads the address of an outbound file from its path: root/file or
// root/point-directory/file, where root is recognised by OutboundRootZone.
// Stores it and returns true when every component fits.
bool NameToAddress(const OutboundLayout& layout, const std::string& path, FidoAddress* address);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_OUTBOUND_NAMES_H_
