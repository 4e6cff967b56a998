// The router's configuration record and the records of its route file. Both
// are filled once at start by ReadConfiguration (which ends by reading the
// route file) and read-only afterwards; the rest of the router is handed
// the settings and routes it reads.
#ifndef KV_ROUTER_CONFIG_SETTINGS_H_
#define KV_ROUTER_CONFIG_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "router/config/flavour.h"

namespace kv {

// ---------------------------------------------------------------------------
// Main configuration file
// ---------------------------------------------------------------------------

enum class AreaKind : uint8_t { kFido, kJam };

struct NetmailArea {
  AreaKind kind = AreaKind::kFido;  // *.MSG directory or JAM base
  std::string path;                 // directory or base path, as configured
  std::string stat_file;            // statistics file; empty when not given
};

enum class PacketType : uint8_t { k20 = 0, k2Plus = 1, k22 = 2 };

inline constexpr FidoAddress kNoOrigin{MaskAny, MaskAny, MaskAny, MaskAny};

struct LinkEntry {
  FidoAddress mask{MaskAny, MaskAny, MaskAny, MaskAny};  // nodes this entry is for
  std::string password;                                  // packet password, at most 8
  PacketType type = PacketType::k2Plus;                  // packet format
  bool auto_origin = true;                               // pick the packet origin per node
  FidoAddress origin = kNoOrigin;                        // PKTFROM; all 65535 when not set
  std::string file_box;                                  // ends in "/"; empty: none
  bool busy_box = false;                                 // file box only when node is busy
};

struct CanRouteToEntry {
  FidoAddress via;         // #ROUTE via addresses honoured
  FidoAddress originator;  // for originators matching this
};

struct ChecklistedEntry {
  FidoAddress mask;   // point part always MaskAny
  bool check = true;  // false for an exempting "!" entry
};

struct ZmhEntry {
  uint16_t zone = 0;
  uint8_t slot = 0;  // half-hour slot of the UTC day, 0 to 47
};

struct DomainKludgeEntry {
  uint16_t zone = 0;
  std::string domain;  // at most 8 characters, case as written
};

enum class StatKind : uint8_t { kMail, kFile };
enum class StatSelector : uint8_t { kOrig, kDest, kPack };

struct StatEntry {
  StatKind kind = StatKind::kMail;
  StatSelector match_by = StatSelector::kOrig;  // which address the mask tests
  FidoAddress mask;
  StatSelector count_by = StatSelector::kOrig;  // which address is counted
  int16_t counter = 0;                          // counter number
};

struct DefineEntry {
  std::string name;  // upper case, at most 31 characters
  std::string value;
};

struct Settings {
  // Identity, areas, directories and files.
  std::vector<FidoAddress> addresses;  // AKAs; [0] is the main address
  std::string sysop = "SysOp";
  std::vector<NetmailArea> netmail_areas;
  std::string outbound;               // ends in "/" when not empty
  std::vector<std::string> inbounds;  // each ends in "/"
  std::string nodelist;               // index directory, ends in "/"
  std::string dynamic_path;           // home directory when not configured
  std::string state_dir;              // run state; home directory when not configured
  std::string route_file = "NUL";     // with directory (home when none given)
  std::string log_file = "NUL";
  std::string traffic_log = "NUL";
  std::string log_levels = "!*+:# ";  // marks that are logged
  int32_t task_number = 1;            // /T already applied
  std::vector<ZmhEntry> zmh;
  std::string domain = "fidonet";
  std::vector<DomainKludgeEntry> domain_kludges;

  // Flavours and outbound (the extension tables are in flavour.h).
  bool multiply_outbounds = false;
  bool xenia_mode = false;
  bool hold_hold = true;
  bool flavors_assume_direct = false;

  // Message handling.
  bool kill_in_transit = true;
  bool export_local = false;
  bool use_local_flag = true;
  bool transit_without_flag = false;
  bool process_attaches = true;
  bool process_freqs = true;
  bool arq_full_quoting = true;
  bool fts6_urq_time = false;
  bool use_msgid_address = false;
  bool check_squish_echomail = false;
  bool fido_fast_rescan = false;
  bool fido_route_no_kludge = true;
  bool jam_route_no_kludge = false;

  // Routing and checks.
  bool route_3d = true;
  bool auto_match = true;
  bool boss_route = true;
  std::vector<CanRouteToEntry> can_route_to;
  bool check_loops = false;
  int32_t check_loops_count = 1;
  std::vector<FidoAddress> bounce_loops_direct;  // point part always MaskAny
  std::vector<ChecklistedEntry> checklisted;     // emptied when there is no index
  bool downs_like_unlisted = true;
  bool kill_bounced = false;
  bool via_domain = false;

  // Nodelist index, repacking, events and cleanup.
  bool old_index = false;     // forced on by /O
  int32_t max_index_age = 0;  // days; 0: no limit
  bool suppress_nodelist_warning = false;
  bool repack_on_route_change = true;
  bool repack_on_index_change = true;
  bool conditional_repack = true;
  bool disable_implicit_repack = false;
  bool create_repack_flag = false;
  bool kill_empty_outbounds = false;
  bool common_scheduling = false;

  // Console, log, memory and diagnostics.
  bool pretty_print = true;
  bool pretty_mail = true;
  bool empty_log_line = true;
  bool small_memory = false;
  bool durable_writes = true;  // DURABLEWRITES: sync the commits of mail
  bool debug = false;
  bool debug_print = false;
  bool debug_dump = false;

  // [LINK] entries, the catch-all "*" entry last; [STAT] entries; DEFINEs.
  std::vector<LinkEntry> links;
  std::vector<StatEntry> stats;
  std::vector<DefineEntry> defines;

  // Derived at the end of the file.
  std::string address_arrow = " \xCD\xCD\x10 ";  // " --> " without PRETTYPRINT
  bool use_busy_flags = true;                    // task number not 0
  bool index_open = false;                       // the nodelist index opened with result 0
};

// The address arrow in the log. Logs are read with grep, less and
// logrotate, which take control bytes for binary data, so the log gets the
// ASCII arrow whatever PRETTYPRINT says; the console's arrow is recoded for
// the terminal instead.
constexpr char kLogArrow[] = " --> ";

// The process's settings: for korvane's main and the tests' set-up only;
// everything else is handed the settings it reads.
const Settings& GetSettings();
Settings& MutableSettings();
// Back to the defaults (also resets the flavour extension tables).
void ResetSettings(Settings& settings);

// The domain of `zone`: its DOMAINKLUDGE domain, else DOMAIN.
std::string DomainForZone(const Settings& settings, uint16_t zone);
// True when `name` equals DOMAIN or a DOMAINKLUDGE domain, case ignored.
bool IsKnownDomain(const Settings& settings, const std::string& name);

// ---------------------------------------------------------------------------
// Route file
// ---------------------------------------------------------------------------

// The two targets that are outcomes rather than nodes.
inline constexpr FidoAddress NoSendTarget{0, 0, 0, 0};
inline constexpr FidoAddress SendNulTarget{MaskBoss, MaskBoss, MaskBoss, MaskBoss};

enum class RouteCondition : uint8_t {
  kNone,
  kOffline,  // ?P: the node is outside its work time
  kOnline,   // ?A: the node is inside its work time
  kFlags,    // ?F: nodelist flags present (or absent with "!")
};

struct RouteRule {
  FidoAddress target;           // template, or one of the two above
  FidoAddress mask;             // destinations it applies to
  bool to_destination = false;  // SEND...: the next hop is the destination itself
  Flavour flavour = Flavour::kNormal;
  bool scheduled = false;     // follows a SCHED line
  std::string schedule_name;  // upper case; empty when global
  RouteCondition condition = RouteCondition::kNone;
  FidoAddress condition_address;  // template, for ?A and ?P
  std::string condition_flags;    // for ?F, case kept
};

struct ScheduleEntry {
  std::string name;      // upper case, at most 31 characters, unique
  uint16_t start = 0;    // minute of the local day, 0 to 1439
  uint16_t end = 0;      // minute of the local day, 0 to 1440, exclusive
  uint8_t weekdays = 0;  // bit 0 Sunday ... bit 6 Saturday
  bool utc_weekdays = false;  // a window written in UTC names UTC weekdays
};

struct PollEntry {
  FidoAddress address;
  Flavour flavour = Flavour::kNormal;
  bool packet_poll = false;   // POLLPKT statements
  std::string schedule_name;  // empty outside SCHED blocks
};

struct RouteSet {
  std::vector<RouteRule> rules;          // file order
  std::vector<ScheduleEntry> schedules;  // file order
  std::vector<PollEntry> polls;          // file order
  bool has_online_condition = false;     // some rule has ?A or ?P
};

// The process's routes: for korvane's main and the tests' set-up only.
const RouteSet& GetRoutes();
RouteSet& MutableRoutes();
void ResetRoutes();

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_SETTINGS_H_
