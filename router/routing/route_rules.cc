// Rule selection. Scheduled rules follow every global rule in the route
// file, so one pass in file order finds the global candidate first and lets
// the first fitting rule of the current event replace it.
#include "router/routing/route_rules.h"

#include <string>

#include "common/log.h"
#include "router/nodeidx/node_index.h"
#include "router/routing/node_lookup.h"
#include "router/routing/work_time.h"
#include "router/runtime/console.h"
#include "router/runtime/console_gap.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

// A SEND rule goes straight to the destination, a point included, as mail
// sent Direct by its writer does.
FidoAddress RuleHop(const RouteRule& rule, const FidoAddress& destination) {
  return rule.to_destination ? destination : ResolveTarget(rule.target, destination);
}

bool ConditionHolds(const RunContext& context, const RouteRule& rule,
                    const FidoAddress& destination) {
  switch (rule.condition) {
    case RouteCondition::kNone:
      return true;
    case RouteCondition::kOnline:
    case RouteCondition::kOffline: {
      const FidoAddress node = ResolveTarget(rule.condition_address, destination);
      const WorkTime wt = NodeWorkTime(context.settings, node, LookUpNode(node).line);
      return wt.Contains(context.run.current_slot) == (rule.condition == RouteCondition::kOnline);
    }
    case RouteCondition::kFlags: {
      std::string flags;
      if (!SameAddress(rule.target, NoSendTarget) && !SameAddress(rule.target, SendNulTarget)) {
        flags = NodeFlagList(LookUpNode(RuleHop(rule, destination)).line);
      }
      return FlagsMatch(flags, rule.condition_flags);
    }
  }
  return false;
}

}  // namespace

FidoAddress ResolveTarget(const FidoAddress& t, const FidoAddress& d) {
  if (SameAddress(t, SendNulTarget)) return t;
  FidoAddress r = t;
  if (r.zone == MaskAny) r.zone = d.zone;
  if (r.net == MaskAny) r.net = d.net;
  if (r.node == MaskAny) r.node = d.node;
  if (r.point == MaskAny) r.point = d.point;
  bool node_found = false;
  NodeRecord node_record;
  if (r.node == MaskBoss) {
    FidoAddress node = d;
    node.point = 0;
    node_record = LookUpNode(node);
    node_found = !node_record.line.empty();
    r.node = node_found ? node_record.hub : 0;
  }
  if (r.net == MaskBoss) {
    if (node_found) {
      r.net = node_record.region;
    } else {
      const NodeRecord host = LookUpNode(FidoAddress{d.zone, d.net, 0, 0});
      r.net = host.line.empty() ? 0 : host.region;
    }
  }
  return r;
}

RouteChoice SelectRule(const RunContext& context, const FidoAddress& origin,
                       const FidoAddress& destination) {
  RouteChoice choice;
  // Before the event is selected (the node query) none is current.
  const std::string& event = context.event.Current().event_name;
  const bool event_current = !event.empty();
  bool in_scheduled_part = false;
  for (const RouteRule& rule : context.routes.rules) {
    if (rule.scheduled) in_scheduled_part = true;
    if (rule.scheduled != in_scheduled_part) continue;
    if (rule.scheduled && (!event_current || rule.schedule_name != event)) continue;
    if (!MatchMask(rule.mask, destination)) continue;
    if (!ConditionHolds(context, rule, destination)) continue;
    choice.address = RuleHop(rule, destination);
    choice.flavour = rule.flavour;
    if (in_scheduled_part) {
      // The event file carries this into the next run's repack decision.
      context.event.Current().event_rules_used = true;
      break;
    }
    in_scheduled_part = true;
  }
  return choice;
}

void ReportNoRule(const RunContext& context, const FidoAddress& origin,
                  const FidoAddress& destination) {
  const std::string o = "No routing rule for " + FormatAddress(origin);
  const std::string d = FormatAddress(destination);
  ConsoleGap(context.run);
  context.console.Line(o + context.settings.address_arrow + d);
  LogLine(kMarkNotable, o + kLogArrow + d);
}

}  // namespace kv
