// Work times from nodelist flags and zone mail hours, and the ?F flag test.
#include "router/routing/work_time.h"

#include <gtest/gtest.h>

#include "router/config/settings.h"

namespace kv {
namespace {

uint64_t Slots(std::initializer_list<int> list) {
  uint64_t s = 0;
  for (int n : list) s |= uint64_t{1} << n;
  return s;
}

class WorkTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSettings().zmh;
    // ZMH = 2,*2:30 and ZMH = 1,*9:00
    MutableSettings().zmh = {ZmhEntry{2, 5}, ZmhEntry{1, 18}};
  }
  void TearDown() override { MutableSettings().zmh = saved_; }
  std::vector<ZmhEntry> saved_;
};

TEST_F(WorkTimeTest, SlotsFromFlagsAndMailHours) {
  const FidoAddress z2{2, 5020, 1, 0};
  struct Case {
    const char* line;
    uint64_t slots;
    int t_start, t_end;
  } cases[] = {
      {"", Slots({5, 6}), 255, 255},                               // unlisted: zone mail hour
      {",1,Node,City,Sysop,7-1,300,XA", Slots({5, 6}), 255, 255},  // no time flags
      {",1,Node,City,Sysop,7-1,300,XA,#09", Slots({18, 19}), 255, 255},
      {",1,Node,City,Sysop,7-1,300,cm,XA", (uint64_t{1} << 48) - 1, 0, 0},
      {",1,Node,City,Sysop,7-1,300,U,TAB", Slots({0, 1, 5, 6}), 0, 2},
      {",1,Node,City,Sysop,7-1,300,UTWB", Slots({44, 45, 46, 47, 0, 1, 5, 6}), 44, 2},
      {",1,Node,City,Sysop,7-1,300,Uxx,Tab", Slots({1, 2, 5, 6}), 1, 3},
      {",1,Node,City,Sysop,7-1,300,TAB", Slots({5, 6}), 255, 255},  // T before U: not a time flag
      {"Down,1,Node,City,Sysop,7-1,300,CM", 0, 255, 255},
      {"PVT,1,Node,City,Sysop,7-1,300,CM", 0, 255, 255},
  };
  for (const Case& c : cases) {
    const WorkTime wt = NodeWorkTime(kv::GetSettings(), z2, c.line);
    EXPECT_EQ(wt.slots, c.slots) << c.line;
    EXPECT_EQ(wt.t_start, c.t_start) << c.line;
    EXPECT_EQ(wt.t_end, c.t_end) << c.line;
  }
  // A #nn flag takes the ZMH entry of that hour, whatever its zone.
  EXPECT_EQ(NodeWorkTime(kv::GetSettings(), FidoAddress{3, 1, 1, 0}, ",1,N,C,S,1,300,#09").slots,
            Slots({18, 19}));
  // A zone without ZMH and no time flags never works.
  EXPECT_EQ(NodeWorkTime(kv::GetSettings(), FidoAddress{3, 1, 1, 0}, ",1,N,C,S,1,300,XA").slots,
            0u);
}

TEST_F(WorkTimeTest, FlagListIsNormalised) {
  EXPECT_EQ(NodeFlagList(",1,N,C,S,1,300,CM,XA,U,TAB,V32B"), "CM,XA,UTAB,UV32B");
  EXPECT_EQ(NodeFlagList(",1,N,C,S,1,300,cm,uTab,ics"), "CM,UTab,UICS");
  EXPECT_EQ(NodeFlagList(",1,N,C,S,1,300"), "");
}

TEST_F(WorkTimeTest, FlagsMatchPresenceAndAbsence) {
  const std::string flags = "CM,XA,UTAB,UV32B";
  struct Case {
    const char* wanted;
    bool match;
  } cases[] = {
      {"CM", true},           {"cm", true},     {"!CM", false},   {"XX", false},
      {"!XX", true},          {"CM,XA", true},  {"CM XB", false}, {"UV32B", true},
      {"V32B", false},        {"U,V32B", true}, {"UTAB", true},   {"CM,!UV32B", false},
      {"XA,UV32B,TAB", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagsMatch(flags, c.wanted), c.match) << c.wanted;
}

}  // namespace
}  // namespace kv
