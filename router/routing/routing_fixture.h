// Shared set-up of the routing unit tests: own addresses, a small fake
// nodelist behind LookUpNode, rules written as route file statements, and
// a clean settings record for every test.
#ifndef KV_ROUTER_ROUTING_ROUTING_FIXTURE_H_
#define KV_ROUTER_ROUTING_ROUTING_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "common/address.h"
#include "common/testing/scratch_dir.h"
#include "router/config/settings.h"
#include "router/outbound/run_context.h"
#include "router/routing/node_lookup.h"
#include "router/runtime/run_state.h"

namespace kv {

// Net 2:5020 with host, a hub 2:5020/10 and its node /11, a node /5 under
// the host, a Down node /6, a Hold node /7, a Pvt node /8 and a CM node /9;
// net 2:5030 under region 50 with a node /1.
inline std::map<std::tuple<int, int, int>, NodeRecord>& FakeNodelist() {
  static std::map<std::tuple<int, int, int>, NodeRecord> list = {
      {{2, 5020, 0}, {"Host,5020,Net,City,Sysop,-Unpublished-,300,CM", 50, 0}},
      {{2, 5020, 1}, {",1,Our,City,Sysop,-Unpublished-,300,CM", 50, 0}},
      {{2, 5020, 5}, {",5,Five,City,Sysop,-Unpublished-,300,XA", 50, 0}},
      {{2, 5020, 6}, {"Down,6,Six,City,Sysop,-Unpublished-,300,XA", 50, 0}},
      {{2, 5020, 7}, {"Hold,7,Seven,City,Sysop,-Unpublished-,300,XA", 50, 0}},
      {{2, 5020, 8}, {"Pvt,8,Eight,City,Sysop,-Unpublished-,300,XA", 50, 0}},
      {{2, 5020, 9}, {",9,Nine,City,Sysop,-Unpublished-,300,CM,XA", 50, 0}},
      {{2, 5020, 10}, {"Hub,10,Hub,City,Sysop,-Unpublished-,300,XA", 50, 10}},
      {{2, 5020, 11}, {",11,Eleven,City,Sysop,-Unpublished-,300,XA", 50, 10}},
      {{2, 5030, 0}, {"Host,5030,Net,City,Sysop,-Unpublished-,300,CM", 50, 0}},
      {{2, 5030, 1}, {",1,One,City,Sysop,-Unpublished-,300,XA", 50, 0}},
  };
  return list;
}

inline NodeRecord FakeFindNode(const FidoAddress& a) {
  if (a.point != 0) return NodeRecord{};
  auto it = FakeNodelist().find({a.zone, a.net, a.node});
  return it == FakeNodelist().end() ? NodeRecord{} : it->second;
}

inline FidoAddress Addr(const std::string& text) {
  FidoAddress a;
  EXPECT_TRUE(ParseAddress(text, FidoAddress{2, 5020, 1, 0}, &a)) << text;
  return a;
}

inline FidoAddress Mask(const std::string& text, bool point_dialect = true) {
  FidoAddress a;
  EXPECT_TRUE(ParseAddressMask(text, FidoAddress{2, 5020, 1, 0}, point_dialect, &a)) << text;
  return a;
}

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
    Settings& s = MutableSettings();
    s.addresses = {Addr("2:5020/1"), Addr("2:5020/1.1"), Addr("1:100/1")};
    s.zmh = {ZmhEntry{2, 5}};  // ZMH = 2,*2:30
    s.address_arrow = " --> ";
    s.links = {LinkEntry{}};
    SetNodeLookup(FakeFindNode);
    SetCurrentEvent("");
    kv::Run().current_slot = 20;  // 10:00 UTC
  }
  void TearDown() override {
    SetNodeLookup(nullptr);
    SetCurrentEvent("");
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
  }

  // One rule as ROUTE<flavour> [condition] target mask.
  static void AddRule(Flavour flavour, const std::string& target, const std::string& mask,
                      const std::string& schedule = "") {
    RouteRule r;
    r.flavour = flavour;
    r.target = target == "NOSEND" ? NoSendTarget
               : target == "NUL"  ? SendNulTarget
                                  : Mask(target, false);
    r.mask = Mask(mask);
    r.scheduled = !schedule.empty();
    r.schedule_name = schedule;
    MutableRoutes().rules.push_back(r);
  }
  static RouteRule& LastRule() { return MutableRoutes().rules.back(); }
  // Makes `name` the current event of the process's context ("" for none),
  // with its event-rules-used flag clear.
  static void SetCurrentEvent(const std::string& name) {
    EventRecord& current = ProcessContext().event.Current();
    current = EventRecord{};
    current.event_name = name;
  }
  static bool EventRulesUsed() { return ProcessContext().event.Current().event_rules_used; }
};

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_ROUTING_FIXTURE_H_
