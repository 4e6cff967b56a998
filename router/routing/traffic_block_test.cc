// Tests of the traffic log block layout.
#include "router/routing/traffic_block.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// One set of sample facts feeds both layout tests: the first compares a whole plain block, the
// second changes a few fields to reach the optional lines, the direct route and the overlong name.
// The sample's next hop differs from its destination, so " via " appears unless a test makes them
// equal.
TrafficFacts SampleFacts() {
  TrafficFacts f;
  f.now = {2024, 3, 5, 14, 7, 9};
  f.weekday = 2;
  f.from_name = "Ivan Petrov";
  f.origin = {2, 5020, 1041, 5};
  f.written = {2024, 3, 4, 23, 59, 58};
  f.to_name = "Sysop";
  f.destination = {2, 5030, 1, 0};
  f.next_hop = {2, 5020, 100, 0};
  f.received = {2024, 3, 5, 1, 2, 4};
  f.subject = "Hello";
  f.via = {2, 5020, 1041, 0};
  f.number = 1234;
  return f;
}

TEST(TrafficBlockTest, PlainBlock) {
  std::vector<std::string> lines = BuildTrafficBlock(SampleFacts(), false);
  std::vector<std::string> expected = {
      std::string(20, '-') + " Packed on Tue 05 Mar 2024 14:07:09 " + std::string(20, '-'),
      "From : Ivan Petrov, 2:5020/1041.5                 04 Mar 24  23:59:58",
      "To   : Sysop, 2:5030/1 via 5020/100               05 Mar 24  01:02:04",
      "Subj : Hello",
      "Via  : 2:5020/1041",
      std::string(71, '-') + "1234-",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_LE(line.size(), kTrafficLineWidth);
  // The headline fills the width exactly: two runs of 20 around 36 characters of text.
  EXPECT_EQ(lines[0].size(), 76u);
  EXPECT_EQ(lines.back().size(), 76u);
}

TEST(TrafficBlockTest, OptionalLinesDirectRouteAndLongNames) {
  TrafficFacts f = SampleFacts();
  f.next_hop = f.destination;
  f.x_by = "2:5020/1041.5";
  f.x_to = "someone@example";
  f.from_name = std::string(60, 'A');
  std::vector<std::string> lines = BuildTrafficBlock(f, true);
  // Six lines are always present, and X-By and X-To add two. The empty x_fr leaves no gap.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].substr(0, 20), std::string(20, '\xC4'));
  // A name over the date column is not cut; the whole line is cut at 76.
  EXPECT_EQ(lines[1], ("From : " + std::string(60, 'A') + ", 2:5020/1041.5").substr(0, 76));
  // Without " via " the head has 22 characters, and 28 blanks take it to the date column.
  EXPECT_EQ(lines[2].substr(0, 50), "To   : Sysop, 2:5030/1" + std::string(28, ' '));
  EXPECT_EQ(lines[3], "X-By : 2:5020/1041.5");
  EXPECT_EQ(lines[4], "X-To : someone@example");
  EXPECT_EQ(lines[5], "Subj : Hello");
  EXPECT_EQ(lines[7], std::string(71, '\xC4') + "1234\xC4");
}

}  // namespace
}  // namespace kv
