// The router's view of the compiled nodelist: OpenIndex checks NODEF.KVN
// and NODEX.KVN (written by tamreld) and the nodelist files they point
// into, keeps all of them open for the run, and the lookups below answer
// every question about a node, a region or a hub from them. The state is
// one per process; every lookup answers "not found" (or false) while the
// index is not open, so callers need not test for it first.
#ifndef KV_ROUTER_NODEIDX_NODE_INDEX_H_
#define KV_ROUTER_NODEIDX_NODE_INDEX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"

namespace kv {

// OpenIndex result codes, in the order the checks are made.
inline constexpr uint16_t kIndexOk = 0;
inline constexpr uint16_t kIndexOutOfDate = 401;     // a nodelist changed since compiling
inline constexpr uint16_t kIndexNodelistOpen = 402;  // a nodelist cannot be opened
inline constexpr uint16_t kIndexListRead = 403;      // reading or closing NODEF.KVN failed
inline constexpr uint16_t kIndexNoEntries = 404;     // NODEF.KVN lists no file
inline constexpr uint16_t kIndexNotFound = 410;      // NODEF.KVN cannot be opened
inline constexpr uint16_t kIndexTooOld = 411;        // older than the maximum age
inline constexpr uint16_t kIndexIncorrect = 420;     // NODEF.KVN too short or bad header
inline constexpr uint16_t kIndexListSize = 430;      // NODEF.KVN size not whole entries
inline constexpr uint16_t kIndexBossOpen = 431;      // NODEX.KVN absent or not openable
inline constexpr uint16_t kIndexBossSize = 432;      // NODEX.KVN empty or not whole records
inline constexpr uint16_t kIndexBossEnd = 433;       // NODEX.KVN has no terminator record

// CloseIndex result codes.
inline constexpr uint16_t kIndexBossClose = 406;
inline constexpr uint16_t kIndexNodelistClose = 407;

// What the index needs from the router's settings.
struct IndexOptions {
  std::string directory;        // NODELIST; "/" is appended when missing
  int32_t max_age_seconds = 0;  // MAXINDEXAGE x 86400; 0 or less: no limit
  bool small_memory = false;    // SMALLMEMORY: tiny reader buffers
};

// The answer of FindNode.
struct NodeRecord {
  std::string line;     // the node's nodelist line without CR LF; empty: not listed
  uint16_t region = 0;  // the net's region, or its zone for a net right under a Zone line
  uint16_t hub = 0;     // the last Hub line above the node in its net; 0 when none
};

// Opens and checks the index in options.directory. Returns kIndexOk and
// leaves the index open, or one of the codes above and leaves it closed.
// NODEX.KVN stays open with deny-write sharing until CloseIndex, so that
// tamreld cannot replace it under a running router.
[[nodiscard]] uint16_t OpenIndex(const IndexOptions& options);

// Closes every file of an open index. Returns 0, kIndexBossClose or
// kIndexNodelistClose. Harmless when the index is not open.
uint16_t CloseIndex();

// True between a successful OpenIndex and CloseIndex.
bool IndexIsOpen();

// The nodelist file names in NODEF.KVN order (bounce texts list them).
const std::vector<std::string>& NodelistNames();

// Looks up a node (point must be 0). zone:net/0 gives the net's Host line,
// zone:zone/0 the Zone line, zone:region/0 the Region line. The last
// address asked for is cached, so repeated lookups read nothing.
NodeRecord FindNode(const FidoAddress& address);

// True when address lies in the region named by mask's zone and net.
bool InRegion(const FidoAddress& mask, const FidoAddress& address);

// True when address is the hub named by mask's zone, net and node, or a
// node listed under it.
bool UnderHub(const FidoAddress& mask, const FidoAddress& address);

// True when address matches mask: every component equal or MaskAny; a
// MaskBoss node means "in that region", a MaskBoss point "under that hub".
bool MatchMask(const FidoAddress& mask, const FidoAddress& address);

// "*" for MaskAny, "#" for MaskBoss, else the decimal number.
std::string FormatMaskComponent(uint16_t value);

// "NUL" for an all-MaskBoss target, "UNKNOWN" for 0:0/0.0, else the mask
// as zone:net/node[.point] with each component by FormatMaskComponent.
std::string FormatTarget(const FidoAddress& mask);

// The message the router prints and logs for a non-zero OpenIndex code:
// "No nodelist index found", "Nodelist is too old", "Nodelist index is out
// of date", "Nodelist index is incorrect", or "Nodelist opening error " and
// the code.
std::string OpenIndexMessage(uint16_t code);

// After an OpenIndex failure to open NODEX.KVN or a listed nodelist:
// "Can't open " the file (as spelled on disk) ": " the system's reason;
// empty after other results.
std::string OpenIndexFailure();

}  // namespace kv

#endif  // KV_ROUTER_NODEIDX_NODE_INDEX_H_
