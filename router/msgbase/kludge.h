// The kludge lines the router understands (^A lines of a netmail message):
// the record KludgeInfo that the parser fills for the message being opened,
// the FLAGS token set, the #ROUTE handler, and the router's own "Unpacked
// from" kludge. The message bases hand each kludge line to their KludgeHook;
// the router binds that hook to ParseKludge and the KludgeInfo of its scan.
#ifndef KV_ROUTER_MSGBASE_KLUDGE_H_
#define KV_ROUTER_MSGBASE_KLUDGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"

namespace kv {

// Bit numbers of the FLAGS tokens.
enum FlagsToken : int {
  kTokenPvt = 0,
  kTokenHld = 1,
  kTokenCra = 2,
  kTokenKs = 3,  // K/S
  kTokenSnt = 4,
  kTokenRcv = 5,
  kTokenHub = 6,
  kTokenFil = 7,
  kTokenFrq = 8,
  kTokenXma = 9,
  kTokenLok = 10,
  kTokenRrq = 11,
  kTokenCfm = 12,
  kTokenHir = 13,
  kTokenCov = 14,
  kTokenSig = 15,
  kTokenLet = 16,
  kTokenAs = 17,  // A/S
  kTokenImm = 18,
  kTokenDir = 19,
  kTokenZon = 20,
  kTokenTfs = 21,
  kTokenKfs = 22,
  kTokenFpu = 23,
  kTokenUrq = 24,
  kTokenArq = 25,
};

// The three-letter tokens, three characters per bit, in bit order.
inline constexpr char kFlagsTokenTable[] =
    "PVTHLDCRAK/SSNTRCVHUBFILFRQXMALOKRRQCFMHIRCOVSIGLETA/SIMMDIRZONTFSKFSFPUURQARQ";

// A set of FLAGS tokens: bit k stands for token k.
struct FlagsTokens {
  uint32_t bits = 0;

  bool Has(FlagsToken t) const { return (bits >> t) & 1u; }
  void Add(FlagsToken t) { bits |= 1u << t; }
  void Clear() { bits = 0; }
};

// The kludge facts of the message being processed. Reset before each
// message is opened (Reset, which also clears the Via list).
struct KludgeInfo {
  bool route_found = false;
  std::string route_line;  // the first valid #ROUTE line, unchanged
  bool flags_found = false;
  std::string flags_line;  // ^A + the last FLAGS line
  bool intl_found = false;
  FidoAddress intl_dest;
  bool domain_found = false;
  FidoAddress domain_dest;
  FidoAddress domain_orig;
  std::vector<FidoAddress> via_list;  // one per Via line, only with CHECKLOOPS
  std::string msg_id_text;            // MSGID: origin address and serial
  std::string reply_addr_text;        // REPLYADDR: everything after the first blank
  FidoAddress reply_to_addr;
  std::string reply_to_name;
  FidoAddress unpacked_from;  // the router's own "Unpacked from"
  bool unpacked = false;      // that line was read: a repack unpacked the message
  // The first Via line or PATH entry of a system other than this node
  // ("Via 2:5030/7", "PATH 5030/7"): the message came from elsewhere.
  // Empty when there is none.
  std::string foreign_trace;

  void Reset() { *this = KludgeInfo(); }
};

// The configuration value the parser reads (CHECKLOOPS), filled by the
// router from its settings.
struct KludgeOptions {
  bool check_loops = false;
  // The node's own addresses; a Via line or PATH entry naming anything
  // else is a foreign trace. Null: no own addresses.
  const std::vector<FidoAddress>* own_addresses = nullptr;
};

// The router's own kludge, after its ^A: "KVN", 0xF9, "Unpacked from ".
inline constexpr char kUnpackedFromPrefix[] = "KVN\xF9Unpacked from ";

// The full "Unpacked from" kludge line (with ^A) for packet origin `a`.
std::string UnpackedFromKludge(const FidoAddress& a);

// True for a line of the router's own kludges (^A, "KVN", 0xF9): they are
// notes to itself and leave it neither in a packet nor in a quote.
bool IsInternalKludge(const std::string& line);

// Takes one kludge line (without its ^A) into *info.
void ParseKludge(const std::string& line, const KludgeOptions& options, KludgeInfo* info);

// The #ROUTE handler: the first line whose fields from the second on are all
// addresses becomes the route line. Also used for #ROUTE lines found in the
// body of JAM messages.
void ParseRouteLine(const std::string& line, KludgeInfo* info);

// Adds the tokens of one FLAGS line ("FLAGS " or "FLAGS: ") to *set. Both
// bases take both forms: tossers store "FLAGS DIR" in JAM as well.
void ParseFlagsTokens(const std::string& line, FlagsTokens* set);

// Releases the Via list.
void ClearViaList(KludgeInfo* info);

}  // namespace kv

#endif  // KV_ROUTER_MSGBASE_KLUDGE_H_
