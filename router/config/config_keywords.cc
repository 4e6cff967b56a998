// The keyword tables of the main configuration file. Plain switches,
// directories, files and ranged numbers are table entries; the keywords
// with a value syntax of their own have a handler each.
#include "router/config/config_keywords.h"

#include <cstdint>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/config/config_errors.h"
#include "router/config/line_reader.h"
#include "router/config/settings.h"
#include "router/config/values.h"
#include "router/runtime/clock_slots.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

namespace {

// Ties a keyword to the settings member it switches, so that one loop in HandleMainKeyword serves
// the whole table and a new plain switch needs just a row.
struct BoolKeyword {
  const char* name;
  bool Settings::*field;
};

// Names are compared exactly, case included, so the key must arrive in upper case.
constexpr BoolKeyword kBoolKeywords[] = {
    {"MULTIPLYOUTBOUNDS", &Settings::multiply_outbounds},
    {"XENIAMODE", &Settings::xenia_mode},
    {"HOLDHOLD", &Settings::hold_hold},
    {"FLAVORSASSUMEDIRECT", &Settings::flavors_assume_direct},
    {"KILLINTRANSIT", &Settings::kill_in_transit},
    {"EXPORTLOCAL", &Settings::export_local},
    {"USELOCALFLAG", &Settings::use_local_flag},
    {"TRANSITWITHOUTFLAG", &Settings::transit_without_flag},
    {"PROCESSATTACHES", &Settings::process_attaches},
    {"PROCESSFREQS", &Settings::process_freqs},
    {"ARQFULLQUOTING", &Settings::arq_full_quoting},
    {"FTS6URQTIME", &Settings::fts6_urq_time},
    {"USEMSGIDADDRESS", &Settings::use_msgid_address},
    {"CHECKSQUISHECHOMAIL", &Settings::check_squish_echomail},
    {"FIDOFASTRESCAN", &Settings::fido_fast_rescan},
    {"FIDOROUTENOKLUDGE", &Settings::fido_route_no_kludge},
    {"JAMROUTENOKLUDGE", &Settings::jam_route_no_kludge},
    {"ROUTE3D", &Settings::route_3d},
    {"AUTOMATCH", &Settings::auto_match},
    {"BOSSROUTE", &Settings::boss_route},
    {"CHECKLOOPS", &Settings::check_loops},
    {"DOWNSLIKEUNLISTED", &Settings::downs_like_unlisted},
    {"KILLBOUNCED", &Settings::kill_bounced},
    {"VIADOMAIN", &Settings::via_domain},
    {"OLDINDEX", &Settings::old_index},
    {"SUPPRESSNODELISTWARNING", &Settings::suppress_nodelist_warning},
    {"REPACKONROUTECHANGE", &Settings::repack_on_route_change},
    {"REPACKONINDEXCHANGE", &Settings::repack_on_index_change},
    {"CONDITIONALREPACK", &Settings::conditional_repack},
    {"DISABLEIMPLICITREPACK", &Settings::disable_implicit_repack},
    {"CREATEREPACKFLAG", &Settings::create_repack_flag},
    {"KILLEMPTYOUTBOUNDS", &Settings::kill_empty_outbounds},
    {"COMMONSCHEDULING", &Settings::common_scheduling},
    {"PRETTYPRINT", &Settings::pretty_print},
    {"PRETTYMAIL", &Settings::pretty_mail},
    {"EMPTYLOGLINE", &Settings::empty_log_line},
    {"SMALLMEMORY", &Settings::small_memory},
    {"DURABLEWRITES", &Settings::durable_writes},
    {"DEBUG", &Settings::debug},
    {"DEBUGPRINT", &Settings::debug_print},
    {"DEBUGDUMP", &Settings::debug_dump},
};

// A keyword with a path as its value. `parse` gets the settings member itself as its target, and
// its result decides whether the line is accepted.
struct TextKeyword {
  const char* name;
  std::string Settings::*field;
  bool (*parse)(const std::string&, std::string*);
};

// The parser in each row decides whether the value is read as a directory or as a file.
// HandleMainKeyword refuses a cut line for every row here before the parser runs.
const TextKeyword kTextKeywords[] = {
    {"OUTBOUND", &Settings::outbound, ParseDirectory},
    {"NODELIST", &Settings::nodelist, ParseDirectory},
    {"DYNAMICPATH", &Settings::dynamic_path, ParseDirectory},
    {"STATEDIR", &Settings::state_dir, ParseDirectory},
    {"ROUTE", &Settings::route_file, ParseFile},
    {"LOGFILE", &Settings::log_file, ParseFile},
    {"TRAFFICLOG", &Settings::traffic_log, ParseFile},
};

// Both limits are part of the range. INT32_MAX as `high` means no upper limit and also changes the
// error text to "from 1 up".
struct NumberKeyword {
  const char* name;
  int32_t Settings::*field;
  int32_t low;
  int32_t high;
};

constexpr NumberKeyword kNumberKeywords[] = {
    {"TASKNUMBER", &Settings::task_number, 0, 4095},
    {"CHECKLOOPSCOUNT", &Settings::check_loops_count, 1, INT32_MAX},
    {"MAXINDEXAGE", &Settings::max_index_age, 0, 365},
};

// A path on a line cut at 255 characters would name another place; the
// keyword is refused rather than take it.
bool RefuseCutPath(const std::string& key) {
  // The answer concerns the line read last, so this must be asked while that line is still being
  // handled.
  if (!LineWasCut()) return false;
  NoteLineProblem(key + ": path too long (the line has more than 255 characters)");
  return true;
}

// Strips blanks only; a tab stays part of the value.
std::string Trim(const std::string& s) { return StripBoth(s, ' '); }

// Splits at the first ","; false when there is none.
bool SplitAtComma(const std::string& value, std::string* before, std::string* after) {
  // Later commas stay in `after`: "FIDO, /mail, /stat" gives "FIDO" and "/mail, /stat", which
  // HandleNetmail splits again. Without a comma both outputs keep what they held, and callers use
  // that to set defaults beforehand.
  size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  *before = Trim(value.substr(0, comma));
  *after = Trim(value.substr(comma + 1));
  return true;
}

// A zone number before the first ",", not given before in `zones`.
template <typename Entry>
bool ParseNewZone(const std::string& text, const std::vector<Entry>& zones, uint16_t* zone) {
  int16_t n = 0;
  if (!ParseSmallNumber(text, &n)) return false;
  *zone = static_cast<uint16_t>(n);
  // A repeated zone refuses the line instead of replacing the earlier entry. `zone` is already
  // written by then, which does no harm as callers build their entry in a local and drop it.
  for (const Entry& e : zones) {
    if (e.zone == *zone) {
      NoteLineProblem("Zone " + NumText(*zone) + " is given twice");
      return false;
    }
  }
  return true;
}

// Addresses add up in file order. PKTFROM accepts only addresses already in this list, so the
// ADDRESS lines must be read before the links that name them.
bool HandleAddress(const ConfigContext& c, const std::string& value) {
  FidoAddress a;
  if (!ParseConfigAddress(c.settings, value, &a)) return false;
  c.settings.addresses.push_back(a);
  return true;
}

// kind "," path ["," statistics file]
bool HandleNetmail(const ConfigContext& c, const std::string& value) {
  if (RefuseCutPath("NETMAIL")) return false;
  std::string kind_text, rest;
  if (!SplitAtComma(value, &kind_text, &rest)) {
    NoteLineProblem("NETMAIL takes a kind and a path (FIDO, /path or JAM, /path/base): " + value);
    return false;
  }
  NetmailArea area;
  if (!ParseAreaKind(kind_text, &area.kind)) return false;
  // `path_text` starts as the whole remainder: without a second comma the split leaves it alone,
  // and it is the area's path.
  std::string path_text = rest, stat_text;
  bool has_stat = SplitAtComma(rest, &path_text, &stat_text);
  if (!ParsePath(path_text, &area.path)) return false;
  if (has_stat) {
    std::string stat;
    if (!ParsePath(stat_text, &stat)) return false;
    // A bare file name is put into the home directory by plain joining, so home_directory must end
    // in a slash: "/fido/" and "net.st" give "/fido/net.st".
    if (!HasDirectoryPart(stat)) stat = c.run.home_directory + stat;
    if (!ParseFile(stat, &area.stat_file)) return false;
  }
  // Added only after every part has parsed, so a refused line leaves no half-filled area behind.
  // The other handlers that append to a list keep the same order.
  c.settings.netmail_areas.push_back(area);
  return true;
}

// Every INBOUND line adds a directory; a second one does not replace the first.
bool HandleInbound(const ConfigContext& c, const std::string& value) {
  if (RefuseCutPath("INBOUND")) return false;
  std::string dir;
  if (!ParseDirectory(value, &dir)) return false;
  c.settings.inbounds.push_back(dir);
  return true;
}

bool HandleLogLevel(const ConfigContext& c, const std::string& value) {
  if (ParseLogLevel(Trim(value), &c.settings.log_levels)) return true;
  NoteLineProblem("Not a level 0 to 6 or a quoted list of marks: " + Trim(value));
  return false;
}

bool HandleTimeZone(const ConfigContext& c, const std::string& value) {
  if (!UseConfiguredTimeZone(Trim(value))) {
    NoteLineProblem("Not a time zone rule or zone name: " + Trim(value));
    return false;
  }
  // The clock of the run is refreshed at once, so the lines that follow are read with the new zone
  // in force.
  RefreshClock(c.run);
  return true;
}

bool HandleZmh(const ConfigContext& c, const std::string& value) {
  std::string zone_text, time_text;
  if (!SplitAtComma(value, &zone_text, &time_text)) {
    NoteLineProblem("ZMH takes a zone and a time (2,*9:00): " + value);
    return false;
  }
  ZmhEntry e;
  if (!ParseNewZone(zone_text, c.settings.zmh, &e.zone)) return false;
  // The time is converted with the offset known at this line. A TZ line read later does not
  // recompute slots already stored, so TZ belongs before ZMH.
  if (!ParseHalfHour(time_text, c.run.utc_offset, &e.slot)) return false;
  c.settings.zmh.push_back(e);
  return true;
}

bool HandleDomain(const ConfigContext& c, const std::string& value) {
  return ParseDomainName(value, &c.settings.domain);
}

bool HandleDomainKludge(const ConfigContext& c, const std::string& value) {
  std::string zone_text, name;
  if (!SplitAtComma(value, &zone_text, &name)) {
    NoteLineProblem("DOMAINKLUDGE takes a zone and a domain (2,fidonet): " + value);
    return false;
  }
  DomainKludgeEntry e;
  if (!ParseNewZone(zone_text, c.settings.domain_kludges, &e.zone)) return false;
  if (!ParseDomainName(name, &e.domain)) return false;
  c.settings.domain_kludges.push_back(e);
  return true;
}

// The warning comes before the value is parsed, so it appears for every IMMFLAVOR line, a refused
// one included. Switching it off changes the shared extension tables, not a setting; switching it
// on leaves them as they are and does not undo an earlier change.
bool HandleImmFlavor(const ConfigContext& c, const std::string& value) {
  c.run.console.Line("Warning: IMMFLAVOR is obsoleted, use FLAVOREXTENSIONS instead");
  bool on = true;
  if (!ParseBoolean(value, &on)) return false;
  if (!on) {
    PacketExtensions[static_cast<int>(Flavour::kImmediate)] = "CUT";
    FlowExtensions[static_cast<int>(Flavour::kImmediate)] = "CLO";
  }
  return true;
}

bool HandleFlavorExtensions(const ConfigContext& c, const std::string& value) {
  // Fields are numbered from 1, hence the loop up to and including FieldCount. The number of words
  // and their being different are left to SetFlavourExtensions, whose refusal covers both.
  std::string starts = FieldStarts(value);
  std::vector<std::string> words;
  for (int k = 1; k <= FieldCount(starts); ++k) words.push_back(FieldAt(value, starts, k));
  if (SetFlavourExtensions(words)) return true;
  NoteLineProblem("Not ten different extensions (packets, then flow files): " + Trim(value));
  return false;
}

bool HandleCanRouteTo(const ConfigContext& c, const std::string& value) {
  std::string via = value, originator = "*";
  // The result is ignored on purpose: without a comma `via` is still the whole value and
  // `originator` still "*".
  SplitAtComma(value, &via, &originator);
  CanRouteToEntry e;
  if (!ParseConfigMask(c.settings, via, &e.via) ||
      !ParseConfigMask(c.settings, originator, &e.originator)) {
    return false;
  }
  c.settings.can_route_to.push_back(e);
  return true;
}

// These masks stand for a node together with all its points.
bool ParseNodeMask(const Settings& settings, const std::string& value, FidoAddress* mask) {
  if (!ParseConfigMask(settings, value, mask)) return false;
  // Overwrites a point given in the value, so "2:5020/1.5" covers the same systems as "2:5020/1".
  mask->point = MaskAny;
  return true;
}

bool HandleBounceLoopsDirect(const ConfigContext& c, const std::string& value) {
  FidoAddress mask;
  if (!ParseNodeMask(c.settings, value, &mask)) return false;
  c.settings.bounce_loops_direct.push_back(mask);
  return true;
}

bool HandleChecklisted(const ConfigContext& c, const std::string& value) {
  ChecklistedEntry e;
  std::string text = Trim(value);
  // A leading "!" turns the check off for the mask behind it. Blanks after the mark are dropped,
  // so "! 2:5020/1" reads like "!2:5020/1".
  if (!text.empty() && text[0] == '!') {
    e.check = false;
    text = Trim(text.substr(1));
  }
  if (!ParseNodeMask(c.settings, text, &e.mask)) return false;
  c.settings.checklisted.push_back(e);
  return true;
}

// A handler returns false to refuse the line, and the reason is then whatever was noted last by it
// or by the parser it called.
struct SpecialKeyword {
  const char* name;
  bool (*handle)(const ConfigContext&, const std::string&);
};

// Whole names are compared, so DOMAIN does not catch DOMAINKLUDGE and the order of the rows is
// free.
const SpecialKeyword kSpecialKeywords[] = {
    {"ADDRESS", HandleAddress},
    {"NETMAIL", HandleNetmail},
    {"INBOUND", HandleInbound},
    {"LOGLEVEL", HandleLogLevel},
    {"TZ", HandleTimeZone},
    {"ZMH", HandleZmh},
    {"DOMAIN", HandleDomain},
    {"DOMAINKLUDGE", HandleDomainKludge},
    {"IMMFLAVOR", HandleImmFlavor},
    {"FLAVOREXTENSIONS", HandleFlavorExtensions},
    {"CANROUTETO", HandleCanRouteTo},
    {"BOUNCELOOPSDIRECT", HandleBounceLoopsDirect},
    {"CHECKLISTED", HandleChecklisted},
};

// Returns false so that a caller can note the problem and refuse the line in one statement.
bool UnknownKeyword(const std::string& key) {
  NoteLineProblem("Unknown keyword " + key);
  return false;
}

// The pointer leads into the vector and may dangle once the next NODE line adds an entry, so it is
// fetched anew for each keyword and never kept.
LinkEntry* CurrentLink(Settings& settings) {
  auto& links = settings.links;
  return links.empty() ? nullptr : &links.back();
}

}  // namespace

// Tries the tables one after another and stops at the first name that matches; false refuses the
// line. A name put into two tables would be handled by the earlier one alone.
bool HandleMainKeyword(const ConfigContext& c, const std::string& key, const std::string& value) {
  for (const BoolKeyword& k : kBoolKeywords) {
    if (key == k.name) return ParseBoolean(value, &(c.settings.*k.field));
  }
  for (const TextKeyword& k : kTextKeywords) {
    // The cut check comes first, so the parser never sees a shortened path and can't replace the
    // note about the length.
    if (key == k.name) return !RefuseCutPath(key) && k.parse(value, &(c.settings.*k.field));
  }
  for (const NumberKeyword& k : kNumberKeywords) {
    if (key != k.name) continue;
    int32_t n = 0;
    // Checked in a local, so a refused number leaves the setting as it was: TASKNUMBER takes 4095
    // but not 4096.
    if (!ParseNumber(value, &n) || n < k.low || n > k.high) {
      std::string range = k.high == INT32_MAX ? "from " + NumText(k.low) + " up"
                                              : "from " + NumText(k.low) + " to " + NumText(k.high);
      NoteLineProblem("Not a number " + range + ": " + Trim(value));
      return false;
    }
    c.settings.*k.field = n;
    return true;
  }
  for (const SpecialKeyword& k : kSpecialKeywords) {
    if (key == k.name) return k.handle(c, value);
  }
  // SYSOP takes free text and has nothing to refuse. Overlong text is shortened, and blanks are
  // not trimmed here.
  if (key == "SYSOP") {
    c.settings.sysop = Cut255(value);
    return true;
  }
  return UnknownKeyword(key);
}

// The keywords depend on their order: NODE opens a new entry, and the others fill the latest one
// until the next NODE. Before the first NODE there is nothing to fill, and the line is refused.
bool HandleLinkKeyword(const ConfigContext& c, const std::string& key, const std::string& value) {
  if (key == "NODE") {
    LinkEntry e;
    if (!ParseConfigMask(c.settings, value, &e.mask)) return false;
    // Copies AUTOMATCH as it stands now; an AUTOMATCH line read after this NODE does not reach the
    // entry.
    e.auto_origin = c.settings.auto_match;
    c.settings.links.push_back(e);
    return true;
  }
  LinkEntry* link = CurrentLink(c.settings);
  if (link == nullptr) {
    NoteLineProblem(key + " before the first NODE line of [LINK]");
    return false;
  }
  if (key == "PASSWORD") {
    // A longer password is cut without a message, so "secretword" is kept as "secretwo"; a shorter
    // one is taken whole.
    link->password = value.substr(0, 8);
    return true;
  }
  if (key == "TYPE") return ParsePacketType(value, &link->type);
  if (key == "PKTFROM") {
    FidoAddress a;
    if (!ParseConfigAddress(c.settings, value, &a)) return false;
    for (const FidoAddress& aka : c.settings.addresses) {
      // Only one of our own addresses may be the origin. Naming it also turns off the automatic
      // choice for this link, which NODE may have switched on from AUTOMATCH.
      if (SameAddress(aka, a)) {
        link->origin = a;
        link->auto_origin = false;
        return true;
      }
    }
    NoteLineProblem("Not one of the ADDRESS lines: " + Trim(value));
    return false;
  }
  if (key == "FILEBOX") return !RefuseCutPath(key) && ParseDirectory(value, &link->file_box);
  if (key == "BUSYBOX") return ParseBoolean(value, &link->busy_box);
  return UnknownKeyword(key);
}

// match-by "," mask "," count-by "," counter
bool HandleStatKeyword(const ConfigContext& c, const std::string& key, const std::string& value) {
  StatEntry e;
  if (key == "MAIL") {
    e.kind = StatKind::kMail;
  } else if (key == "FILE") {
    e.kind = StatKind::kFile;
  } else {
    return UnknownKeyword(key);
  }
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t comma = value.find(',', from);
    // For the last part `comma` is npos, and the count is then still larger than what remains, so
    // substr takes the rest. "ORIG,2:*,DEST,5" is cut at 0, 5, 9 and 14 into four parts.
    parts.push_back(Trim(value.substr(from, comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Empty parts count too, so "ORIG,,DEST,5" passes here and its empty mask goes on to the mask
  // parser; an empty value makes one part and is refused.
  if (parts.size() != 4) {
    NoteLineProblem(key + " takes four values: ORIG|DEST|PACK, mask, ORIG|DEST|PACK, counter");
    return false;
  }
  // The parts are parsed from left to right and the first failure ends it, so the noted problem
  // belongs to the first bad part.
  if (!ParseStatSelector(parts[0], &e.match_by) ||
      !ParseConfigMask(c.settings, parts[1], &e.mask) ||
      !ParseStatSelector(parts[2], &e.count_by) || !ParseSmallNumber(parts[3], &e.counter)) {
    return false;
  }
  c.settings.stats.push_back(e);
  return true;
}

}  // namespace kv
