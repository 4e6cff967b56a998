// Tests of the boss record list: appending, and in-place replacement by
// network, region and zone override lists.
#include "nodelist/boss_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// Checks what a BossList holds after whole files have been fed to it between BeginFile and
// EndFile. The tests start from the same small zone 2, loaded by AddNodelist with file number 0,
// and then run one override list over it. Dump turns the result into a single string, so one
// comparison covers both the order of the records and, by the number after "@", the file each of
// them came from.
BossRecord Rec(uint16_t zone, uint16_t region, uint16_t net, uint16_t hub, uint8_t file) {
  BossRecord r;
  r.zone = zone;
  r.region = region;
  r.net = net;
  r.hub = hub;
  r.file = file;
  return r;
}

// "z:r/n.h@f" for each record, joined by blanks.
std::string Dump(const BossList& list) {
  std::string out;
  for (const BossRecord& r : list.records()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.zone) + ":" + std::to_string(r.region) + "/" + std::to_string(r.net) +
           "." + std::to_string(r.hub) + "@" + std::to_string(r.file);
  }
  return out;
}

// Zone 2 with region 50 (nets 600 with hub 100, 601) and region 51 (net 700).
void AddNodelist(BossList* list) {
  list->BeginFile(kKindNodelist);
  // A zone line arrives with the kind of its file, as AddBossLine passes it, hence 0 in a
  // nodelist.
  list->Insert(Rec(2, 0, 0, 0, 0), kKindNodelist);
  list->Insert(Rec(2, 50, 0, 0, 0), kKindRegion);
  list->Insert(Rec(2, 0, 600, 0, 0), kKindHost);
  list->Insert(Rec(2, 0, 600, 100, 0), kKindHub);
  list->Insert(Rec(2, 0, 601, 0, 0), kKindHost);
  list->Insert(Rec(2, 51, 0, 0, 0), kKindRegion);
  list->Insert(Rec(2, 0, 700, 0, 0), kKindHost);
  list->EndFile();
}

TEST(BossList, NetworkListReplacesItsNetsInPlaceAndDropsUnknownNets) {
  BossList list;
  AddNodelist(&list);
  list.BeginFile(kKindHost);
  list.Insert(Rec(2, 0, 600, 0, 1), kKindHost);
  list.Insert(Rec(2, 0, 600, 200, 1), kKindHub);
  list.Insert(Rec(2, 0, 600, 300, 1), kKindHub);
  list.Insert(Rec(2, 0, 999, 0, 1), kKindHost);  // not in the nodelist
  list.Insert(Rec(2, 0, 999, 5, 1), kKindHub);
  // Net 700 differs from the pending 999, which ends the dropping.
  list.Insert(Rec(2, 0, 700, 0, 1), kKindHost);
  list.EndFile();
  EXPECT_EQ(Dump(list),
            "2:0/0.0@0 2:50/0.0@0 2:0/600.0@1 2:0/600.200@1 2:0/600.300@1 2:0/601.0@0 "
            "2:51/0.0@0 2:0/700.0@1");
}

TEST(BossList, RegionListReplacingTheLastRegionKeepsLaterAppendsBehindIt) {
  BossList list;
  AddNodelist(&list);
  list.BeginFile(kKindRegion);
  list.Insert(Rec(2, 51, 0, 0, 1), kKindRegion);
  // Net 700 went with the old region 51, so nothing follows the splice and this net lands at the
  // tail.
  list.Insert(Rec(2, 0, 710, 0, 1), kKindHost);
  list.Insert(Rec(2, 0, 710, 1, 1), kKindHub);
  list.EndFile();
  list.BeginFile(kKindNodelist);
  list.Insert(Rec(3, 0, 0, 0, 2), kKindNodelist);
  list.EndFile();
  EXPECT_EQ(Dump(list),
            "2:0/0.0@0 2:50/0.0@0 2:0/600.0@0 2:0/600.100@0 2:0/601.0@0 "
            "2:51/0.0@1 2:0/710.0@1 2:0/710.1@1 3:0/0.0@2");
}

TEST(BossList, RegionListReplacesARegionUpToTheNextRegion) {
  BossList list;
  AddNodelist(&list);
  list.BeginFile(kKindRegion);
  list.Insert(Rec(2, 50, 0, 0, 1), kKindRegion);
  // Nets 600 and 601 are already gone; this one goes in front of the record of region 51.
  list.Insert(Rec(2, 0, 650, 0, 1), kKindHost);
  list.Insert(Rec(2, 52, 0, 0, 1), kKindRegion);  // unknown: dropped with its net
  list.Insert(Rec(2, 0, 800, 0, 1), kKindHost);
  list.EndFile();
  EXPECT_EQ(Dump(list), "2:0/0.0@0 2:50/0.0@1 2:0/650.0@1 2:51/0.0@0 2:0/700.0@0");
}

TEST(BossList, ZoneListReplacesAWholeZone) {
  BossList list;
  AddNodelist(&list);
  list.BeginFile(kKindNodelist);
  list.Insert(Rec(3, 0, 0, 0, 1), kKindNodelist);
  list.Insert(Rec(3, 0, 30, 0, 1), kKindHost);
  list.EndFile();
  list.BeginFile(kKindZone);
  // The key matches by zone alone: all seven records of zone 2 are erased, and the splice then
  // stands before zone 3.
  list.Insert(Rec(2, 0, 0, 0, 2), kKindZone);
  list.Insert(Rec(2, 0, 5, 0, 2), kKindHost);
  list.EndFile();
  EXPECT_EQ(Dump(list), "2:0/0.0@2 2:0/5.0@2 3:0/0.0@1 3:0/30.0@1");
}

}  // namespace
}  // namespace kv
