// Sections and keywords of the main configuration file: the state machine,
// each value syntax with its errors, the lists, [LINK] with the catch-all
// entry and [STAT].
#include "router/config/config_keywords.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/platform/platform.h"
#include "router/config/config_reader.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/config/values.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"

namespace kv {
namespace {

// The process's settings and run, as the reader fills them.
ConfigContext Config() { return ConfigContext{MutableSettings(), kv::Run(), MutableRoutes()}; }

// Fixture that drives HandleConfigLine one line at a time, without a file. The settings and the
// run are process-wide, so what a line stores outlives the fixture object and has to be cleared in
// SetUp. section_ carries over between Feed calls, so a test can go on in the section where the
// previous call stopped, also after a refused line.
class ConfigLinesTest : public ::testing::Test {
 protected:
  // Tests with a table of cases call this themselves between cases, not only the framework. It
  // leaves home_directory alone, so a test that depends on that directory sets it itself.
  void SetUp() override {
    ResetSettings(kv::MutableSettings());
    kv::Run().options = RunOptions();
    // A TZ line changes this offset and local ZMH times are converted with it, so a leftover value
    // would shift the slots of a later test.
    kv::Run().utc_offset = 0;
    section_ = Section::kNone;
  }
  // Feeds the lines in order; returns the 1-based index of the first line
  // refused, 0 when all are taken.
  int Feed(const std::vector<std::string>& lines) {
    // Stops at the first refusal: the lines before it have already taken effect and the ones after
    // it are not fed.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!HandleConfigLine(Config(), &section_, lines[i])) return static_cast<int>(i + 1);
    }
    return 0;
  }
  // Like Feed, opening [MAIN] first when no section is open yet.
  int Main(const std::vector<std::string>& lines) {
    // The header is fed in a call of its own, so the returned index counts the caller's lines from
    // 1, and -1 cannot be mistaken for one of them. With a section already open, the lines go to
    // that section, even if it is not [MAIN].
    if (section_ == Section::kNone && Feed({"[MAIN]"}) != 0) return -1;
    return Feed(lines);
  }
  // Has no initial value of its own; SetUp gives it one before the test body runs.
  Section section_;
};

TEST_F(ConfigLinesTest, SectionStateMachine) {
  struct Case {
    std::vector<std::string> lines;
    int refused;  // 1-based line, 0: all accepted
  } cases[] = {
      {{"ADDRESS = 2:5020/100"}, 1},
      {{"[LINK]"}, 1},
      {{"[FEXO]"}, 1},
      {{"[main]", "address = 2:5020/100"}, 0},
      {{"[MAIN]", "ADDRESS 2:5020/100"}, 2},
      {{"[MAIN]", "[MAIN]"}, 2},
      {{"[MAIN]", "[FEXO]", "ANYTHING = at all", "[Link]", "NODE = 2:*", "[STAT]",
        "MAIL = ORIG, *, DEST, 1", "[LINK]", "PASSWORD = x"},
       0},
      {{"[MAIN]", "[LINK]", "SYSOP = Joe"}, 3},
      {{"[MAIN]", "[STAT]", "NODE = 2:*"}, 3},
      {{"[MAIN]", "NODE = 2:*"}, 2},
      {{"[MAIN]", "NOSUCHKEY = 1"}, 2},
  };
  for (const Case& c : cases) {
    // Without this, a case would start in the section the previous one ended in, and its opening
    // [MAIN] would be refused.
    SetUp();
    EXPECT_EQ(Feed(c.lines), c.refused) << c.lines.back();
  }
}

// The header itself adds the null address when no ADDRESS came before it. The second pair of
// headers finds the list filled and adds nothing, so the size stays 1.
TEST_F(ConfigLinesTest, LinkSectionCreatesTheNullAddress) {
  EXPECT_EQ(Feed({"[MAIN]", "[LINK]"}), 0);
  ASSERT_EQ(GetSettings().addresses.size(), 1u);
  EXPECT_TRUE(SameAddress(GetSettings().addresses[0], FidoAddress{}));
  EXPECT_EQ(Feed({"[STAT]", "[LINK]"}), 0);
  EXPECT_EQ(GetSettings().addresses.size(), 1u);
}

// Missing leading parts come from the first address of the list, not the latest. ".7@fidonet"
// follows 2:5030/1.5 and still becomes 2:5020/100.7, and "200" becomes 2:5020/200.
TEST_F(ConfigLinesTest, AddressesTakeMissingPartsFromTheMain) {
  ASSERT_EQ(Main({"ADDRESS = 2:5020/100", "ADDRESS = 200", "ADDRESS = 2:5030/1.5",
                  "ADDRESS = .7@fidonet"}),
            0);
  const auto& a = GetSettings().addresses;
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(FormatAddress(a[0]), "2:5020/100");
  EXPECT_EQ(FormatAddress(a[1]), "2:5020/200");
  EXPECT_EQ(FormatAddress(a[2]), "2:5030/1.5");
  EXPECT_EQ(FormatAddress(a[3]), "2:5020/100.7");
  EXPECT_EQ(Main({"ADDRESS = 2:x/1"}), 1);
}

// The defaults are checked first, so that each line below visibly changes its setting; s refers to
// the live settings and shows the changes without being fetched again.
TEST_F(ConfigLinesTest, Booleans) {
  const Settings& s = GetSettings();
  EXPECT_TRUE(s.kill_in_transit);
  EXPECT_FALSE(s.export_local);
  EXPECT_EQ(Main({"KILLINTRANSIT = off", "EXPORTLOCAL = True", "HOLDHOLD = 0", "DEBUGDUMP = 1",
                  "XENIAMODE = yes"}),
            0);
  EXPECT_FALSE(s.kill_in_transit);
  EXPECT_TRUE(s.export_local);
  EXPECT_FALSE(s.hold_hold);
  EXPECT_TRUE(s.debug_dump);
  // An empty value, a lone letter and a number other than 0 or 1 are refused, not read as false.
  for (const char* bad : {"KILLINTRANSIT = ", "KILLINTRANSIT = Y", "KILLINTRANSIT = 2"}) {
    SetUp();
    EXPECT_EQ(Main({bad}), 1) << bad;
  }
}

// Values are paired around their limits: 365 passes and 366 fails for MAXINDEXAGE, 6 and 7 do the
// same for LOGLEVEL. A ZMH time must fall on a half hour, since it is stored as a half-hour slot,
// so 9:15 has no slot to go to.
TEST_F(ConfigLinesTest, NumbersAndRanges) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"TASKNUMBER = 0", true},
      {"TASKNUMBER = 4095", true},
      {"TASKNUMBER = 5000", false},
      {"TASKNUMBER = -1", false},
      {"TASKNUMBER = 1x", false},
      {"CHECKLOOPSCOUNT = 1", true},
      {"CHECKLOOPSCOUNT = 0", false},
      {"MAXINDEXAGE = 365", true},
      {"MAXINDEXAGE = 366", false},
      {"LOGLEVEL = 6", true},
      {"LOGLEVEL = 7", false},
      {"LOGLEVEL = \"!*\"", true},
      {"LOGLEVEL = \"!x\"", false},
      {"ZMH = 2,*9:00", true},
      {"ZMH = 2,9:15", false},
      {"ZMH = 2", false},
      {"ZMH = x,*9:00", false},
      {"DOMAIN = othernet", true},
      {"DOMAIN = other.net", false},
      {"DOMAIN = a b", false},
      {"DOMAINKLUDGE = 7,othernet", true},
      {"DOMAINKLUDGE = 7 othernet", false},
      {"DOMAINKLUDGE = 7,a@b", false},
  };
  for (const Case& c : cases) {
    // Zones may not repeat in ZMH or DOMAINKLUDGE. If the settings were kept between cases, a bad
    // line for zone 2 or 7 could be refused as a repeat and its syntax would go untested.
    SetUp();
    EXPECT_EQ(Main({c.line}) == 0, c.ok) << c.line;
  }
}

// The value in the file is checked even when the command line has already set the number, so 5000
// is refused although 7 would be used. A valid 3 is accepted and, after CompleteSettings, both the
// settings and the run hold 7.
TEST_F(ConfigLinesTest, TaskNumberFromCommandLineWinsButBadValueStillFails) {
  kv::Run().options.task_number = 7;
  EXPECT_EQ(Main({"TASKNUMBER = 5000"}), 1);
  SetUp();
  // SetUp has replaced the run options, so the command line number must be set again.
  kv::Run().options.task_number = 7;
  ASSERT_EQ(Main({"TASKNUMBER = 3"}), 0);
  CompleteSettings(Config());
  EXPECT_EQ(GetSettings().task_number, 7);
  EXPECT_EQ(kv::Run().task_number, 7);
  EXPECT_TRUE(GetSettings().use_busy_flags);
}

// The TZ keyword sets the process's zone; the tests put it back.
class SavedZone {
 public:
  // GetEnv writes into value_ while had_ is being initialised. That works because members are
  // built in the order of their declaration, so value_ already exists.
  SavedZone() : had_(platform::GetEnv("TZ", &value_)) {}
  // Runs on every way out of the test body, including the early return of a failed ASSERT.
  ~SavedZone() { platform::UseZone(had_ ? value_ : ""); }

 private:
  // Must stay declared before had_: the other way round, value_ would be constructed after GetEnv
  // had filled it, and the saved zone would be lost.
  std::string value_;
  bool had_;
};

// In TZ syntax a minus sign means east of UTC, so XYZ-3 is three hours ahead and the offset, added
// to local time to get UTC, is -10800 seconds. 9:00 then gives 6:00, slot 6 * 2 = 12. The starred
// time is already UTC and keeps slot 9 * 2 = 18. CompleteSettings is not called, so the conversion
// happens as the lines are read.
TEST_F(ConfigLinesTest, TimeZoneShiftsLocalTimesThatFollow) {
  SavedZone saved;
  ASSERT_EQ(Main({"TZ = XYZ-3", "ZMH = 2,9:00", "ZMH = 1,*9:00"}), 0);
  EXPECT_EQ(kv::Run().utc_offset, -3 * 3600);
  EXPECT_EQ(GetSettings().zmh[0].slot, 12);  // 9:00 local is 6:00 UTC
  EXPECT_EQ(GetSettings().zmh[1].slot, 18);
  EXPECT_EQ(Main({"TZ = XYZ"}), 1);  // a name without an offset
  EXPECT_EQ(Main({"TZ = UTC0"}), 0);
  EXPECT_EQ(kv::Run().utc_offset, 0);
}

// Zone names the system knows are taken as TZ values too.
TEST_F(ConfigLinesTest, TimeZoneNamesOfTheSystem) {
  SavedZone saved;
  EXPECT_EQ(Main({"TZ = Asia/Kolkata", "ZMH = 2,9:00"}), 0);
  // Five and a half hours ahead of UTC: 5.5 * 3600 = 19800, negative because it leads from local
  // time to UTC.
  EXPECT_EQ(kv::Run().utc_offset, -19800);
  EXPECT_EQ(GetSettings().zmh[0].slot, 7);  // 9:00 local is 3:30 UTC
  EXPECT_EQ(Main({"TZ = :Europe/Moscow"}), 0);
  EXPECT_EQ(kv::Run().utc_offset, -3 * 3600);
  EXPECT_EQ(Main({"TZ = UTC"}), 0);
  EXPECT_EQ(kv::Run().utc_offset, 0);
  EXPECT_EQ(Main({"TZ = Nowhere/Land"}), 1);
}

// A second line for a zone is refused even with another time or name, and the refused ZMH leaves
// the list at two entries. The slots count half hours: 9:00 is 18 and 9:30 is 19. A space after
// the comma does no harm.
TEST_F(ConfigLinesTest, ZonesMayNotRepeat) {
  ASSERT_EQ(Main({"ZMH = 2,*9:00", "ZMH = 1, *9:30", "DOMAINKLUDGE = 7,othernet"}), 0);
  EXPECT_EQ(Main({"ZMH = 2,*10:00"}), 1);
  EXPECT_EQ(Main({"DOMAINKLUDGE = 7,again"}), 1);
  const auto& z = GetSettings().zmh;
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].zone, 2);
  EXPECT_EQ(z[0].slot, 18);
  EXPECT_EQ(z[1].slot, 19);
}

// Domain names from DOMAINKLUDGE are cut to eight characters, so "longdomainx" is stored as
// "longdoma". A zone without an entry, here 2, gets the DOMAIN name. The lookup of known names
// ignores case, while the stored spelling is kept.
TEST_F(ConfigLinesTest, Domains) {
  ASSERT_EQ(Main({"DOMAIN = FidoNet", "DOMAINKLUDGE = 7,OtherNet", "DOMAINKLUDGE = 8,longdomainx"}),
            0);
  EXPECT_EQ(DomainForZone(kv::GetSettings(), 7), "OtherNet");
  EXPECT_EQ(DomainForZone(kv::GetSettings(), 8), "longdoma");
  EXPECT_EQ(DomainForZone(kv::GetSettings(), 2), "FidoNet");
  EXPECT_TRUE(IsKnownDomain(kv::GetSettings(), "fidonet"));
  EXPECT_TRUE(IsKnownDomain(kv::GetSettings(), "OTHERNET"));
  EXPECT_FALSE(IsKnownDomain(kv::GetSettings(), "nonet"));
}

// Directory values lose their quotes, get forward slashes and end in exactly one slash, so a file
// name can be appended directly. An empty NODELIST stays empty instead of turning into "/".
// Repeated INBOUND lines add to the list.
TEST_F(ConfigLinesTest, DirectoriesPathsAndFiles) {
  const Settings& s = GetSettings();
  std::string dir = ::testing::TempDir();
  ASSERT_EQ(Main({"OUTBOUND = \"C:\\BT\\OUT\"", "INBOUND = /in", "INBOUND = /in2/",
                  "NODELIST =", "LOGFILE = /tmp/kv.log", "ROUTE = route.cfg"}),
            0);
  EXPECT_EQ(s.outbound, "C:/BT/OUT/");
  ASSERT_EQ(s.inbounds.size(), 2u);
  EXPECT_EQ(s.inbounds[0], "/in/");
  EXPECT_EQ(s.inbounds[1], "/in2/");
  EXPECT_EQ(s.nodelist, "");
  EXPECT_EQ(s.log_file, "/tmp/kv.log");
  EXPECT_EQ(s.route_file, "route.cfg");
  // The log file name is mandatory once the keyword is given, unlike the NODELIST value above; a
  // pair of quotes with nothing inside counts as empty too.
  EXPECT_EQ(Main({"LOGFILE ="}), 1);
  EXPECT_EQ(Main({"LOGFILE = \"\""}), 1);
  EXPECT_EQ(Main({"TRAFFICLOG = " + dir}), 1);  // an existing directory
}

TEST_F(ConfigLinesTest, NetmailAreas) {
  // Set before the lines are fed, because a statistics file named without a directory gets the
  // home directory in front: net.sta becomes /home/kor/net.sta.
  kv::Run().home_directory = "/home/kor/";
  ASSERT_EQ(Main({"NETMAIL = fido, /fido/netmail", "NETMAIL = JAM,/jam/net,net.sta"}), 0);
  const auto& n = GetSettings().netmail_areas;
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].kind, AreaKind::kFido);
  EXPECT_EQ(n[0].path, "/fido/netmail");
  EXPECT_EQ(n[0].stat_file, "");
  EXPECT_EQ(n[1].kind, AreaKind::kJam);
  EXPECT_EQ(n[1].stat_file, "/home/kor/net.sta");
  // The third field may be left out, but a comma that announces it with nothing behind it is an
  // error, as is an empty path.
  for (const char* bad :
       {"NETMAIL = FIDO", "NETMAIL = SQUISH,/x", "NETMAIL = FIDO,", "NETMAIL = FIDO,/x,"}) {
    EXPECT_EQ(Main({bad}), 1) << bad;
  }
}

TEST_F(ConfigLinesTest, MaskLists) {
  ASSERT_EQ(Main({"ADDRESS = 2:5020/100", "CANROUTETO = 2:5020/*", "CANROUTETO = 1:*, 2:5030/*",
                  "CHECKLISTED = ! 2:5020/7.3", "CHECKLISTED = 2:*", "BOUNCELOOPSDIRECT = 50"}),
            0);
  const Settings& s = GetSettings();
  ASSERT_EQ(s.can_route_to.size(), 2u);
  EXPECT_EQ(s.can_route_to[0].via.net, 5020);
  EXPECT_EQ(s.can_route_to[0].via.node, MaskAny);
  EXPECT_EQ(s.can_route_to[0].originator.zone, MaskAny);
  EXPECT_EQ(s.can_route_to[1].originator.net, 5030);
  ASSERT_EQ(s.checklisted.size(), 2u);
  // The leading "!" is stored as check = false. The entry stays in its place in the list, ahead of
  // the wider 2:* that follows.
  EXPECT_FALSE(s.checklisted[0].check);
  EXPECT_EQ(s.checklisted[0].mask.node, 7);
  // The point written in the line, .3, is replaced by the wildcard, so the entry covers the node
  // with its points.
  EXPECT_EQ(s.checklisted[0].mask.point, MaskAny);
  EXPECT_TRUE(s.checklisted[1].check);
  ASSERT_EQ(s.bounce_loops_direct.size(), 1u);
  // The bare 50 takes 2:5020 from the main address, so ADDRESS has to come before this keyword.
  EXPECT_EQ(FormatAddress3D(s.bounce_loops_direct[0]), "2:5020/50");
  EXPECT_EQ(s.bounce_loops_direct[0].point, MaskAny);
  EXPECT_EQ(Main({"CHECKLISTED = 2:x/1"}), 1);
  EXPECT_EQ(Main({"CANROUTETO = 2:*, 1:#/1"}), 1);  // "#" net is the target dialect only
}

// The ten extensions are five for packets and five for flow files, each group in the order Hold,
// Normal, Direct, Crash, Immediate. Each has one to three characters, separated by blanks or
// commas, and is stored in upper case.
TEST_F(ConfigLinesTest, FlavourExtensions) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO ILO", true},
      {"HUT OUT HUT CUT IUT HLO FLO DLO CLO ILO", false},  // Direct equals Hold
      {"HUT OUT DUT CUT CUT HLO FLO DLO CLO ILO", true},   // Immediate may equal Crash
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO OUT", false},  // a packet is a flow file
      {"HUT OUT DUT CUT IUT HLO FLO DLO CLO", false},
      {"HUTX OUT DUT CUT IUT HLO FLO DLO CLO ILO", false},
      {"hut,out,dut,cut,iut,hlo,flo,dlo,clo,ilo", true},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Main({std::string("FLAVOREXTENSIONS = ") + c.value}) == 0, c.ok) << c.value;
  }
  SetUp();
  ASSERT_EQ(Main({"FLAVOREXTENSIONS = h o d c i hf of df cf if"}), 0);
  EXPECT_EQ(PacketExtension(Flavour::kHold), "H");
  EXPECT_EQ(PacketExtension(Flavour::kNormal), "O");
  EXPECT_EQ(PacketExtension(Flavour::kImmediate), "I");
  EXPECT_EQ(FlowExtension(Flavour::kDirect), "DF");
  // PacketExtension takes no settings argument and reads the process-wide ones, so the reset alone
  // brings the default extensions back.
  SetUp();
  EXPECT_EQ(PacketExtension(Flavour::kNormal), "OUT");
  // With IMMFLAVOR off, Immediate has no extensions of its own and shares those of Crash, for
  // packets and flow files alike.
  ASSERT_EQ(Main({"IMMFLAVOR = No"}), 0);
  EXPECT_EQ(PacketExtension(Flavour::kImmediate), "CUT");
  EXPECT_EQ(FlowExtension(Flavour::kImmediate), "CLO");
}

// Each NODE line starts an entry, and a later [LINK] section goes on with the same list. Passwords
// are cut to eight characters, so "secret123" becomes "secret12". PKTFROM = 101 is completed from
// the main address to 2:5020/101, which must be an own address.
TEST_F(ConfigLinesTest, LinkEntriesAndCatchAll) {
  ASSERT_EQ(Feed({"[MAIN]", "ADDRESS = 2:5020/100", "ADDRESS = 2:5020/101", "AUTOMATCH = No",
                  "[LINK]", "NODE = 2:5030/*", "PASSWORD = secret123", "TYPE = 2.2",
                  "PKTFROM = 101", "FILEBOX = /box", "BUSYBOX = yes", "[STAT]", "[LINK]",
                  "NODE = 2:5040/1", "type = 2.0"}),
            0);
  // Appends the catch-all entry behind the two from the file, which makes three. It has to be
  // last, so that the specific masks before it are met first.
  CompleteSettings(Config());
  const auto& l = GetSettings().links;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].mask.net, 5030);
  EXPECT_EQ(l[0].password, "secret12");
  EXPECT_EQ(l[0].type, PacketType::k22);
  EXPECT_FALSE(l[0].auto_origin);
  EXPECT_EQ(FormatAddress(l[0].origin), "2:5020/101");
  EXPECT_EQ(l[0].file_box, "/box/");
  EXPECT_TRUE(l[0].busy_box);
  EXPECT_EQ(l[1].type, PacketType::k20);
  EXPECT_FALSE(l[1].auto_origin);  // AUTOMATCH at the time of NODE
  // Without PKTFROM the origin stays a wildcard.
  EXPECT_EQ(l[1].origin.zone, MaskAny);
  EXPECT_EQ(l[1].password, "");
  const LinkEntry& all = l[2];
  EXPECT_EQ(all.mask.zone, MaskAny);
  EXPECT_EQ(all.mask.point, MaskAny);
  EXPECT_EQ(all.type, PacketType::k2Plus);
  EXPECT_FALSE(all.auto_origin);
}

TEST_F(ConfigLinesTest, LinkErrors) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"PKTFROM = 2:5020/101", false},  // not an own address
      {"PKTFROM = 2:5020/100.0", true}, {"TYPE = 3", false},
      {"BUSYBOX = maybe", false},       {"NODE = x", false},
      {"SYSOP = Joe", false},
  };
  for (const Case& c : cases) {
    SetUp();
    // NODE = * comes first so that a refusal is due to the line under test and not to a missing
    // entry. The accepted PKTFROM case shows that the lines before it are valid.
    EXPECT_EQ(Feed({"[MAIN]", "ADDRESS = 2:5020/100", "[LINK]", "NODE = *", c.line}) == 0, c.ok)
        << c.line;
  }
  SetUp();
  EXPECT_EQ(Feed({"[MAIN]", "[LINK]", "PASSWORD = x"}), 3);  // before any NODE
}

// The fields are, in order, what the mask is matched against, the mask, what is counted, and the
// counter number, which may be negative. Exactly four are required, and 70000 is out of range for
// the counter.
TEST_F(ConfigLinesTest, StatEntries) {
  ASSERT_EQ(Feed({"[MAIN]", "ADDRESS = 2:5020/100", "[STAT]", "MAIL = orig, 2:5030/*, pack, 3",
                  "FILE = DEST,*,ORIG,-1"}),
            0);
  const auto& st = GetSettings().stats;
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].kind, StatKind::kMail);
  EXPECT_EQ(st[0].match_by, StatSelector::kOrig);
  EXPECT_EQ(st[0].mask.net, 5030);
  EXPECT_EQ(st[0].count_by, StatSelector::kPack);
  EXPECT_EQ(st[0].counter, 3);
  EXPECT_EQ(st[1].kind, StatKind::kFile);
  EXPECT_EQ(st[1].counter, -1);
  for (const char* bad :
       {"MAIL = ORIG, *, DEST", "MAIL = ORIG, *, DEST, 1, 2", "MAIL = FROM, *, DEST, 1",
        "MAIL = ORIG, *, DEST, 70000", "ECHO = ORIG, *, DEST, 1"}) {
    // The section is still [STAT] from the first Feed, so each bad line is number 1 of its own
    // call.
    EXPECT_EQ(Feed({bad}), 1) << bad;
  }
}

// What CompleteSettings fills in when the file leaves something out: the null address, the home
// directory for an empty DYNAMICPATH, and the catch-all link as the sole entry. Task number 0
// turns busy flags off, and the command line option for the old index reaches the settings here.
TEST_F(ConfigLinesTest, CompletedSettings) {
  kv::Run().options.force_old_index = true;
  ASSERT_EQ(Main({"TASKNUMBER = 0", "PRETTYPRINT = No", "DEBUG = Yes", "DYNAMICPATH ="}), 0);
  // Set after the lines were read and before CompleteSettings, which shows that the empty path is
  // replaced at completion and not by the keyword.
  kv::Run().home_directory = "/home/kor/";
  CompleteSettings(Config());
  const Settings& s = GetSettings();
  EXPECT_EQ(FormatAddress(s.addresses.at(0)), "0:0/0");
  EXPECT_EQ(s.dynamic_path, "/home/kor/");
  EXPECT_TRUE(s.old_index);
  EXPECT_TRUE(s.small_memory);
  EXPECT_EQ(s.address_arrow, " --> ");
  EXPECT_FALSE(s.use_busy_flags);
  EXPECT_EQ(s.links.size(), 1u);
}

// Task 0 and pid -1 each mean that there is nothing to show. With both absent the whole text is
// empty, including the leading blank and the brackets.
TEST(TaskText, Forms) {
  EXPECT_EQ(TaskText(1, -1), " [task 1]");
  EXPECT_EQ(TaskText(1, 42), " [task 1, pid 42]");
  EXPECT_EQ(TaskText(0, 42), " [pid 42]");
  EXPECT_EQ(TaskText(0, -1), "");
}

}  // namespace
}  // namespace kv
