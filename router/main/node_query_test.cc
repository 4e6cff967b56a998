// Tests of the /# node query output.
#include "router/main/node_query.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "common/timezone.h"
#include "router/config/settings.h"
#include "router/routing/node_lookup.h"
#include "router/runtime/run_options.h"

namespace kv {
namespace {

// Runs NodeQuery against a made-up nodelist and two route rules and compares its console text. The
// fixture puts FakeNode in place of the index lookup, prepares the settings, routes and time zone,
// and resets settings, routes and lookup after each test. Query stores an address in the options
// of the run and returns what was printed. An address that is not in the list gets an empty
// record, whose empty line makes the query print UNLISTED.
NodeRecord FakeNode(const FidoAddress& a) {
  static const std::map<std::tuple<int, int, int>, NodeRecord> list = {
      {{2, 5020, 0}, {"Host,5020,Net_Host,Moscow,Host_Sysop,7-095-1,9600,CM", 50, 0}},
      {{2, 5020, 5}, {",5,Five_Star,Moscow,Ivan_Petrov,7-095-5,9600,V32B,XA", 50, 0}},
      {{2, 5020, 6}, {"Down,6,Six,Moscow,Sysop,-Unpublished-,300,XA", 50, 0}},
      {{2, 5020, 9}, {",9,Nine,Moscow,Sysop,7-095-9,300,CM,XA", 50, 10}},
      {{2, 5020, 12}, {",12,Twelve,Moscow,Sysop,7-095-12,300,XA,U,TAE", 50, 10}},
      {{2, 5020, 13}, {",13,Thirteen,Moscow,Sysop,7-095-13", 50, 10}},
  };
  if (a.point != 0) return NodeRecord{};
  auto it = list.find({a.zone, a.net, a.node});
  return it == list.end() ? NodeRecord{} : it->second;
}

RouteRule Rule(const FidoAddress& target, const FidoAddress& mask, Flavour flavour) {
  RouteRule r;
  r.target = target;
  r.mask = mask;
  r.flavour = flavour;
  return r;
}

class NodeQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
    MutableSettings().addresses = {{2, 5020, 1041, 0}, {2, 5020, 1041, 1}};
    MutableSettings().pretty_print = false;
    MutableSettings().links = {LinkEntry{}};
    // The first mask has point 0, so 2:5020/5 takes the CRASH rule while 2:5020/5.7 passes it and
    // takes the HOLD rule; zone 3 fits neither.
    MutableRoutes().rules = {
        Rule({2, 5020, 100, 0}, {2, 5020, MaskAny, 0}, Flavour::kCrash),
        Rule({2, 5020, 5, 0}, {2, 5020, 5, MaskAny}, Flavour::kHold),
    };
    SetNodeLookup(FakeNode);
    SetTimeZone("UTC0");
  }
  void TearDown() override {
    SetNodeLookup(nullptr);
    ResetSettings(kv::MutableSettings());
    ResetRoutes();
  }
  std::string Query(const std::string& address) {
    kv::Run().options.node_query_address = address;
    ::testing::internal::CaptureStdout();
    NodeQuery(ProcessContext());
    return ::testing::internal::GetCapturedStdout();
  }
};

const std::string kIndent16(16, ' ');  // "2:5020/5" + 8

// The record's numbers 50 and 0 come out as region and hub. The flags hold neither CM nor hours,
// hence the unknown work time.
TEST_F(NodeQueryTest, ListedNodeWithItsFieldsStatusAndRoute) {
  EXPECT_EQ(Query("2:5020/5"), ">>> 2:5020/5 :  Region 2:50, Hub 2:5020/0\n" + kIndent16 +
                                   "Five Star, Moscow\n" + kIndent16 + "Ivan Petrov\n" + kIndent16 +
                                   "7-095-5\n" + kIndent16 + "9600,V32B,XA\n" + kIndent16 +
                                   "Work time is unknown\n"
                                   "\n"
                                   "2:5020/5 routed with CRASH via 2:5020/100\n");
}

TEST_F(NodeQueryTest, StatusLines) {
  // "Down" is stored in mixed case and must print as DOWN. Node 9 lists CM, and the flag TAE of
  // node 12 must come out as slots 0 to 8, the four hours from midnight.
  struct Case {
    const char* address;
    std::string status;
  } cases[] = {
      {"2:5020/6", "Node is DOWN"},
      {"2:5020/9", "Work time is CM"},
      {"2:5020/12", "Work time is 00:00-04:00 " + ZoneNameNow()},
  };
  for (const Case& c : cases) {
    std::string out = Query(c.address);
    std::string indent(std::string(c.address).size() + 8, ' ');
    EXPECT_NE(out.find("\n" + indent + c.status + "\n"), std::string::npos) << out;
    // Without "Node is" the inner find gives npos and the outer one finds nothing, so this bears
    // on the DOWN node only, which must show no work time as well.
    EXPECT_EQ(out.find("Work time", out.find("Node is")), std::string::npos) << out;
  }
  EXPECT_NE(Query("2:5020/9").find("Hub 2:5020/10\n"), std::string::npos);
}

TEST_F(NodeQueryTest, SixFieldsGiveNoFlagsLine) {
  // The phone is the last field here, so the status must follow it directly, indented by 9 + 8
  // blanks.
  std::string out = Query("2:5020/13");
  std::string indent(17, ' ');
  EXPECT_NE(out.find(indent + "7-095-13\n" + indent + "Work time is unknown\n"), std::string::npos)
      << out;
}

TEST_F(NodeQueryTest, UnlistedPointOwnAndUnroutedAddresses) {
  EXPECT_EQ(Query("2:5020/777"),
            ">>> 2:5020/777 :  Region 2:50, Hub 2:5020/0\n" + std::string(18, ' ') +
                "Node is UNLISTED\n\n2:5020/777 routed with CRASH via 2:5020/100\n");
  // A point: the node block is the node's, the route the point's.
  std::string point = Query("2:5020/5.7");
  // rfind from position 0 can match only at the start, so this checks how the output begins.
  EXPECT_EQ(point.rfind(">>> 2:5020/5 :  Region", 0), 0u);
  EXPECT_NE(point.find("\n\n2:5020/5.7 routed with HOLD via 2:5020/5\n"), std::string::npos);
  // Own addresses, the main one by default: no route line.
  for (const char* own : {"", "2:5020/1041", "2:5020/1041.1"}) {
    std::string out = Query(own);
    EXPECT_EQ(out.rfind(">>> 2:5020/1041 :  Region 2:50, Hub 2:5020/0\n", 0), 0u) << own;
    EXPECT_EQ(out.find("routed"), std::string::npos) << own;
  }
  // With no rule for zone 3 the route line is still printed, as HOLD via UNKNOWN.
  EXPECT_NE(Query("3:1/1").find("\n3:1/1 routed with HOLD via UNKNOWN\n"), std::string::npos);
  MutableSettings().pretty_print = true;
  EXPECT_EQ(Query("2:5020/5").rfind("\x10\x10\x10 2:5020/5 :", 0), 0u);
}

TEST(SlotTimeTextTest, LocalTimeOfASlot) {
  EXPECT_EQ(SlotTimeText(17, 0), "08:30");
  // Three hours east of UTC: -10800 / -1800 moves the slot 6 steps on.
  EXPECT_EQ(SlotTimeText(0, -10800), "03:00");
  EXPECT_EQ(SlotTimeText(47, 0), "23:30");
  EXPECT_EQ(SlotTimeText(1, 3600), "23:30");  // an hour west of UTC
  EXPECT_EQ(UnderscoresToBlanks("A_B__C"), "A B  C");
}

}  // namespace
}  // namespace kv
