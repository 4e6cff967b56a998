// The node information query. Everything goes to the console; the query
// logs nothing itself.
#include "router/main/node_query.h"

#include "common/address.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/routing/address_tests.h"
#include "router/routing/node_lookup.h"
#include "router/routing/route_rules.h"
#include "router/routing/work_time.h"
#include "router/runtime/console.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

// Prints what is known of one node and then the route its mail would take. NodeQuery completes the
// address from the main address, PrintNodeBlock shows the record from LookUpNode, with StatusText
// for the last line, and SelectRule gives the route. StableZoneName stores the UTC offset in the
// run, where StatusText reads it to turn slots into local times, so it has to run first.
std::string Num(unsigned n) { return std::to_string(n); }

// The offset and zone name of one moment: a daylight-saving change between
// the two reads would mix them, so read until the offset stays put.
std::string StableZoneName(RunState& run) {
  int32_t offset = UtcOffsetNow();
  std::string name;
  for (;;) {
    name = ZoneNameNow();
    int32_t again = UtcOffsetNow();
    if (again == offset) break;
    offset = again;
  }
  run.utc_offset = offset;
  return name;
}

std::string StatusText(const RunContext& context, const FidoAddress& node, const std::string& line,
                       const std::string& starts) {
  std::string keyword = UpperText(FieldAt(line, starts, 1));
  // An ordinary node has an empty first field and goes on to its work time; one of these keywords
  // settles the status before the work time is looked up.
  if (keyword == "DOWN" || keyword == "HOLD" || keyword == "PVT") return "Node is " + keyword;
  WorkTime work = NodeWorkTime(context.settings, node, line);
  if (work.t_start == 255) return "Work time is unknown";
  if (work.t_start == work.t_end) return "Work time is CM";
  std::string zone = StableZoneName(context.run);
  return "Work time is " + SlotTimeText(work.t_start, context.run.utc_offset) + "-" +
         SlotTimeText(work.t_end, context.run.utc_offset) + " " + zone;
}

void PrintNodeBlock(const RunContext& context, const FidoAddress& node) {
  const Settings& settings = context.settings;
  FidoAddress boss = ResolveTarget({0, MaskBoss, MaskBoss, 0}, node);
  std::string line = LookUpNode(node).line;
  std::string shown = FormatAddress(node);
  std::string prefix = settings.pretty_print ? "\x10\x10\x10 " : ">>> ";
  context.console.Line(prefix + shown + " :  Region " + Num(node.zone) + ":" + Num(boss.net) +
                       ", Hub " + Num(node.zone) + ":" + Num(node.net) + "/" + Num(boss.node));
  // The 8 covers the four characters of the prefix and the four between address and "Region", so
  // the lines below start under that word: 2:5020/5 gives 16 blanks.
  const std::string indent(shown.size() + 8, ' ');
  if (line.empty()) {
    context.console.Line(indent + "Node is UNLISTED");
    return;
  }
  std::string starts = FieldStarts(line);
  context.console.Line(indent + UnderscoresToBlanks(FieldAt(line, starts, 3)) + ", " +
                       UnderscoresToBlanks(FieldAt(line, starts, 4)));
  context.console.Line(indent + UnderscoresToBlanks(FieldAt(line, starts, 5)));
  context.console.Line(indent + UnderscoresToBlanks(FieldAt(line, starts, 6)));
  if (FieldCount(starts) >= 7) {
    // Each field's 1-based position is held as a character; the cast keeps positions above 127
    // from turning negative. With the seventh field at 41, substr(40) prints it and the rest of
    // the line, commas included.
    size_t from = static_cast<uint8_t>(starts[6]);
    context.console.Line(indent + (from >= 1 && from <= line.size() ? line.substr(from - 1) : ""));
  }
  context.console.Line(indent + StatusText(context, node, line, starts));
}

}  // namespace

std::string UnderscoresToBlanks(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

std::string SlotTimeText(int slot, int32_t utc_offset) {
  // The offset becomes half-hour steps: 3600 gives -2, so slot 1 becomes -1 and wraps to 47, which
  // the digits below turn into 23:30 (20 slots make ten hours). The division drops any part under
  // half an hour.
  int local = ((slot + utc_offset / -1800 + 48) % 48 + 48) % 48;
  std::string text;
  text += static_cast<char>('0' + local / 20);
  text += static_cast<char>('0' + (local % 20) / 2);
  text += ':';
  text += static_cast<char>('0' + (local % 2) * 3);
  text += '0';
  return text;
}

void NodeQuery(const RunContext& context) {
  // front() needs at least one configured address; it fills missing parts and stands in for an
  // empty query.
  const FidoAddress& main = context.settings.addresses.front();
  FidoAddress query;
  ParseAddress(context.run.options.node_query_address, main, &query);
  if (context.run.options.node_query_address.empty()) query = main;
  FidoAddress node = query;
  node.point = 0;
  PrintNodeBlock(context, node);
  if (IsOwnAddress(context.settings, query)) return;
  RouteChoice route = SelectRule(context, main, query);
  context.console.Line("");
  // No blank after "with": the flavour name brings its own.
  context.console.Line(FormatTarget(query) + " routed with" +
                       UpperText(FlavourName(route.flavour)) + " via " +
                       FormatTarget(route.address));
}

}  // namespace kv
