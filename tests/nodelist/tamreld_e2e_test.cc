// End-to-end tests of tamreld: exit codes and messages of whole runs, the
// compiler log, the index written and replaced, and the wait for a router
// process that holds NODEX.KVN open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/testing/scratch_dir.h"
#include "nodelist/sample_nodelist.h"

namespace kv {
namespace {

// Runs tamreld through the shell in scratch directories and judges it from outside, by exit code,
// console text, log and index files. WriteConfig and SampleNodelist supply the input, and RunIn
// starts the program and returns its code with stdout and stderr merged. Runs in one directory
// share its files, so a second run meets the index and log of the first, while run.out is
// overwritten. WaitForFile serves the test with a second process, where signal files give the
// order of events.
struct RunResult {
  int code;
  std::string output;
};

// KV_BIN must be set before the tests start, because a std::string cannot be built from a null
// pointer.
std::string Tamreld() { return std::string(std::getenv("KV_BIN")) + "/tamreld"; }

// Runs tamreld in dir with the given arguments.
// `env` goes in front of the program ("env LANG=C.UTF-8").
RunResult RunIn(const testing::ScratchDir& dir, const std::string& args,
                const std::string& env = "") {
  // `args` stays unquoted so that the shell splits it: "-F now" reaches the program as two
  // arguments. The redirection comes after the cd, so run.out lands in the scratch directory.
  std::string command =
      "cd '" + dir.Path() + "' && " + env + " '" + Tamreld() + "' " + args + " > run.out 2>&1";
  int status = std::system(command.c_str());
  // std::system answers the wait status: the exit code is its second byte.
  return RunResult{(status >> 8) & 0xFF, dir.Read("run.out")};
}

// The name in capitals: DOS names are found in any case.
void WriteConfig(const testing::ScratchDir& dir, const std::string& extra = "") {
  dir.Write("TAMREL.CFG",
            "; tamreld test configuration\r\n"
            "BASEDIR " +
                dir.Path() +
                "\r\n"
                "LOGFILE " +
                dir.Path() +
                "tamrel.log\r\n"
                "NODELIST nodelist.999\r\n" +
                extra);
  dir.Stamp("TAMREL.CFG", 2020, 1, 1);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Nothing changes between the first two runs, so the second must answer 1 and only the forced one
// compiles again.
TEST(Tamreld, CompilesOnceThenReportsAlreadyCompiledUnlessForced) {
  testing::ScratchDir dir;
  WriteConfig(dir);
  dir.Write("NODELIST.123", SampleNodelist());
  RunResult first = RunIn(dir, "");
  EXPECT_EQ(first.code, 0) << first.output;
  // rfind with position 0 can match only at the very start, so nothing may be printed before the
  // banner. The \xFE bytes depend on the console settings inherited from the environment, as the
  // banner test below shows.
  EXPECT_EQ(first.output.rfind("Tamrel/DOS 0.36/beta \xFE Korvane nodelist compiler \xFE\n\n", 0),
            0u)
      << first.output;
  EXPECT_TRUE(Contains(first.output,
                       "nodelist  NODELIST.123    Nodes read: 00000019 "
                       "Nodes total: 00000019\n"))
      << first.output;
  EXPECT_TRUE(Contains(first.output, "\nDone.\n")) << first.output;
  // The tests of the program directory and of the held index expect the same 120 bytes, so a
  // sample list that changes this size affects all three.
  EXPECT_EQ(dir.Read("nodex.kvn").size(), 10u * 12);
  EXPECT_EQ(dir.Read("nodef.kvn").size(), 2u + 23);

  RunResult second = RunIn(dir, "");
  EXPECT_EQ(second.code, 1) << second.output;
  EXPECT_TRUE(Contains(second.output, "Index was already compiled.")) << second.output;

  RunResult forced = RunIn(dir, "-f");
  EXPECT_EQ(forced.code, 0) << forced.output;

  std::string log = dir.Read("tamrel.log");
  // Stamped lines: blank, mark, blank, 15 stamp characters, " TMR  ", text.
  auto has_line = [&](char mark, const std::string& text) {
    // With a line at offset 0, the mark is at 1, the stamp at 3 to 17 and " TMR  " at 18, hence
    // the offsets and the lower bound on p. A hit with another mark does not end the search. The
    // text must run up to the CR LF, so trailing blanks count.
    for (size_t p = 0; (p = log.find(" TMR  " + text + "\r\n", p)) != std::string::npos; ++p)
      if (p >= 18 && log[p - 18] == ' ' && log[p - 17] == mark && log[p - 16] == ' ') return true;
    return false;
  };
  EXPECT_TRUE(has_line('*', "Begin, Tamrel/DOS 0.36/beta")) << log;
  EXPECT_TRUE(has_line('*', "Found " + dir.Path() + "NODELIST.123")) << log;
  EXPECT_TRUE(has_line('*', "Processing nodelists: ")) << log;
  // What the console shows on one line is spread over three log lines: the list's name with its
  // trailing blank, the file found and the counts.
  EXPECT_TRUE(has_line('*', "nodelist ")) << log;
  EXPECT_TRUE(has_line('*', "NODELIST.123")) << log;
  EXPECT_TRUE(has_line('*', "Nodes read: 00000019 Nodes total: 00000019")) << log;
  EXPECT_TRUE(has_line('*', "Done.")) << log;
  EXPECT_TRUE(has_line('!', "Index was already compiled.")) << log;
  EXPECT_TRUE(has_line('*', "End, Tamrel/DOS 0.36/beta")) << log;
}

TEST(Tamreld, CommandLineAndConfigurationErrorsStopWithTheirCodes) {
  // `output` is a piece to be found in the console text, not the whole of it.
  struct Case {
    const char* what;
    std::string extra_config;
    std::string args;
    int code;
    std::string output;
  } cases[] = {
      {"bad option", "", "/Q", 5, "Unrecognized option: /Q. Use Tamrel/DOS /? for help\n"},
      {"not an option", "", "-F now", 5, "Unrecognized command: now. Use Tamrel/DOS /? for help\n"},
      {"usage", "", "-?", 5, "Usage: tamreld [-parms]\n\n       -F       forced mode"},
      {"bad keyword", "COMPILE FAST\r\n", "", 10,
       "Unknown keyword COMPILE FAST\nIn line 5 of /"},
      {"bad boolean", "FORCED=MAYBE\r\n", "", 10,
       "Incorrect use boolean keyword: MAYBE\nIn line 5 of /"},
      {"override without zone", "NETWORKLIST MYNET.LST\r\n", "", 10,
       "Zone number must be used with override list: \"MYNET.LST\"\n"},
      {"missing list", "ZONELIST ZONE.LST\r\n", "", 10,
       "Nodelist file ZONE.LST was not found\nLooked for in /"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    WriteConfig(dir, c.extra_config);
    dir.Write("NODELIST.123", SampleNodelist());
    RunResult run = RunIn(dir, c.args);
    EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, c.output)) << c.what << "\n" << run.output;
    // A usable list is present in every case, so the absent index shows that the run stopped
    // early, not that it had nothing to compile.
    EXPECT_FALSE(dir.Exists("nodex.kvn")) << c.what;
  }
}

TEST(Tamreld, ScreenShowsZoneRegionAndHost) {
  testing::ScratchDir dir;
  WriteConfig(dir);
  dir.Write("NODELIST.123", SampleNodelist());
  RunResult run = RunIn(dir, "-S");
  EXPECT_EQ(run.code, 0) << run.output;
  // The zone, region and host field is 31 characters wide (5 + 8 + 6 + 6 + 6), so 31 backspaces
  // return to its start and the next update overwrites it.
  std::string back31(31, '\b');
  EXPECT_TRUE(Contains(run.output, "nodelist  NODELIST.123    Zone:" + std::string(31, ' ') +
                                       back31 + "    2 Region:     0 Host:     0" + back31 +
                                       "    2 Region:     0 Host:    20" + back31 +
                                       "    2 Region:    50 Host:    20"))
      << run.output;
  // Here 36 backspaces go back over the 31-character field and the 5 characters of "Zone:", so the
  // counts replace the label too. Region 50 is still shown from zone 2.
  EXPECT_TRUE(Contains(run.output, "    3 Region:    50 Host:    30" + std::string(36, '\b') +
                                       "Nodes read: 00000019"))
      << run.output;
}

TEST(Tamreld, ConfigurationIsFoundInTheProgramDirectory) {
  testing::ScratchDir dir;
  std::filesystem::create_directories(dir / "prog");
  std::filesystem::copy_file(Tamreld(), dir / "prog/tamreld");
  dir.Write("prog/tamrel.cfg", "BASEDIR " + dir.Path() + "\r\nNODELIST NODELIST.###\r\n");
  dir.Write("NODELIST.123", SampleNodelist());
  // RunIn would start the program from KV_BIN, so the command for the copy is built by hand. The
  // current directory holds no configuration, only its prog subdirectory does.
  std::string command = "cd '" + dir.Path() + "' && ./prog/tamreld > run.out 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ((status >> 8) & 0xFF, 0) << dir.Read("run.out");
  EXPECT_EQ(dir.Read("nodex.kvn").size(), 10u * 12);
}

TEST(Tamreld, MissingConfigurationStopsWithCode5) {
  testing::ScratchDir dir;
  RunResult run = RunIn(dir, "");
  EXPECT_EQ(run.code, 5);
  // The expected text stops before the second directory, which is the program's own and varies
  // with the build. No Tamrel.cfg may lie there, or the run would find it.
  EXPECT_TRUE(Contains(run.output,
                       "Config file was not found.\nLooked for Tamrel.cfg (in any "
                       "case) in " +
                           dir.Path() + " and in "))
      << run.output;
}

TEST(Tamreld, ConfigurationErrorNamesFileAndLine) {
  testing::ScratchDir dir;
  WriteConfig(dir, "NODELST NODELIST.999\r\n");
  dir.Write("NODELIST.123", SampleNodelist());
  RunResult run = RunIn(dir, "");
  EXPECT_EQ(run.code, 10);
  EXPECT_TRUE(Contains(run.output, "Unknown keyword NODELST NODELIST.999\nIn line 5 of " +
                                       dir.Path() + "TAMREL.CFG\n"))
      << run.output;
  // The log has both lines too.
  EXPECT_TRUE(Contains(dir.Read("tamrel.log"), "In line 5 of " + dir.Path() + "TAMREL.CFG\r\n"));
}

// --help and --version answer before Tamrel.cfg is looked for; -H keeps
// its exit code 5 and still needs the configuration.
TEST(Tamreld, LongHelpAndVersionNeedNoConfiguration) {
  struct Case {
    const char* args;
    int code;
    std::string output;
  } cases[] = {
      {"--help", 0,
       "Tamrel/DOS 0.36/beta \xFE Korvane nodelist compiler \xFE\n\nUsage: tamreld [-parms]\n\n"
       "       -F       forced mode, compile anyway\n"
       "       -D       some debug info\n"
       "       -S       write to screen zone/region/host (SLOW!)\n"
       "       -H, -?   this message\n"},
      {"-F --help", 0, ""},
      {"--version", 0, "tamreld 0.36/beta\n"},
      {"-H", 5, ""},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    RunResult run = RunIn(dir, c.args);
    EXPECT_EQ(run.code, c.code) << c.args << "\n" << run.output;
    // An empty `output` means that only the exit code is compared. Otherwise the whole text must
    // be equal, so a single extra line fails.
    if (!c.output.empty()) {
      EXPECT_EQ(run.output, c.output) << c.args;
    }
    // -H is left out because it still looks for the configuration, and its code 5 is also that of
    // a missing one.
    if (c.code == 0) {
      EXPECT_FALSE(Contains(run.output, "Config file")) << c.args;
    }
  }
}

// Editors leave a byte-order mark in front of the first line and TABs
// between keyword and value; both are read as the other two files read them.
TEST(Tamreld, ByteOrderMarkAndTabsInTheConfiguration) {
  testing::ScratchDir dir;
  // The literal is split after the mark because B and A are hex digits and would be read as part
  // of the \xBF escape. The TAB after the path must not become part of it.
  dir.Write("TAMREL.CFG", "\xEF\xBB\xBF" "BASEDIR\t" + dir.Path() +
                              "\t\r\nNODELIST\t\tnodelist.999\r\nNETWORKLIST\tNET.LST\t2\r\n");
  dir.Write("NODELIST.123", SampleNodelist());
  // This list has no Zone line, so the 2 after its name in the configuration supplies the zone.
  dir.Write("NET.LST", "Host,5030,Net,Earth,Coord,-Unpublished-,300,CM\r\n");
  RunResult run = RunIn(dir, "");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "NODELIST.123")) << run.output;
  EXPECT_TRUE(Contains(run.output, "NET.LST")) << run.output;
}

TEST(Tamreld, BannerRecodedForAUtf8Console) {
  // A non-empty LC_ALL outranks LC_CTYPE and LANG, so the first two cases blank it and unset
  // KORVANE_CONSOLE to let LANG decide. The third shows KORVANE_CONSOLE winning over a UTF-8
  // locale.
  struct Case {
    const char* env;
    std::string banner;
  } cases[] = {
      {"env -u KORVANE_CONSOLE LC_ALL= LC_CTYPE= LANG=C.UTF-8", "0.36/beta \u25A0 Korvane"},
      {"env -u KORVANE_CONSOLE LC_ALL= LC_CTYPE= LANG=C", "0.36/beta * Korvane nodelist compiler *\n"},
      {"env KORVANE_CONSOLE=cp437 LC_ALL=C.UTF-8", "0.36/beta \xFE Korvane"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    RunResult run = RunIn(dir, "--help", c.env);
    EXPECT_TRUE(Contains(run.output, c.banner)) << c.env << "\n" << run.output;
  }
}

TEST(Tamreld, FatalStopRemovesTheTemporaryIndex) {
  testing::ScratchDir dir;
  WriteConfig(dir);
  // A boss line beyond 16 MB cannot be indexed with 24-bit positions.
  std::string big = "Zone,2,Z,Z,Z,Z,300\r\n" + std::string(17 << 20, ';') + "\r\nHost,5,X\r\n";
  dir.Write("NODELIST.001", big);
  RunResult run = RunIn(dir, "");
  EXPECT_EQ(run.code, 15) << run.output;
  EXPECT_TRUE(Contains(run.output, "Nodelist too large to index: " + dir.Path() + "NODELIST.001"))
      << run.output;
  EXPECT_FALSE(dir.Exists("nodef.$$$"));
  EXPECT_FALSE(dir.Exists("nodef.kvn"));
}

// A file that cannot be opened is named with the reason; a nodelist's
// message is on a line of its own after the file's progress line.
TEST(Tamreld, UnreadableFilesAreNamedWithTheReason) {
  namespace fs = std::filesystem;
  const struct {
    const char* file;
    const char* shown_before;  // what the console shows just before the message
    const char* message;
  } cases[] = {
      {"NODELIST.123", " NODELIST.123\n", "Can't open "},
      {"TAMREL.CFG", "", "Can't open file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::ScratchDir dir;
    WriteConfig(dir);
    dir.Write("NODELIST.123", SampleNodelist());
    // The run may go under another user, who must still be able to enter this directory and create
    // files in it.
    fs::permissions(dir.Root(), fs::perms::all);
    fs::permissions(dir.Path() + c.file, fs::perms::none);
    // Root reads anything: then tamreld runs as nobody.
    RunResult run = RunIn(
        dir, "", ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "");
    fs::permissions(dir.Path() + c.file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run.code, 15) << run.output;
    const std::string text = c.message + dir.Path() + c.file + ": Permission denied";
    EXPECT_TRUE(Contains(run.output, c.shown_before + text + "\n")) << run.output;
    EXPECT_FALSE(dir.Exists("nodef.$$$"));
  }
}

// Looks every 10 ms and counts only the sleeps, so the real wait can be somewhat longer than `ms`.
// With `ms` at 0 it returns false without looking.
bool WaitForFile(const testing::ScratchDir& dir, const std::string& name, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (dir.Exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Tamreld, WaitsWhileARouterHoldsTheIndexOpen) {
  testing::ScratchDir dir;
  WriteConfig(dir);
  dir.Write("NODELIST.123", SampleNodelist());
  ASSERT_EQ(RunIn(dir, "").code, 0);
  // The final & lets std::system return at once, so its 0 says only that the shell started the
  // holder. That the index is really held is known from router.open.
  std::string holder = std::string(KV_HOLDER) + " '" + dir.Path() + "' 1500 '" + dir.Path() +
                       "router' > /dev/null 2>&1 &";
  ASSERT_EQ(std::system(holder.c_str()), 0);
  ASSERT_TRUE(WaitForFile(dir, "router.open", 5000));
  auto start = std::chrono::steady_clock::now();
  // Without -F the index just compiled would end the run with code 1, and nothing would be
  // replaced.
  RunResult run = RunIn(dir, "-F");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.code, 0) << run.output;
  // The compiler could only replace the index after the router let go.
  EXPECT_TRUE(dir.Exists("router.closing"));
  // The holder keeps the index for 1500 ms, but part of that passes before router.open is noticed
  // and the clock starts. The bound of 1000 leaves 500 ms for this.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_EQ(dir.Read("nodex.kvn").size(), 10u * 12);
  EXPECT_FALSE(dir.Exists("nodex.$$$"));
}

}  // namespace
}  // namespace kv
