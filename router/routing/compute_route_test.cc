// The whole routing decision (zonegates, boss routing, #ROUTE, HUB flag,
// requested flavours) and the loop test over Via lines.
#include "router/routing/compute_route.h"

#include <filesystem>
#include <fstream>

#include "router/msgbase/msg_base.h"
#include "router/msgbase/msg_format.h"
#include "router/routing/routing_fixture.h"

namespace kv {
namespace {

class ComputeRouteTest : public RoutingTest {
 protected:
  MessageFacts Local(const std::string& to) {
    MessageFacts f;
    f.originator = Addr("2:5020/1");
    f.header_destination = f.final_destination = Addr(to);
    f.local = true;
    return f;
  }
  ComputedRoute Route(MessageFacts& f) {
    hop_.Reset();
    AdvanceRouteKludge(kv::GetSettings(), f.originator, info_, &hop_);
    return ComputeRoute(ProcessContext(), f, nullptr, info_, hop_);
  }
  static std::string Text(const ComputedRoute& r) {
    return FormatTarget(r.address) + FlavourName(r.flavour);
  }
  KludgeInfo info_;
  RouteHopState hop_;
};

TEST_F(ComputeRouteTest, RequestedFlavourAgainstRuleFlavour) {
  AddRule(Flavour::kCrash, "2:5020/100", "2:5030/*");
  AddRule(Flavour::kNormal, "2:5020/100", "2:5040/*");
  struct Case {
    const char* to;
    Flavour requested;
    bool direct;
    const char* route;
  } cases[] = {
      {"2:5030/1", Flavour::kNormal, false, "2:5020/100 Crash"},
      {"2:5030/1", Flavour::kHold, false, "2:5020/100 Hold"},      // Hold wins over Crash
      {"2:5030/1", Flavour::kDirect, false, "2:5020/100 Crash"},   // Direct loses to Crash
      {"2:5040/1", Flavour::kDirect, false, "2:5020/100 Direct"},  // Direct wins over Normal
      {"2:5040/1", Flavour::kImmediate, false, "2:5020/100 Immediate"},
      {"2:5030/1", Flavour::kDirect, true, "2:5030/1 Direct"},  // a direct message
      {"2:5050/1", Flavour::kNormal, false, "UNKNOWN Hold"},    // no rule
  };
  for (const Case& c : cases) {
    MessageFacts f = Local(c.to);
    f.requested = c.requested;
    f.direct = c.direct;
    EXPECT_EQ(Text(Route(f)), c.route) << c.to << FlavourName(c.requested);
  }
}

TEST_F(ComputeRouteTest, ZonegateAndBossRouting) {
  AddRule(Flavour::kNormal, "*:*/*.*", "*");  // SENDNORMAL *
  // ZON flag: 2 -> 3:100/1 goes to the zonegate 2:2/3.
  MessageFacts f = Local("3:100/1");
  f.zon_flag = true;
  EXPECT_EQ(Text(Route(f)), "2:2/3 Normal");
  EXPECT_TRUE(f.zonegate);
  // By INTL: final destination 3:100/1, header 2:2/3 already; a point is dropped.
  f = Local("2:2/3.4");
  f.final_destination = Addr("3:100/1");
  f.zonegate = true;
  EXPECT_EQ(Text(Route(f)), "2:2/3 Normal");

  // Local mail from a foreign point goes to its boss.
  f = Local("2:5030/1");
  f.originator = Addr("2:5040/7.3");
  ComputedRoute r = Route(f);
  EXPECT_EQ(Text(r), "2:5040/7 Normal");
  EXPECT_TRUE(r.boss_routed);
  EXPECT_EQ(FormatAddress(f.header_destination), "2:5040/7");
  // Not from an own point, not when Direct, not with BOSSROUTE off.
  f = Local("2:5030/1");
  f.originator = Addr("2:5020/1.1");
  EXPECT_FALSE(Route(f).boss_routed);
  f = Local("2:5030/1");
  f.originator = Addr("2:5040/7.3");
  f.direct = true;
  EXPECT_FALSE(Route(f).boss_routed);
  MutableSettings().boss_route = false;
  f = Local("2:5030/1");
  f.originator = Addr("2:5040/7.3");
  EXPECT_FALSE(Route(f).boss_routed);
}

TEST_F(ComputeRouteTest, HubFlagGoesToTheHub) {
  MessageFacts f = Local("2:5020/11");
  f.hub_flag = true;
  EXPECT_EQ(Text(Route(f)), "2:5020/10 Normal");
  f = Local("2:5020/11");
  f.hub_flag = true;
  f.requested = Flavour::kCrash;
  EXPECT_EQ(Text(Route(f)), "2:5020/10 Crash");
  f = Local("2:5020/5");
  f.hub_flag = true;
  EXPECT_EQ(Text(Route(f)), "2:5020/0 Normal");  // no hub: the host
}

TEST_F(ComputeRouteTest, RouteKludgeWithCanRouteTo) {
  AddRule(Flavour::kHold, "2:5020/100", "*");
  info_.route_found = true;
  info_.route_line = "#ROUTE 2:5020/1 2:5020/5 2:5030/1";
  MessageFacts f = Local("2:5030/1");
  // Without CANROUTETO the line is not honoured.
  EXPECT_EQ(Text(Route(f)), "2:5020/100 Hold");
  EXPECT_EQ(FormatAddress(hop_.hop), "2:5020/5");
  EXPECT_EQ(hop_.hop_index, 3);

  MutableSettings().can_route_to = {CanRouteToEntry{Mask("2:5020/*"), Mask("*")}};
  f = Local("2:5030/1");
  f.requested = Flavour::kHold;  // ignored for a #ROUTE hop
  ComputedRoute r = Route(f);
  EXPECT_EQ(Text(r), "2:5020/5 Direct");
  EXPECT_TRUE(r.from_route_kludge);

  // A Down hop is not used.
  info_.route_line = "#ROUTE 2:5020/6";
  f = Local("2:5030/1");
  EXPECT_FALSE(Route(f).from_route_kludge);

  // Only own addresses: the last one stays the hop; short forms and points.
  info_.route_line = "#ROUTE 2:5020/1;1.1";
  f = Local("2:5030/1");
  Route(f);
  EXPECT_EQ(FormatAddress(hop_.hop), "2:5020/1");
  EXPECT_EQ(hop_.hop_index, 3);
  MutableSettings().route_3d = false;
  f = Local("2:5030/1");
  r = Route(f);
  EXPECT_EQ(FormatAddress(hop_.hop), "2:5020/1.1");

  // Parsing stops at the first word that is no address.
  MutableSettings().route_3d = true;
  info_.route_line = "#ROUTE 2:5020/1 x 2:5020/5";
  f = Local("2:5030/1");
  Route(f);
  EXPECT_EQ(FormatAddress(hop_.hop), "2:5020/1");
}

TEST_F(ComputeRouteTest, RouteListWithoutAForeignHopLeavesItToTheRules) {
  AddRule(Flavour::kCrash, "2:5020/100", "2:5030/*");
  MutableSettings().can_route_to = {CanRouteToEntry{Mask("*"), Mask("*")}};
  struct Case {
    const char* line;
    bool route_3d;
    const char* route;
    bool from_kludge;
  } cases[] = {
      {"#ROUTE 2:5020/1 2:5020/5", true, "2:5020/5 Direct", true},
      {"#ROUTE 2:5020/1", true, "2:5020/100 Crash", false},       // only us
      {"#ROUTE 2:5020/1 1.1", false, "2:5020/100 Crash", false},  // us and our point
      {"#ROUTE ", true, "2:5020/100 Crash", false},               // no hop at all
      {"#ROUTE", true, "2:5020/100 Crash", false},
  };
  for (const Case& c : cases) {
    MutableSettings().route_3d = c.route_3d;
    info_.Reset();
    ParseRouteLine(c.line, &info_);
    ASSERT_TRUE(info_.route_found) << c.line;
    MessageFacts f = Local("2:5030/1");
    f.local = false;
    const ComputedRoute r = Route(f);
    EXPECT_EQ(Text(r), c.route) << c.line;
    EXPECT_EQ(r.from_route_kludge, c.from_kludge) << c.line;
  }
}

TEST_F(ComputeRouteTest, RouteLineFoundInTheText) {
  namespace fs = std::filesystem;
  const testing::ScratchDir scratch("kvroute");
  const fs::path dir = scratch.Root();
  std::string header(msg_format::kHeaderSize, '\0');
  std::ofstream(dir / "1.msg", std::ios::binary)
      << header << "\x01MSGID: x\rHello\r#route: 2:5020/1 5 2:5030/1\r#ROUTE 2:5020/9\rBye\r"
      << '\0';
  MsgBase message;
  message.SetPath(dir.string());
  ASSERT_EQ(message.OpenArea(), 0);
  message.SeekFrom(1);
  message.OpenMessage();
  FindRouteLineInText(kv::GetSettings(), message, Addr("2:5020/1"), &info_, &hop_);
  EXPECT_TRUE(info_.route_found);
  EXPECT_EQ(info_.route_line, "#ROUTE: 2:5020/1 5 2:5030/1");
  EXPECT_EQ(FormatAddress(hop_.hop), "2:5020/5");
  EXPECT_EQ(hop_.hop_index, 3);
}

TEST_F(ComputeRouteTest, FileMessages) {
  AddRule(Flavour::kCrash, "2:5020/100", "*");
  MessageFacts f = Local("2:5030/1");
  f.attach = true;
  f.files_handled = true;
  EXPECT_EQ(FormatAddress(Route(f).address), "2:5030/1");
  // In the dynamic base an attach goes back where it was unpacked from.
  f = Local("2:5030/1");
  f.attach = true;
  f.dynamic = true;
  f.unpacked_from = Addr("2:5020/5");
  f.requested = Flavour::kHold;
  EXPECT_EQ(Text(Route(f)), "2:5020/5 Hold");
}

TEST_F(ComputeRouteTest, LoopsOverViaLines) {
  Settings& s = MutableSettings();
  const FidoAddress own = Addr("2:5020/1");
  const FidoAddress x = Addr("2:5030/1");
  const FidoAddress y = Addr("2:5040/1");
  s.check_loops = true;
  struct Case {
    std::vector<FidoAddress> via;
    int count;
    bool loops;
  } cases[] = {
      {{own, x, own, x}, 2, true},
      {{own, x, own, x}, 3, false},
      {{own, x}, 1, true},           // went from us to the next hop already
      {{x, own}, 1, false},          // came from it
      {{y, own, y, own}, 1, false},  // never left us towards x
      {{own, y, own, y, x}, 2, false},
      {{own, y, own, y, own, y}, 2, true},  // we handed it to y twice
      {{}, 1, false},
  };
  for (const Case& c : cases) {
    s.check_loops_count = c.count;
    EXPECT_EQ(IsLoop(kv::GetSettings(), c.via, x), c.loops)
        << c.via.size() << " entries, count " << c.count;
  }
  s.check_loops = false;
  EXPECT_FALSE(IsLoop(kv::GetSettings(), {own, x}, x));
}

}  // namespace
}  // namespace kv
