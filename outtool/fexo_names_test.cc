// Outbound names of an address, and addresses read back from names.
#include "outtool/fexo_names.h"

#include <gtest/gtest.h>

#include "common/platform/platform.h"
#include "outtool/fexo_address.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_test_dir.h"

namespace kv {
namespace {

// Runs fexo's outbound names in both directions: from an address to a base path, with directories
// made on the way, and from a path back to an address. SettingsFor sets the main address to zone 2
// and makes "out" the outbound root, so zone 2 maps to the root itself and other zones to siblings
// with a three-digit hexadecimal extension. The flavour test needs no directory, since the
// functions it calls just build text.
FexoSettings SettingsFor(const FexoTestDir& dir) {
  FexoSettings s;
  s.main_address = {2, 5020, 1, 0};
  s.outbound = dir.Mkdir("out");
  return s;
}

TEST(FexoNames, BasePathsMakeZoneAndPointDirectories) {
  FexoTestDir dir;
  FexoSettings s = SettingsFor(dir);
  struct Case {
    FidoAddress address;
    const char* base;
  } cases[] = {
      {{2, 5020, 1041, 0}, "out/139c0411"},
      {{1, 123, 45, 0}, "out.001/007b002d"},
      {{419, 1, 2, 0}, "out.1a3/00010002"},
      {{2, 5020, 1041, 7}, "out/139c0411.pnt/00000007"},
      {{3, 65535, 65535, 65535}, "out.003/ffffffff.pnt/0000ffff"},
  };
  // Net and node take four hexadecimal digits each, so 5020/1041 gives 139c0411, and zone 419
  // gives "out.1a3". Point 7 of that node becomes 00000007 inside 139c0411.pnt.
  for (const Case& c : cases) {
    std::string base;
    FexoStatus status = FexoBasePath(s, c.address, true, &base);
    ASSERT_FALSE(status.stop) << status.message;
    EXPECT_EQ(base, dir / c.base);
    EXPECT_TRUE(dir.Exists(DirectoryPart(c.base))) << c.base;
  }
}

// Zone 4098 would share zone 2's digits ("out.002"): it has no directory.
TEST(FexoNames, ZonesAbove4095AreRefused) {
  FexoTestDir dir;
  FexoSettings s = SettingsFor(dir);
  std::string base;
  FexoStatus status = FexoBasePath(s, {4098, 1, 2, 0}, true, &base);
  EXPECT_TRUE(status.stop);
  EXPECT_EQ(status.code, 5);
  EXPECT_EQ(status.message, "Zone 4098 has no outbound directory (zones above 4095 can't be named)");
  // The zone is refused before a directory is made, so nothing may be left on disk.
  EXPECT_FALSE(dir.Exists("out.002"));
  // 4095 is fff, the highest number three digits can hold, and so the last zone accepted.
  ASSERT_FALSE(FexoBasePath(s, {4095, 1, 2, 0}, true, &base).stop);
  EXPECT_EQ(base, dir / "out.fff/00010002");
}

TEST(FexoNames, UpperCaseDirectoriesOfOlderToolsAreUsed) {
  FexoTestDir dir;
  FexoSettings s = SettingsFor(dir);
  // The base must carry the spelling found on disk; a second "out.003" beside this one would split
  // the zone's files.
  dir.Mkdir("OUT.003/139C0411.PNT");
  std::string base;
  ASSERT_FALSE(FexoBasePath(s, {3, 5020, 1041, 2}, true, &base).stop);
  EXPECT_EQ(base, dir / "OUT.003/139C0411.PNT/00000002");
}

TEST(FexoNames, UncreatableDirectoryStops) {
  FexoTestDir dir;
  FexoSettings s = SettingsFor(dir);
  dir.Write("out.005", "a file where the zone directory belongs");
  std::string base;
  FexoStatus status = FexoBasePath(s, {5, 1, 1, 0}, true, &base);
  EXPECT_TRUE(status.stop);
  EXPECT_EQ(status.code, 10);
  EXPECT_EQ(status.message, "Can't create dir " + dir / "out.005");
}

TEST(FexoNames, FlavourFiles) {
  EXPECT_EQ(FlowFileName("p", "f"), "p.flo");
  EXPECT_EQ(FlowFileName("p", "C"), "p.clo");
  EXPECT_EQ(PacketFileName("p", "f", false), "p.out");
  EXPECT_EQ(PacketFileName("p", "f", true), "p.dut");
  EXPECT_EQ(PacketFileName("p", "h", false), "p.hut");
  // An unknown letter goes into the packet extension as it stands, while FlavourWord answers "?"
  // for it.
  EXPECT_EQ(PacketFileName("p", "q", false), "p.qut");
  const char* words[][3] = {{"f", "1", "direct"}, {"f", "", "normal"}, {"h", "", "hold"},
                            {"c", "", "crash"},   {"i", "", "imm"},    {"q", "", "?"}};
  // The middle column is the direct flag, true for a non-empty text; it changes the word for "f"
  // alone.
  for (auto& w : words) EXPECT_EQ(FlavourWord(w[0], *w[1] != 0), w[2]);
}

TEST(FexoNames, NameToAddress) {
  FexoTestDir dir;
  FexoSettings s = SettingsFor(dir);
  // The drive path lies outside the configured root yet gives zone 2, because its extension is
  // read. "out" has no extension and counts as zone 2 because it equals the root; "elsewhere" has
  // neither and is refused.
  struct Case {
    std::string path;
    const char* want;  // nullptr: no address
  } cases[] = {
      {dir / "out/139c0411.out", "2:5020/1041.0"},
      {dir / "OUT/139C0411.FLO", "2:5020/1041.0"},
      {"d:\\bbs\\echo\\out.002\\139c0411.out", "2:5020/1041.0"},
      {dir / "out.1a3/00010002.req", "419:1/2.0"},
      {dir / "out/139c0411.pnt/00000007.bac", "2:5020/1041.7"},
      {dir / "out.003/139c0411.pnt/00000007.bac", "3:5020/1041.7"},
      {dir / "out/139c041.out", nullptr},         // seven characters
      {dir / "out/readme12.txt", nullptr},        // not hexadecimal
      {dir / "elsewhere/139c0411.out", nullptr},  // no zone
      {dir / "out.000/139c0411.out", nullptr},    // zone 0
  };
  for (const Case& c : cases) {
    FidoAddress a;
    bool ok = FexoNameToAddress(s, platform::SlashPath(c.path), &a);
    EXPECT_EQ(ok, c.want != nullptr) << c.path;
    if (ok && c.want) {
      EXPECT_EQ(FexoAddressText(a), c.want) << c.path;
    }
  }
}

}  // namespace
}  // namespace kv
