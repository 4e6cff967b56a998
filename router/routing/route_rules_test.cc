// Rule selection: targets with "*" and "#", file order, schedules of the
// current event, and the ?A/?P/?F conditions; the address tests around it.
#include "router/routing/route_rules.h"

#include "router/routing/address_tests.h"
#include "router/routing/routing_fixture.h"

namespace kv {
namespace {

using RouteRulesTest = RoutingTest;

// Exercises rule choice and the address tests beside it against the fixture's fake nodelist and
// live settings. The fixture's AddRule appends rules in file order, SetCurrentEvent installs a
// fresh event record, and SelectRule then reads both through ProcessContext; its answer is
// compared as one string of next hop and flavour. Before every test the fixture empties the rules,
// clears the event and sets the slot to 20, so a test states only what differs from that. The
// later tests edit the settings in place and call the lookup functions directly.
std::string Text(const RouteChoice& c) { return FormatTarget(c.address) + FlavourName(c.flavour); }

// The points matter here: FakeFindNode gives an empty record for an address with a point, so
// 2:5020/11.3 reaches hub 10 only if the point is dropped before the lookup. For 2:#/# and
// 2:5020/11 the record holds region 50 and hub 10, which gives 2:50/10.
TEST_F(RouteRulesTest, ResolveTargetFillsFromDestination) {
  struct Case {
    const char* target;
    const char* destination;
    const char* resolved;
  } cases[] = {
      {"#", "2:5020/11", "2:5020/10"},    // listed under a hub
      {"#", "2:5020/11.3", "2:5020/10"},  // a point's node is looked up
      {"#", "2:5020/5", "2:5020/0"},      // directly under the host
      {"#", "2:5020/99", "2:5020/0"},     // unlisted
      {"2:5020/*", "2:5020/99.4", "2:5020/99"},
      {"*:*/*.*", "2:5030/1.4", "2:5030/1.4"},
      {"2:#/#", "2:5020/11", "2:50/10"},  // region and hub from the node
      {"2:#/0", "2:5030/77", "2:50/0"},   // region from the host
      {"2:#/0", "2:6000/1", "2:0/0"},     // net not listed at all
  };
  for (const Case& c : cases) {
    // Targets are parsed with the point dialect off, as AddRule does for a rule's target; the
    // masks of rules are parsed with it on.
    EXPECT_EQ(FormatAddress(ResolveTarget(Mask(c.target, false), Addr(c.destination))), c.resolved)
        << c.target << " for " << c.destination;
  }
  EXPECT_TRUE(SameAddress(ResolveTarget(SendNulTarget, Addr("2:5030/1")), SendNulTarget));
}

// The flavour is part of the check: a matching NOSEND rule also prints UNKNOWN but keeps its own
// flavour, as the last line of FlagConditions shows, so Hold is what marks "nothing matched" here.
TEST_F(RouteRulesTest, NoRulesGiveNoSendAndHold) {
  const RouteChoice c = SelectRule(ProcessContext(), Addr("2:5020/1"), Addr("2:5030/1"));
  EXPECT_EQ(Text(c), "UNKNOWN Hold");
}

TEST_F(RouteRulesTest, FirstGlobalRuleThenCurrentEventOverrides) {
  AddRule(Flavour::kHold, "2:5020/1", "2:*");
  AddRule(Flavour::kCrash, "2:5020/3", "2:5020/*");  // never reached: first global wins
  AddRule(Flavour::kCrash, "2:5020/2", "2:5020/*", "NIGHT");
  AddRule(Flavour::kNormal, "2:5020/4", "2:5020/*", "NIGHT");  // second of the event
  AddRule(Flavour::kDirect, "2:5020/9", "2:5020/*", "DAY");
  const FidoAddress o = Addr("2:5020/1");

  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/77"))), "2:5020/1 Hold");
  EXPECT_FALSE(EventRulesUsed());

  SetCurrentEvent("NIGHT");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/77"))), "2:5020/2 Crash");
  EXPECT_TRUE(EventRulesUsed());
  // The fixture replaces the whole event record, which clears the flag left by the previous
  // choice; without this call the check that it is false would see the old value.
  SetCurrentEvent("NIGHT");  // a global rule's choice must not set it again
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5030/1"))), "2:5020/1 Hold");
  EXPECT_FALSE(EventRulesUsed());
  // A point of 2:5020 is not matched by 2:5020/*, only by 2:*.
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/77.1"))), "2:5020/1 Hold");
}

// An event rule needs no global rule to override: outside NIGHT it is passed over and the default
// comes back, inside NIGHT it decides alone.
TEST_F(RouteRulesTest, OnlyTheScheduledRuleMatches) {
  AddRule(Flavour::kCrash, "2:5020/2", "2:5020/*", "NIGHT");
  const FidoAddress o = Addr("2:5020/1");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/77"))), "UNKNOWN Hold");
  SetCurrentEvent("NIGHT");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/77"))), "2:5020/2 Crash");
}

TEST_F(RouteRulesTest, OnlineAndOfflineConditions) {
  // ROUTECRASH ?A 2:5020/5 2:*, ROUTEHOLD ?P 2:5020/5 2:*, ROUTENORMAL 2:5020/1 2:*
  AddRule(Flavour::kCrash, "2:5020/5", "2:*");
  // LastRule is the rule added last, so a condition has to be filled in before the next AddRule.
  LastRule().condition = RouteCondition::kOnline;
  LastRule().condition_address = Mask("2:5020/5", false);
  AddRule(Flavour::kHold, "2:5020/5", "2:5030/*");
  LastRule().condition = RouteCondition::kOffline;
  LastRule().condition_address = Mask("2:5020/5", false);
  AddRule(Flavour::kNormal, "2:5020/1", "2:*");
  const FidoAddress o = Addr("2:5020/1");

  // Slots are half hours from midnight UTC: 5 gives 02:30 and 20 gives 10:00. The kv:: is needed
  // because the test class inherits a private Run from ::testing::Test, which would hide the
  // function.
  kv::Run().current_slot = 5;  // 02:30 UTC, the zone mail hour of 2:5020/5
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5030/1"))), "2:5020/5 Crash");
  kv::Run().current_slot = 20;
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5030/1"))), "2:5020/5 Hold");
  // At slot 20 the ?A rule fails, and the ?P rule, though its condition holds, has a mask for net
  // 5030 only; the search goes on to the third, unconditional rule.
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5040/1"))), "2:5020/1 Normal");
}

TEST_F(RouteRulesTest, OnlineConditionResolvedAgainstDestination) {
  // SENDCRASH ?A 2:5020/*: the condition address is the destination itself.
  AddRule(Flavour::kCrash, "2:5020/*", "2:5020/*");
  LastRule().condition = RouteCondition::kOnline;
  // The all-wildcard condition address takes each component from the destination, so one rule asks
  // about a different node for each message. At slot 20, outside mail hour, 2:5020/9 counts as
  // online by its CM flag, while 2:5020/11 has only XA and falls through to the next rule.
  LastRule().condition_address = Mask("*:*/*.*", false);
  AddRule(Flavour::kHold, "2:5020/10", "2:5020/*");
  const FidoAddress o = Addr("2:5020/1");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/9"))), "2:5020/9 Crash");  // CM
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/11"))),
            "2:5020/10 Hold");  // outside ZMH
}

TEST_F(RouteRulesTest, FlagConditions) {
  // SENDHOLD ?FCM 2:*, then SENDCRASH ?F!CM 2:*, then NOSEND ?FCM 2:5030/*
  AddRule(Flavour::kNormal, "NOSEND", "2:5030/*");
  // Flags are looked up for the rule's resolved target. The NOSEND rule stands first because the
  // later 2:* rules also cover 2:5030/1, and the !CM one would send it as Crash.
  LastRule().condition = RouteCondition::kFlags;
  LastRule().condition_flags = "!CM";  // NOSEND has no node, so no flags: holds
  AddRule(Flavour::kHold, "*:*/*.*", "2:*");
  LastRule().condition = RouteCondition::kFlags;
  LastRule().condition_flags = "CM";
  AddRule(Flavour::kCrash, "*:*/*.*", "2:*");
  LastRule().condition = RouteCondition::kFlags;
  LastRule().condition_flags = "!CM";
  const FidoAddress o = Addr("2:5020/1");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/9"))), "2:5020/9 Hold");
  // Node 5 lists XA but not CM, so the first 2:* rule fails its condition and the second, with the
  // negated flag, takes the message.
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/5"))), "2:5020/5 Crash");
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5020/99"))),
            "2:5020/99 Crash");  // unlisted: no CM
  EXPECT_EQ(Text(SelectRule(ProcessContext(), o, Addr("2:5030/1"))), "UNKNOWN Normal");
}

TEST_F(RouteRulesTest, CheckListedReasons) {
  Settings& s = MutableSettings();
  // Order decides: 2:5020/7 meets the exempting entry before the broad 2:* one and passes although
  // its record says Hold. An address such as 3:100/1 that meets no entry is accepted.
  s.checklisted = {ChecklistedEntry{Mask("2:5020/7.*"), false},
                   ChecklistedEntry{Mask("2:*"), true}};
  struct Case {
    const char* address;
    bool ok;
    const char* reason;
  } cases[] = {
      {"2:5020/5", true, ""},
      {"2:5020/99", false, "UNLISTED"},
      {"2:5020/9999", true, ""},
      {"2:5020/-1", true, ""},
      {"2:5020/1.7", true, ""},  // own node
      {"2:5020/5.3", true, ""},  // a point is checked by its node
      {"2:5020/99.3", false, "UNLISTED"},
      {"2:5020/6", false, "DOWN"},
      {"2:5020/7", true, ""},  // exempted
      {"3:100/1", true, ""},   // no entry matches
      {"2:0/5", false, "INCORRECT"},
  };
  for (const Case& c : cases) {
    const ListingCheck r = CheckListed(kv::GetSettings(), Addr(c.address));
    // Both fields are compared, so a passing address must also leave the reason empty.
    EXPECT_EQ(r.ok, c.ok) << c.address;
    EXPECT_EQ(r.reason, c.reason) << c.address;
  }
  // The reference s edits the live settings, so the next call already sees the change: the Down
  // node 6, refused in the table above, now passes.
  s.downs_like_unlisted = false;
  EXPECT_TRUE(CheckListed(kv::GetSettings(), Addr("2:5020/6")).ok);
}

TEST_F(RouteRulesTest, StatusAndAkaTests) {
  EXPECT_TRUE(IsDownOrHold(kv::GetSettings(), Addr("2:5020/6")));
  EXPECT_TRUE(IsDownOrHold(kv::GetSettings(), Addr("2:5020/7")));
  // Pvt is neither Down nor Hold, yet the next line expects the same node to be unreachable; the
  // two tests are not interchangeable.
  EXPECT_FALSE(IsDownOrHold(kv::GetSettings(), Addr("2:5020/8")));
  EXPECT_TRUE(IsUnreachable(kv::GetSettings(), Addr("2:5020/8")));
  EXPECT_TRUE(IsUnreachable(kv::GetSettings(), Addr("2:5020/1")));
  EXPECT_FALSE(IsUnreachable(kv::GetSettings(), Addr("2:5020/5")));
  EXPECT_EQ(FormatAddress(ChooseAka(kv::GetSettings(), Addr("2:5020/1.5"))),
            "2:5020/1");  // tie: main first
  EXPECT_EQ(FormatAddress(ChooseAka(kv::GetSettings(), Addr("1:100/5"))), "1:100/1");
  EXPECT_EQ(FormatAddress(AkaForZone(kv::GetSettings(), Addr("1:200/5"))), "1:100/1");
  // No own address lies in zone 3, so the first one in the settings is the fallback.
  EXPECT_EQ(FormatAddress(AkaForZone(kv::GetSettings(), Addr("3:200/5"))), "2:5020/1");
}

TEST_F(RouteRulesTest, FindLinkChoosesPacketOrigin) {
  Settings& s = MutableSettings();
  LinkEntry fixed;
  fixed.mask = Mask("2:5030/*");
  fixed.auto_origin = false;
  fixed.origin = Addr("2:5020/1.1");
  LinkEntry zone_aka;
  zone_aka.mask = Mask("1:*");
  zone_aka.auto_origin = false;
  // The default entry comes last to catch what the two masks before it leave over, such as
  // 2:5040/1.
  s.links = {fixed, zone_aka, LinkEntry{}};
  // Pointers are compared, so FindLink has to return the entry inside the settings and not a copy;
  // replacing the links would leave such a pointer dangling.
  EXPECT_EQ(FindLink(kv::GetSettings(), Addr("2:5030/1")).link, &s.links[0]);
  EXPECT_EQ(FormatAddress(FindLink(kv::GetSettings(), Addr("2:5030/1")).packet_origin),
            "2:5020/1.1");
  // This entry turns the automatic origin off without naming one, and the own address of the
  // destination's zone steps in.
  EXPECT_EQ(FormatAddress(FindLink(kv::GetSettings(), Addr("1:300/1")).packet_origin), "1:100/1");
  EXPECT_EQ(FindLink(kv::GetSettings(), Addr("2:5040/1")).link, &s.links[2]);
  EXPECT_EQ(FormatAddress(FindLink(kv::GetSettings(), Addr("2:5020/1.9")).packet_origin),
            "2:5020/1");
}

}  // namespace
}  // namespace kv
