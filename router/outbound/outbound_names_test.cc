// Outbound names for zones, points and flavours, the directories made on
// first use, and reading names back into addresses.
#include "router/outbound/outbound_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/platform/platform.h"
#include "common/testing/scratch_dir.h"
#include "router/config/flavour.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Checks outbound naming in both directions: addresses turned into a directory, base name and
// extension, and such paths read back into addresses. The first tests compare plain strings and
// touch no disk. The OutboundDirectoryTest cases run OutboundName on a scratch tree and look at
// which directories exist afterwards, since the result code alone does not show what was made. The
// last test joins the two halves by giving built paths to NameToAddress. With the address below as
// main address, zone 2 lives in the root itself.
const FidoAddress kMainZone2{2, 5020, 1, 0};

TEST(OutboundNamesTest, PathsForZonesPointsAndFlavours) {
  struct Case {
    FidoAddress main;
    FidoAddress address;
    Flavour flavour;
    OutboundKind kind;
    std::string root;
    std::string path;
  };
  // Net and node take four hexadecimal digits each: 123 is 007b and 45 is 002d, so 1:123/45 gives
  // 007b002d. For 2:5020/1041.7 those digits name the point directory, 139c0411.pnt, and the file
  // inside is 0000 and the point. Zone 419 is 1a3.
  const Case cases[] = {
      {kMainZone2,
       {1, 123, 45, 0},
       Flavour::kNormal,
       OutboundKind::kPacket,
       "/f/out/",
       "/f/out.001/007b002d.out"},
      {{1, 1, 1, 0},
       {1, 123, 45, 0},
       Flavour::kNormal,
       OutboundKind::kPacket,
       "/f/out/",
       "/f/out/007b002d.out"},
      {kMainZone2,
       {2, 5020, 1041, 7},
       Flavour::kCrash,
       OutboundKind::kPacket,
       "/f/out",
       "/f/out/139c0411.pnt/00000007.cut"},
      {kMainZone2,
       {419, 1, 2, 0},
       Flavour::kHold,
       OutboundKind::kFlow,
       "/f/out/",
       "/f/out.1a3/00010002.hlo"},
      // Above 0xFFF a zone shares the directory of its last three digits.
      {kMainZone2,
       {4098, 1, 2, 0},
       Flavour::kDirect,
       OutboundKind::kFlow,
       "/f/out/",
       "/f/out.002/00010002.dlo"},
      {kMainZone2,
       {2, 65535, 65534, 0},
       Flavour::kImmediate,
       OutboundKind::kPacket,
       "/f/out/",
       "/f/out/fffffffe.iut"},
      // DOS separators and an extension on the root's last component.
      {kMainZone2,
       {3, 10, 11, 2},
       Flavour::kDirect,
       OutboundKind::kPacket,
       "D:\\FIDO\\OUT.X\\",
       "D:/FIDO/OUT.003/000a000b.pnt/00000002.dut"},
      {kMainZone2,
       {2, 10, 11, 0},
       Flavour::kNormal,
       OutboundKind::kFlow,
       "D:\\FIDO\\OUT.X",
       "D:/FIDO/OUT.X/000a000b.flo"},
  };
  for (const Case& c : cases) {
    // The parts are joined here without OutboundName, so its zone limit does not apply. That is
    // why zone 4098 gets a path in this table, while OutboundName with `create` answers 155 for
    // it.
    const std::string path = NodeDirectory(c.main.zone, c.address, c.root) +
                             NodeBaseName(c.address) + FlavourExtension(c.flavour, c.kind);
    EXPECT_EQ(path, c.path) << FormatAddress(c.address);
  }
}

TEST(OutboundNamesTest, ReplacedExtensionTablesAreWrittenInLowerCase) {
  // Five packet extensions come first, then five flow extensions. The two lookups below take the
  // first entry (hold, packet) and the last (immediate, flow), so a shifted index would show.
  ASSERT_TRUE(
      SetFlavourExtensions({"HXT", "OXT", "DXT", "CXT", "IXT", "HXO", "FXO", "DXO", "CXO", "IXO"}));
  EXPECT_EQ(FlavourExtension(Flavour::kHold, OutboundKind::kPacket), ".hxt");
  EXPECT_EQ(FlavourExtension(Flavour::kImmediate, OutboundKind::kFlow), ".ixo");
  // The table outlives this test, so it is put back for later tests in the same process that
  // expect .cut or .flo.
  ResetFlavourExtensions();
  EXPECT_EQ(FlavourExtension(Flavour::kCrash, OutboundKind::kFlow), ".clo");
}

TEST(OutboundNamesTest, FlavourLettersAndZoneExtensions) {
  struct Letter {
    const char* letter;
    bool direct;
    const char* packet;
    const char* flow;
  } letters[] = {
      {"f", false, ".out", ".flo"}, {"F", true, ".dut", ".dlo"},  {"c", false, ".cut", ".clo"},
      {"H", false, ".hut", ".hlo"}, {"i", false, ".iut", ".ilo"}, {"q", false, ".qut", ".qlo"},
  };
  // With `direct` set, F gives .dut and .dlo in place of .out and .flo. The letter q belongs to no
  // flavour, so it becomes part of the extension itself.
  for (const Letter& l : letters) {
    EXPECT_EQ(FlavourLetterExtension(l.letter, OutboundKind::kPacket, l.direct), l.packet);
    EXPECT_EQ(FlavourLetterExtension(l.letter, OutboundKind::kFlow, l.direct), l.flow);
  }
  struct Zone {
    const char* extension;
    bool is_zone;
    uint16_t zone;
  } zones[] = {
      {".002", true, 2},  {".FfF", true, 4095}, {".02", false, 0}, {".0020", false, 0},
      {"x002", false, 0}, {".0g2", false, 0},   {"", false, 0},
  };
  for (const Zone& z : zones) {
    uint16_t zone = 0;
    EXPECT_EQ(ZoneDirectoryExtension(z.extension, &zone), z.is_zone) << z.extension;
    // The zone is compared only after a match, because a refused extension promises no stored
    // value.
    if (z.is_zone) {
      EXPECT_EQ(zone, z.zone) << z.extension;
    }
  }
}

// Starts each test with a tree that holds only "out", so a zone directory beside it was made by
// that test or by the code it calls. GoogleTest builds a new fixture object per test, so
// directories_ remembers no directory from an earlier one.
class OutboundDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kv_names");
    root_ = scratch_->Root();
    fs::create_directories(root_ / "out");
  }
  void TearDown() override { scratch_.reset(); }
  std::string Out() const { return (root_ / "out").string() + "/"; }

  // Optional, so that the directory is set up in SetUp and released in TearDown instead of living
  // exactly as long as the fixture object.
  std::optional<testing::ScratchDir> scratch_;
  fs::path root_;
  OutboundDirectories directories_;
};

TEST_F(OutboundDirectoryTest, CreatesZoneAndPointDirectoriesInLowerCase) {
  OutboundFile file;
  // `create` is false, yet both directory levels must appear, because a packet name makes its
  // directories regardless of that argument.
  ASSERT_EQ(OutboundName(directories_, kMainZone2, {419, 5020, 1041, 7}, Flavour::kCrash, Out(),
                         OutboundKind::kPacket, false, &file),
            0);
  EXPECT_TRUE(fs::is_directory(root_ / "out.1a3" / "139c0411.pnt"));
  const std::string zone_dir = (root_ / "out.1a3").string();
  EXPECT_EQ(file.Path(), zone_dir + "/139c0411.pnt/00000007.cut");
  EXPECT_EQ(file.Stem(), zone_dir + "/139c0411.pnt/00000007");
  // A flow name without create leaves the tree alone.
  ASSERT_EQ(OutboundName(directories_, kMainZone2, {3, 1, 1, 1}, Flavour::kNormal, Out(),
                         OutboundKind::kFlow, false, &file),
            0);
  EXPECT_FALSE(fs::exists(root_ / "out.003"));
}

TEST_F(OutboundDirectoryTest, FindsAnUpperCaseZoneDirectory) {
  // The directories exist in upper case only. Lookups ignore case, so the call must succeed with
  // these and not make a second, lower-case tree beside them.
  fs::create_directories(root_ / "OUT.1A3" / "139C0411.PNT");
  OutboundFile file;
  ASSERT_EQ(OutboundName(directories_, kMainZone2, {419, 5020, 1041, 7}, Flavour::kNormal, Out(),
                         OutboundKind::kFlow, true, &file),
            0);
  // On a case-sensitive file system this shows that no lower-case twin was made, which would split
  // the node's mail over two directories.
  EXPECT_FALSE(fs::exists(root_ / "out.1a3"));
}

TEST_F(OutboundDirectoryTest, DirectoryThatCannotBeMadeGivesTheKindsCode) {
  // A file where the zone directory should be.
  {
    // Zone 3 maps to out.003, and a plain file of that name blocks the directory, so Make has to
    // fail at the first missing component.
    std::FILE* f = std::fopen((root_ / "out.003").c_str(), "w");
    std::fclose(f);
  }
  OutboundFile file;
  EXPECT_EQ(OutboundName(directories_, kMainZone2, {3, 1, 1, 1}, Flavour::kNormal, Out(),
                         OutboundKind::kPacket, false, &file),
            kOutboundNoPacketDir);
  // A flow name tries to make its directory only with `create`, so it is true here; the packet
  // call above fails the same way without it.
  EXPECT_EQ(OutboundName(directories_, kMainZone2, {3, 1, 1, 1}, Flavour::kNormal, Out(),
                         OutboundKind::kFlow, true, &file),
            kOutboundNoFlowDir);
}

// Three hexadecimal digits name zones up to 4095; zone 4098 would land in
// zone 2's directory, so it gets no directory at all. The main zone lives
// in the root and needs no name.
TEST_F(OutboundDirectoryTest, ZonesAbove4095HaveNoDirectory) {
  struct Case {
    FidoAddress address;
    OutboundKind kind;
    uint16_t code;
  };
  const Case cases[] = {
      {{4095, 1, 2, 0}, OutboundKind::kPacket, kOutboundDone},
      {{4096, 1, 2, 0}, OutboundKind::kPacket, kOutboundZoneUnnamed},
      {{4098, 1, 2, 0}, OutboundKind::kFlow, kOutboundZoneUnnamed},
      {{65535, 1, 2, 3}, OutboundKind::kPacket, kOutboundZoneUnnamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.zone);
    OutboundFile file;
    EXPECT_EQ(OutboundName(directories_, kMainZone2, c.address, Flavour::kNormal, Out(), c.kind,
                           true, &file),
              c.code);
  }
  // Only zone 4095 may leave a directory. The last three digits of 4096 and 4098 are 000 and 002,
  // so those names would exist if a refused zone had been cut down to fit.
  EXPECT_TRUE(fs::is_directory(root_ / "out.fff"));
  EXPECT_FALSE(fs::exists(root_ / "out.000"));
  EXPECT_FALSE(fs::exists(root_ / "out.002"));
  OutboundFile file;
  // Here 4098 is the main zone too, so the file goes straight into the root and the limit does not
  // apply.
  EXPECT_EQ(OutboundName(directories_, {4098, 1, 1, 0}, {4098, 1, 2, 0}, Flavour::kNormal, Out(),
                         OutboundKind::kPacket, true, &file),
            kOutboundDone);
  EXPECT_EQ(file.Path(), Out() + "00010002.out");
  EXPECT_EQ(UnnamedZoneText({4098, 1, 2, 0}),
            "Zone 4098 has no outbound directory (zones above 4095 can't be named), mail for "
            "4098:1/2 left unsent");
}

TEST(NameToAddressTest, ReadsRootsPacketsAndPoints) {
  OutboundLayout layout{"D:\\FIDO\\OUT\\", {"fidonet", "OtherNet"}, 2};
  EXPECT_EQ(OutboundParent(layout), "D:/FIDO/");
  struct Case {
    std::string path;
    bool ok;
    FidoAddress address;
  };
  // Only the last components decide, so roots under /x/ are accepted although OUTBOUND's parent is
  // D:/FIDO/. In a point directory, net and node come from the directory name and the point from
  // the file's last four digits: 0000000A is point 10, and ffff0007 is point 7 with its ffff
  // ignored.
  const Case cases[] = {
      {"D:/FIDO/OUT/139C0411.CUT", true, {2, 5020, 1041, 0}},
      {"d:\\fido\\out.1A3\\139c0411.out", true, {419, 5020, 1041, 0}},
      {"/x/othernet.007/00010002.hut", true, {7, 1, 2, 0}},
      {"/x/FIDONET/00010002.hut", true, {2, 1, 2, 0}},
      {"/x/out/139c0411.PNT/0000000A.cut", true, {2, 5020, 1041, 10}},
      {"/x/out.001/139c0411.pnt/ffff0007.out", true, {1, 5020, 1041, 7}},
      {"/x/out/139c041.cut", false, {}},       // seven digits
      {"/x/out/139c041g.cut", false, {}},      // not hexadecimal
      {"/x/out.01/139c0411.cut", false, {}},   // two-digit zone
      {"/x/out.0g1/139c0411.cut", false, {}},  // zone not hexadecimal
      {"/x/inbound/139c0411.cut", false, {}},  // not a root
      {"/x/out/139c0411.dir/00000007.cut", false, {}},
      {"139c0411.cut", false, {}},
  };
  for (const Case& c : cases) {
    FidoAddress a;
    EXPECT_EQ(NameToAddress(layout, c.path, &a), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(FormatAddress(a), FormatAddress(c.address)) << c.path;
    }
  }
}

TEST(NameToAddressTest, BuiltNamesReadBack) {
  OutboundDirectories directories;  // not used: nothing is created
  // main_zone must match the zone of kMainZone2: a path in the bare root holds no zone number, so
  // reading it back takes the zone from here.
  OutboundLayout layout{"/f/out", {"fidonet"}, 2};
  // The last address has the highest zone a directory can name and the largest net, node and
  // point, so each field is read back at full width.
  const FidoAddress addresses[] = {
      {2, 5020, 1041, 0}, {2, 5020, 1041, 7}, {1, 123, 45, 0}, {4095, 65535, 65535, 65535}};
  for (const FidoAddress& a : addresses) {
    OutboundFile file;
    OutboundName(directories, kMainZone2, a, Flavour::kCrash, "/f/out", OutboundKind::kFlow, false,
                 &file);
    FidoAddress back;
    ASSERT_TRUE(NameToAddress(layout, file.Path(), &back)) << file.Path();
    EXPECT_TRUE(SameAddress(a, back)) << file.Path();
  }
}

}  // namespace
}  // namespace kv
