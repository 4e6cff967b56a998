// The built fexo on a throw-away node: what each command leaves in the
// outbound and prints, the rescan file, busy flags and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "tests/fexo/fexo_run.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The command line is built by hand here because the banner itself is checked; the output that
// node.Run gives back starts after it.
TEST(FexoRun, BannerAndUsage) {
  FexoNode node;
  std::string command = "cd " + Quote(node.dir.Root()) + " && KORVANE=" + Quote(node.dir.Root()) +
                        " " + Quote(BinDir() + "/fexo") + " help > " + Quote(node.dir / "all");
  ASSERT_EQ(ExitCode(std::system(command.c_str())), 0);
  // Only the part before "Usage" is compared, so the usage text can change freely. Were the word
  // missing, find would give npos, substr the whole output, and the comparison would fail.
  std::string all = node.dir.Read("all");
  EXPECT_EQ(all.substr(0, all.find("Usage")),
            "Fexo (kor) 1.11/beta \xFE Freq/poll/attach utility \xFE\n"
            "This program compiled on march 9, 1996 at 04:03:59\n\n");
  // Arguments that cannot be used bring up the usage text but still exit with 0, so a script can't
  // tell this from success by the code.
  FexoResult r = node.Run({"send", "123", "readme.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output.substr(0, 6), "Usage:");
}

// The steps build on each other: each one adds, spoils or removes a configuration file that the
// next run finds or misses, so their order matters.
TEST(FexoRun, ConfigurationErrors) {
  FexoNode node;
  // The false runs fexo without KORVANE. The node's own korvane.cfg lies one level above the work
  // directory, which is not among the places searched, so the defaults apply and their outbound
  // directory does not exist.
  FexoResult r = node.Run({"poll", "5020/1"}, false);
  EXPECT_EQ(r.code, 10);
  // In these expressions / binds tighter than +, so node.dir / "work" is joined to a path first
  // and then put into the text.
  EXPECT_EQ(r.output,
            "Warning: config file was not found, defaults will be used\n"
            "Looked for korvane.cfg (in any case) in " + node.dir / "work" + ", in " +
                fs::canonical(BinDir()).string() + " and in " + node.dir / "etc/" +
                "; set KORVANE to the directory of KORVANE.CFG\n\n"
                "Default dir d:\\bbs\\echo\\out not found\n");
  // Without KORVANE, the system directory is searched last: a file in the
  // current directory wins over it.
  node.dir.Mkdir("etc");
  // The name is in upper case here and in lower case in the work directory below; both are found.
  fs::copy_file(node.dir / "korvane.cfg", node.dir / "etc/KORVANE.CFG");
  r = node.Run({"poll", "5020/2"}, false);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(node.dir.Exists("out/139c0002.flo"));
  fs::copy_file(node.dir / "korvane.cfg", node.dir / "work/korvane.cfg");
  // The file searched last is now one that would be refused. Exit code 0 below therefore shows
  // that it was not read once the work directory had its own.
  node.dir.Write("etc/KORVANE.CFG", "[FEXO]\r\nNOSUCHKEYWORD\r\n");
  r = node.Run({"poll", "5020/1"}, false);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(node.dir.Exists("out/139c0001.flo"));
  // With KORVANE set, its directory is the only one that counts: work/korvane.cfg is still there
  // and valid, yet the run ends with 5 instead of falling back to it.
  fs::remove(node.dir / "korvane.cfg");
  r = node.Run({"poll", "5020/1"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.output, "Korvane config " + node.dir / "korvane.cfg" + " not found\n");
  // A configuration is back in place, but without a RECOVER line, so REST refuses to work.
  node.Configure("");
  r = node.Run({"rest"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.output, "Recover isn't enabled in config\n");
  r = node.Run({"chan", "-c", "-c", "2:5020/1"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.output, "For change you must use 2 different flavours\n");
}

// --help and --version answer before the configuration is looked for.
TEST(FexoRun, LongHelpAndVersionNeedNoConfiguration) {
  FexoNode node;
  struct Case {
    const char* arg;
    std::string start;
  } cases[] = {
      {"--help",
       "Fexo (kor) 1.11/beta \xFE Freq/poll/attach utility \xFE\n"
       "This program compiled on march 9, 1996 at 04:03:59\n\n"
       "Usage: Fexo send|freq [-flav] file address {file|address}\n"},
      {"--version", "fexo 1.11/beta\n"},
  };
  for (const Case& c : cases) {
    // env -u drops a KORVANE inherited from whoever runs the tests, which could otherwise lead
    // fexo to a configuration and hide a search for one.
    std::string command = "cd " + Quote(node.dir / "work") + " && env -u KORVANE " +
                          Quote(BinDir() + "/fexo") + " " + c.arg + " > " + Quote(node.dir / "all");
    EXPECT_EQ(ExitCode(std::system(command.c_str())), 0) << c.arg;
    std::string all = node.dir.Read("all");
    // Only the beginning is compared, as the help text goes on after its first usage line.
    EXPECT_EQ(all.substr(0, c.start.size()), c.start) << c.arg;
    EXPECT_EQ(all.find("Warning"), std::string::npos) << c.arg;
  }
  // The file still holds the output of the last case, --version. Comparing all of it shows that
  // neither a banner nor anything else surrounds the one line.
  EXPECT_EQ(node.dir.Read("all"), "fexo 1.11/beta\n");
}

// fexo reads KORVANE.CFG as korvane does: " ; comment" is cut, a ";" glued
// to the value stays part of it; a refused line is named with its number.
TEST(FexoRun, ConfigurationCommentsAndLineNumbers) {
  FexoNode node;
  struct Case {
    std::string main;   // [MAIN] lines
    std::string fexo;   // [FEXO] lines
    int code;
    // Compared only when `code` is not 0; the cases that succeed leave it empty.
    std::string output;
    const char* flow;   // created by "poll 7", when not empty
  } cases[] = {
      {"ADDRESS = 2:5020/42 ; my node\r\nOUTBOUND = " + node.dir / "out" + "\t; the outbound\r\n",
       "", 0, "", "out/139c0007.flo"},
      {"ADDRESS = 2:5030/1\r\n", "OUTBOUND = " + node.dir / "out" + " ;\r\nFLAVOUR = CRASH ; x\r\n",
       0, "", "out/13a60007.clo"},
      {"ADDRESS = \"2:5020/42 ;\" x\r\n", "", 5,
       "Incorrect address \"2:5020/42 ;\" X\nIn line 2 of " + node.dir / "korvane.cfg" + "\n", ""},
      {"ADDRESS = 2:5020/42;glued\r\n", "", 5,
       "Incorrect address 2:5020/42;GLUED\nIn line 2 of " + node.dir / "korvane.cfg" + "\n", ""},
      {"ADDRESS = 2:5020/42\r\n", "; a comment line\r\n\r\nCREATELO maybe ; no\r\n", 5,
       "Incorrect use boolean keyword: CREATELO MAYBE\nIn line 6 of " + node.dir / "korvane.cfg" +
           "\n",
       ""},
  };
  for (const Case& c : cases) {
    node.dir.Write("korvane.cfg", "[MAIN]\r\n" + c.main + "[FEXO]\r\n" + c.fexo);
    // The address is a bare node number, so zone and net come from ADDRESS. With 2:5030/1 the file
    // is 13a60007, since 5030 is 13a6 in hex, and FLAVOUR = CRASH turns .flo into .clo.
    FexoResult r = node.Run({"poll", "7"});
    EXPECT_EQ(r.code, c.code) << c.main << c.fexo << "\n" << r.output;
    if (c.code != 0) {
      EXPECT_EQ(r.output, c.output) << c.main << c.fexo;
    }
    if (*c.flow != 0) {
      EXPECT_TRUE(node.dir.Exists(c.flow)) << c.main << c.fexo;
      // Removed so that no later case can pass on a file left by this one.
      fs::remove(node.dir / c.flow);
    }
  }
}

// The rescan file is touched by commands that work on the outbound, whether or not they changed
// anything, and left alone by those that only answer a question.
TEST(FexoRun, RescanFileAfterCommandsThatMayChangeTheOutbound) {
  FexoNode node;
  node.Configure("RESCAN " + node.dir / "rescan.flg\r\n");
  struct Case {
    std::vector<std::string> args;
    bool touched;
  } cases[] = {
      {{"kill", "5020/77"}, true},  // nothing to delete, touched all the same
      {{"poll", "5020/77"}, true},  {{"addr", "139c0411.out"}, false},
      {{"file", "5020/77"}, false}, {{"help"}, false},
  };
  for (const Case& c : cases) {
    // Has to go before each run, or the file from an earlier case would count as touched by this
    // one.
    fs::remove(node.dir / "rescan.flg");
    node.Run(c.args);
    EXPECT_EQ(node.dir.Exists("rescan.flg"), c.touched) << c.args[0];
  }
}

// Files reach send as a wildcard, through a list and as plain names, and all of them end up in one
// flow file per address.
TEST(FexoRun, SendWildcardsKillMarkAndLists) {
  FexoNode node;
  std::string files = node.dir.Mkdir("files");
  node.dir.Write("files/a.zip", "a");
  node.dir.Write("files/B.ZIP", "b");
  node.dir.Write("files/c.txt", "c");
  node.dir.Mkdir("files/d.zip");  // a directory is never sent
  // The list has a relative name, an empty line that is skipped, and a name with its own kill
  // mark. It is read from the work directory, where fexo runs.
  node.dir.Write("work/list", "../files/c.txt\r\n\r\n+" + files + "/a.zip\r\n");
  // A directory in place of a list can't be read even by root, which a file without read
  // permission could be.
  node.dir.Mkdir("work/unreadable");
  // An older tool's upper-case flow file is the one appended to.
  node.dir.Write("out/139C0411.FLO", "/old/line\r\n");
  FexoResult r = node.Run({"send", "+" + files + "/*.zip", "@list", "@unreadable", "@missing",
                           "none*.arj", "5020/1041"});
  // The count of 4 is a.zip and B.ZIP from the wildcard, which ignores case, plus c.txt and a.zip
  // again from the list. The pattern none*.arj matches nothing and is passed over without a
  // message, and the lists that can't be opened leave the exit code at 0.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output,
            "Can't open file \"unreadable\", skipped\nCan't open file \"missing\", skipped\n"
            "4 file(s) sent to 2:5020/1041.0\n");
  std::string flow = node.dir.Read("out/139C0411.FLO");
  EXPECT_NE(flow.find("/old/line\r\n"), std::string::npos);
  // The + of the command line becomes ^ in the flow file, the mark for deleting a file after it is
  // sent.
  EXPECT_NE(flow.find("^" + files + "/a.zip\r\n"), std::string::npos);
  EXPECT_NE(flow.find("^" + files + "/B.ZIP\r\n"), std::string::npos);
  // Only the end of the path is checked, because the list named the file relative to the work
  // directory.
  EXPECT_NE(flow.find("/files/c.txt\r\n"), std::string::npos) << flow;
  EXPECT_EQ(flow.find("d.zip"), std::string::npos);
  EXPECT_FALSE(node.dir.Exists("out/139c0411.flo")) << "no second flow file";

  // A point gets its directory; -d uses the normal flow file.
  r = node.Run({"send", "-d", files + "/c.txt", "5020/1041.7"});
  EXPECT_EQ(r.output, "1 file(s) sent to 2:5020/1041.7\n");
  // Net and node are four hex digits each: 5020 is 139c and 1041 is 0411. The point number, eight
  // hex digits, names the file inside the .pnt directory.
  EXPECT_EQ(node.dir.Read("out/139c0411.pnt/00000007.flo"), files + "/c.txt\r\n");
  // Another zone derives its directory from the configured root.
  r = node.Run({"send", "-c", files + "/c.txt", "1:2/3", "3:4/5"});
  // One command serves both addresses. The zone becomes a three-digit hex extension of the
  // outbound, while the node's own zone 2 uses plain "out".
  EXPECT_TRUE(node.dir.Exists("out.001/00020003.clo"));
  EXPECT_TRUE(node.dir.Exists("out.003/00040005.clo"));
}

// A password belongs to the file named before it, even across a list: !!plain is the first line of
// more.lst but goes to files.lst, the last argument before the list. Passwords are not counted,
// which leaves 3 files.
TEST(FexoRun, FreqPasswordsCreateloAndBackups) {
  FexoNode node("RECOVER yes\r\n");
  node.dir.Write("work/more.lst", "!!plain\r\nother.zip\r\n");
  FexoResult r = node.Run({"freq", "readme.txt", "!secret", "files.lst", "@more.lst", "5020/1041"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "3 file(s) requested from 2:5020/1041.0\n");
  // A single ! is kept in front of the password, while a double one is dropped altogether.
  const char* want = "readme.txt !secret\r\nfiles.lst plain\r\nother.zip\r\n";
  EXPECT_EQ(node.dir.Read("out/139c0411.req"), want);
  // With RECOVER on, the backup gets the same bytes as the request.
  EXPECT_EQ(node.dir.Read("out/139c0411.bac"), want);
  EXPECT_TRUE(node.dir.Exists("out/139c0411.flo")) << "CREATELO is on by default";
  // An empty flow file is enough to make a mailer call the node, which is how the request gets
  // sent.
  EXPECT_EQ(node.dir.Read("out/139c0411.flo"), "");
}

TEST(FexoRun, KillDeletesWhatItsSwitchesName) {
  FexoNode node("RECOVER yes\r\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> deleted;
    // Checked as well as `deleted`, since a kill that removes too much would otherwise pass.
    std::vector<std::string> kept;
  } cases[] = {
      {{"kill", "-n", "-d", "5020/1041"}, {"139c0411.dut"}, {"139c0411.out", "139c0411.flo"}},
      {{"kill", "-r", "5020/1041"}, {"139c0411.req", "139c0411.bac"}, {"139c0411.flo"}},
      {{"kill", "-r", "-h", "5020/1041"}, {"139c0411.req", "139c0411.hlo"}, {"139c0411.flo"}},
      {{"kill", "5020/1041"}, {"139c0411.flo"}, {"139c0411.hlo", "139c0411.out"}},
  };
  for (const Case& c : cases) {
    // All six files are written anew for each case, as the case before has deleted some of them.
    for (const char* f : {"139c0411.dut", "139c0411.out", "139c0411.flo", "139c0411.hlo",
                          "139c0411.req", "139c0411.bac"}) {
      node.dir.Write(std::string("out/") + f, "x");
    }
    FexoResult r = node.Run(c.args);
    EXPECT_EQ(r.code, 0);
    for (const std::string& f : c.deleted) {
      EXPECT_FALSE(node.dir.Exists("out/" + f)) << c.args[1] << " " << f;
      EXPECT_NE(r.output.find("File " + node.Out(f) + " deleted\n"), std::string::npos) << f;
    }
    for (const std::string& f : c.kept) EXPECT_TRUE(node.dir.Exists("out/" + f)) << f;
  }
  // Without switches kill goes for the normal flow file, so that is the one name reported when the
  // node has nothing.
  FexoResult r = node.Run({"kill", "5020/9"});
  EXPECT_EQ(r.output, "Can't delete file " + node.Out("139c0009.flo") + "\n");
}

// Packets and flow files are treated differently: a packet is only renamed, and not onto an
// existing one, while flow lines can be appended to the target.
TEST(FexoRun, ChanRenamesPacketsNeverMergesAndMovesFlowLines) {
  FexoNode node;
  node.dir.Write("out/139c0411.cut", "crash packet");
  node.dir.Write("out/139c0411.hut", "hold packet");
  node.dir.Write("out/139c0411.clo", "/a\r\n");
  node.dir.Write("out/139c0411.hlo", "/b\r\n");
  FexoResult r = node.Run({"chan", "-c", "-h", "5020/1041"});
  // The flow lines still move after the packet has failed to, and the failure then decides the
  // exit code.
  EXPECT_EQ(r.code, 10) << "the crash packet stayed where it was";
  EXPECT_EQ(r.output,
            "Can't change netmail from crash to hold for address 2:5020/1041.0\n"
            "Change attach from crash to hold for address 2:5020/1041.0\n"
            "Can't rename " + node.Out("139c0411.cut") + " to " + node.Out("139c0411.hut") +
                ": " + node.Out("139c0411.hut") + " exists\n");
  EXPECT_EQ(node.dir.Read("out/139c0411.cut"), "crash packet");
  EXPECT_EQ(node.dir.Read("out/139c0411.hut"), "hold packet");
  // The moved line comes after the one already there, so the target's own order is kept.
  EXPECT_EQ(node.dir.Read("out/139c0411.hlo"), "/b\r\n/a\r\n");
  EXPECT_FALSE(node.dir.Exists("out/139c0411.clo"));

  // The crash flow file is gone since the first run, so only the packet is left to change, and
  // with no .dut in the way the rename succeeds.
  r = node.Run({"chan", "-c", "-d", "5020/1041"});
  EXPECT_EQ(r.output, "Change netmail from crash to direct for address 2:5020/1041.0\n");
  EXPECT_EQ(node.dir.Read("out/139c0411.dut"), "crash packet");
  r = node.Run({"chan", "-i", "-f", "5020/1041"});
  EXPECT_EQ(r.output, "Nothing for change from imm to normal for address 2:5020/1041.0\n");
}

TEST(FexoRun, ChanMovesAHugeFlowFileWhole) {
  FexoNode node;
  std::string lines;
  // About 2.3 MB in all: each line has 18 fixed characters and one to five digits.
  for (int i = 0; i < 100000; ++i) lines += "^/files/file" + std::to_string(i) + ".zip\r\n";
  node.dir.Write("out/139C0411.HLO", lines);
  auto start = std::chrono::steady_clock::now();
  FexoResult r = node.Run({"chan", "-h", "-c", "5020/1041"});
  // The limit is wide for a single pass, but work that grows with the square of the number of
  // lines would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.code, 0) << r.output;
  // The whole content is compared, so a lost, doubled or reordered line fails the test.
  EXPECT_EQ(node.dir.Read("out/139c0411.clo"), lines);
  EXPECT_FALSE(node.dir.Exists("out/139C0411.HLO"));
}

// BSYTIME is the wait in seconds between tries and -b3 the number of tries, so each busy node is
// reported three times before fexo goes on to the next address.
TEST(FexoRun, BusyNodesAreSkippedAndCounted) {
  FexoNode node("BSYTIME 1\r\n");
  node.dir.Write("out/139C0411.BSY", "");  // any case counts
  node.dir.Write("out/139c0412.bsy", "");
  auto start = std::chrono::steady_clock::now();
  FexoResult r = node.Run({"poll", "-b3", "5020/1041", "5020/1042", "5020/1043"});
  auto waited = std::chrono::steady_clock::now() - start;
  // The code is 100 plus the number of busy nodes, here two.
  EXPECT_EQ(r.code, 102);
  std::string busy = "Busy flag for node 2:5020/1041.0 exist.\n";
  std::string other = "Busy flag for node 2:5020/1042.0 exist.\n";
  EXPECT_EQ(r.output, busy + busy + busy + other + other + other +
                          "Poll for address 2:5020/1043.0 created\n");
  // Two busy nodes with two waits each make about 4 seconds; the test asks for 3 to leave room for
  // rounding.
  EXPECT_GE(waited, std::chrono::seconds(3)) << "two waits of a second per busy node";
  EXPECT_FALSE(node.dir.Exists("out/139c0411.flo"));
  EXPECT_FALSE(node.dir.Exists("out/139c0413.bsy")) << "our own flag is gone";
  // The .$$$ file is the temporary one used in taking the flag, and it must not outlive the
  // attempt either.
  EXPECT_FALSE(node.dir.Exists("out/139c0411.$$$"));
  r = node.Run({"poll", "-b", "5020/1041"});
  EXPECT_EQ(r.code, 0) << "-B alone: no busy flags";
}

// A flag counts as ours by its "pid N program" line, which need not be the first. Only such a flag
// is removed when its process is gone; a bare number proves nothing about who wrote it.
TEST(FexoRun, ADeadFlagOfOursIsRemovedAndAnotherProgramsIsHonoured) {
  FexoNode node;
  // No process has this id (above any pid_max): a killed korvane's and a
  // killed fexo's flags.
  node.dir.Write("out/139c0411.bsy", "1\r\npid 99999999 korvane\r\n");
  node.dir.Write("out/139c0412.bsy", "pid 99999999 fexo\r\n");
  node.dir.Write("out/139c0413.bsy", "99999999\n");  // not ours: honoured as it is
  FexoResult r = node.Run({"poll", "5020/1041", "5020/1042", "5020/1043"});
  // One node stayed busy, so the code is 100 + 1; the two removed flags do not add to it.
  EXPECT_EQ(r.code, 101) << r.output;
  EXPECT_EQ(r.output, "Removed stale busy flag " + node.Out("139c0411.bsy") +
                          " of process 99999999, which is gone\n"
                          "Poll for address 2:5020/1041.0 created\n"
                          "Removed stale busy flag " + node.Out("139c0412.bsy") +
                          " of process 99999999, which is gone\n"
                          "Poll for address 2:5020/1042.0 created\n"
                          "Busy flag for node 2:5020/1043.0 exist.\n");
  EXPECT_FALSE(node.dir.Exists("out/139c0411.bsy"));
  EXPECT_FALSE(node.dir.Exists("out/139c0412.bsy"));
  // The other program's flag must keep its content too, not merely exist.
  EXPECT_EQ(node.dir.Read("out/139c0413.bsy"), "99999999\n");
  EXPECT_TRUE(node.dir.Exists("out/139c0411.flo"));
  EXPECT_FALSE(node.dir.Exists("out/139c0413.flo"));
}

// The flow file is opened while the busy flag is held, so the error path has to release it; a flag
// left behind would keep mailers away from the node.
TEST(FexoRun, HeldBusyFlagGoesOnAnError) {
  FexoNode node;
  node.dir.Mkdir("out/139c0411.flo");  // a directory where the flow file belongs
  FexoResult r = node.Run({"poll", "5020/1041"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.output, "Can't open file " + node.Out("139c0411.flo") + "\n");
  EXPECT_FALSE(node.dir.Exists("out/139c0411.bsy"));
}

// A busy flag that cannot be made is a write error, not a busy node and
// not an internal error; nothing is written for the node.
TEST(FexoRun, UnwritableBusyFlagIsAWriteError) {
  FexoNode node;
  // A directory of that name makes opening the temporary file fail even for root.
  node.dir.Mkdir("out/139c0411.$$$");
  FexoResult r = node.Run({"poll", "5020/1041"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.output, "Can't write to " + node.Out("139c0411.$$$") + ": Is a directory\n");
  // Out of the way before the second half, which is about permissions alone and ends by checking
  // that the outbound is empty.
  std::filesystem::remove(node.Out("139c0411.$$$"));
  const auto writable = std::filesystem::status(node.dir / "out").permissions();
  std::filesystem::permissions(node.dir / "out", std::filesystem::perms::all,
                               std::filesystem::perm_options::remove);
  // The directory can be listed and entered but not written to. The bits for others are needed
  // because nobody, used when the tests run as root, is not its owner.
  std::filesystem::permissions(node.dir / "out", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  // Root writes anywhere: then fexo runs as nobody.
  r = node.Run({"poll", "5020/1041"}, true,
               ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "");
  // Put back straight after the run, before anything else needs to write to or clean up the
  // directory.
  std::filesystem::permissions(node.dir / "out", writable);
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.output, "Can't write to " + node.Out("139c0411.$$$") + ": Permission denied\n");
  EXPECT_TRUE(std::filesystem::is_empty(node.dir / "out"));
}

// A zone that has no outbound directory is that address's error; the
// addresses after it are still handled.
TEST(FexoRun, RefusedZoneSkipsOnlyItsAddress) {
  FexoNode node;
  FexoResult r = node.Run({"poll", "4096:1/1", "5020/1041", "4095:1/2"});
  // The refused address sets the exit code although the two after it succeed.
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.output,
            "Zone 4096 has no outbound directory (zones above 4095 can't be named)\n"
            "Poll for address 2:5020/1041.0 created\n"
            "Poll for address 4095:1/2.0 created\n");
  EXPECT_TRUE(node.dir.Exists("out/139c0411.flo"));
  // 4095 is fff, the largest zone that three hex digits can hold; 4096 would be 1000.
  EXPECT_TRUE(node.dir.Exists("out.fff/00010002.flo"));
  // Cutting 4096 to its last three hex digits would give this directory, which belongs to no zone.
  EXPECT_FALSE(node.dir.Exists("out.000"));
}

// The two commands are opposites: addr turns a file name into an address and file does the
// reverse.
TEST(FexoRun, AddrAndFile) {
  FexoNode node;
  // Extension 1a3 is 256 + 160 + 3 = zone 419, and a plain "out" stands for the node's own zone 2.
  // The last name has eight characters before the dot, as a node's file would, but they are not
  // hex digits.
  FexoResult r = node.Run({"addr", node.Out("139c0411.out"), node.dir / "out.1a3/00010002.flo",
                           node.dir / "out.003/139c0411.pnt/00000007.req", "readme12.txt"});
  EXPECT_EQ(r.output, "Filename " + node.Out("139c0411.out") +
                          " mean address 2:5020/1041.0\n"
                          "Filename " +
                          node.dir / "out.1a3/00010002.flo" +
                          " mean address 419:1/2.0\n"
                          "Filename " +
                          node.dir / "out.003/139c0411.pnt/00000007.req" +
                          " mean address 3:5020/1041.7\n"
                          "Filename " +
                          node.dir / "work/readme12.txt" + " mean no address\n");
  r = node.Run({"file", "3:5020/1041.7"});
  EXPECT_EQ(r.output, "For address 3:5020/1041.7 used filenames " +
                          node.dir / "out.003/139c0411.pnt/00000007.*\n");
  // Asking for a point's file names also creates its .pnt directory, so file is not purely a
  // query.
  EXPECT_TRUE(node.dir.Exists("out.003/139c0411.pnt"));
}

}  // namespace
}  // namespace kv
