// Runs build/bin/korvane as a batch file would: usage and help exit,
// --help and --version, the console's character set, illegal options, and
// task semaphores of several tasks in one home directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/owned_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const char kBanner[] = "\nKorvane 0.46/beta\n\n";
// The empty line printed before the nodelist index is opened.
const char kIndexGap[] = "\n";
// The summary line that ends a mail run, with its time masked by Korvane().
std::string Summary(int errors) {
  return "\nSummary: packed 0, bounced 0, receipts 0, busy nodes 0, errors " +
         std::to_string(errors) + ", time T s\n";
}

// The time of the summary line as "T": it is the one thing that varies.
std::string MaskTime(std::string out) {
  const size_t at = out.find(", time ");
  if (at == std::string::npos) return out;
  const size_t end = out.find(" s\n", at);
  if (end != std::string::npos) out.replace(at + 7, end - at - 7, "T");
  return out;
}

// A first run in a fresh home has no event file: everything counts as
// changed, so it repacks and scans the dynamic base.
const char kFirstRun[] =
    "Current event is (none)\n\nRepacking messages...\n\nScanning dynamic mail ...\n";

class KorvaneStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvstartXXXXXX";
    home_ = mkdtemp(tmpl);
    const char* bin = std::getenv("KV_BIN");
    korvane_ = std::string(bin != nullptr ? bin : "bin") + "/korvane";
    // The smallest configuration: no areas, no index, no warning about it.
    ASSERT_EQ(mkdir((home_ + "/out").c_str(), 0755), 0);
    Configure("OUTBOUND = " + home_ + "/out\r\n");
  }
  void Configure(const std::string& outbound_line) {
    std::ofstream(home_ + "/KORVANE.CFG", std::ios::binary | std::ios::trunc)
        << "[MAIN]\r\nSUPPRESSNODELISTWARNING = Yes\r\n"
        << outbound_line;
  }
  void TearDown() override { std::system(("rm -rf " + home_).c_str()); }

  // Runs korvane with `args` and KORVANE set to the home directory; stores
  // the console output and returns the exit code.
  // `env` goes in front of the command ("env LANG=C.UTF-8").
  int Korvane(const std::string& args, std::string* out, const std::string& env = "") {
    std::string capture = home_ + "/console.txt";
    std::string cmd = env + " KORVANE='" + home_ + "' '" + korvane_ + "' " + args + " >'" +
                      capture + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(capture);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = MaskTime(ss.str());
    DeleteFile(capture);
    return (status >> 8) & 0xFF;
  }
  void Touch(const std::string& name) { ASSERT_EQ(WriteBlock(home_ + "/" + name, "", 0), 0); }
  bool Exists(const std::string& name) { return FileExists(home_ + "/" + name); }

  std::string home_;
  std::string korvane_;
};

TEST_F(KorvaneStart, HelpPrintsUsageAndExitsZero) {
  std::string out;
  for (const char* help : {"'/?'", "-?", "'?'", "/s '/?' /x"}) {
    EXPECT_EQ(Korvane(help, &out), 0) << help;
    EXPECT_EQ(out, std::string(kBanner) +
                       "\nSyntax:   KORVANE [options]\n\n\nOptions are:\n\n"
                       "    ? | /? | -?   --  Help\n"
                       "    /Cfile        --  Set configuration file\n"
                       "    /Eevent       --  Set current event\n"
                       "    /K            --  Kill empty outbounds\n"
                       "    /O            --  Force work with old index\n"
                       "    /R[mask]      --  Repack mail\n"
                       "    /S            --  Force rescan mail\n"
                       "    /Tnumber      --  Set task number\n"
                       "    /#[addr]      --  Get nodelist info\n\n")
        << help;
  }
  EXPECT_FALSE(Exists("KORSTART.001")) << "help takes no semaphore";
}

// --help and --version answer before anything is read: no configuration
// is needed, and nothing of a run happens.
TEST_F(KorvaneStart, LongHelpAndVersionNeedNoConfiguration) {
  DeleteFile(home_ + "/KORVANE.CFG");
  const std::string usage = std::string(kBanner) + "\nSyntax:   KORVANE [options]\n";
  struct Case {
    const char* args;
    std::string output;  // the whole output, or its start when `prefix`
    bool prefix;
  } cases[] = {
      {"--help", usage, true},
      {"/x /EDEMO --help", usage, true},
      {"--version", "korvane 0.46/beta\n", false},
      {"/T1 --version", "korvane 0.46/beta\n", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Korvane(c.args, &out), 0) << c.args;
    if (c.prefix) {
      EXPECT_EQ(out.substr(0, c.output.size()), c.output) << c.args;
      EXPECT_NE(out.find("    /#[addr]      --  Get nodelist info\n\n"), std::string::npos)
          << c.args;
    } else {
      EXPECT_EQ(out, c.output) << c.args;
    }
    EXPECT_EQ(out.find("Illegal option"), std::string::npos) << c.args;
    EXPECT_FALSE(Exists("KORSTART.001")) << c.args;
  }
}

// The console speaks UTF-8 where the locale asks for it, or where
// KORVANE_CONSOLE says so, ASCII under any other locale; the bytes stay code
// page 437 only when KORVANE_CONSOLE asks for them.
TEST_F(KorvaneStart, ConsoleRecodedForAUtf8Locale) {
  const std::string cfg =
      "[MAIN]\r\nADDRESS = 2:5020/1\r\nPRETTYPRINT = Yes\r\nOUTBOUND = " + home_ + "/out\r\n"
      "LOGFILE = " + home_ + "/korvane.log\r\n";
  ASSERT_EQ(WriteBlock(home_ + "/KORVANE.CFG", cfg.data(), cfg.size()), 0);
  const std::string cp437 = "\x11" + std::string(11, '\xCD') + " NO NODELIST INDEX FOUND ";
  std::string utf8 = "\u25C4";
  for (int i = 0; i < 11; ++i) utf8 += "\u2550";
  utf8 += " NO NODELIST INDEX FOUND ";
  const std::string ascii = "<=========== NO NODELIST INDEX FOUND ===========>\n";
  struct Case {
    const char* env;
    std::string shown;
  } cases[] = {
      {"env -u KORVANE_CONSOLE LC_ALL= LC_CTYPE= LANG=C.UTF-8", utf8},
      {"env -u KORVANE_CONSOLE LC_ALL=C LANG=C.UTF-8", ascii},
      {"env -u KORVANE_CONSOLE -u LC_ALL -u LC_CTYPE -u LANG", ascii},
      {"env -u KORVANE_CONSOLE LC_ALL= LC_CTYPE=en_US.UTF-8 LANG=C", utf8},
      {"env KORVANE_CONSOLE=cp437 LANG=C.UTF-8", cp437},
      {"env KORVANE_CONSOLE=utf-8 LC_ALL=C", utf8},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Korvane("/T0", &out, c.env), 0) << c.env;
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.env << "\n" << out;
  }
  // The log keeps its bytes whatever the console shows.
  std::ifstream log(home_ + "/korvane.log", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("No nodelist index found"), std::string::npos);
  EXPECT_EQ(text.str().find("\xE2"), std::string::npos) << text.str();
}

TEST_F(KorvaneStart, IllegalOptionsDoNotStopTheRun) {
  std::string out;
  EXPECT_EQ(Korvane("/x /T4096 /k", &out), 0);
  EXPECT_EQ(out,
            std::string(kBanner) + "Illegal option: /X\nIllegal option: /T4096\n\n" + kIndexGap +
                kFirstRun + "\nSearching for empty outbounds ...\n" + Summary(0) + "Done.\n\n");
  EXPECT_FALSE(Exists("KORSTART.001")) << "the run removes its own semaphore";
}

TEST_F(KorvaneStart, OtherTaskSemaphoreStopsWithFour) {
  std::string out;
  Touch("KORSTART.002");
  EXPECT_EQ(Korvane("/T1", &out), 4);
  EXPECT_EQ(out, std::string(kBanner) + kIndexGap + "Other task is running! (" + home_ +
                     "/KORSTART.002)\n\n");
  EXPECT_FALSE(Exists("KORSTART.001"));
  EXPECT_TRUE(Exists("KORSTART.002"));

  Touch("korstart.001");  // any case counts
  DeleteFile(home_ + "/KORSTART.002");
  EXPECT_EQ(Korvane("/t2", &out), 4);
  EXPECT_TRUE(Exists("KORSTART.001"));
  EXPECT_FALSE(Exists("KORSTART.002"));

  Touch("KORSTART.002");
  EXPECT_EQ(Korvane("/T0", &out), 0) << "task 0 takes no semaphore";
  EXPECT_TRUE(Exists("KORSTART.001"));
  EXPECT_TRUE(Exists("KORSTART.002"));
}

TEST_F(KorvaneStart, OwnLeftoverSemaphoreIsNoObstacle) {
  std::string out;
  Touch("KORSTART.0FF");
  EXPECT_EQ(Korvane("/T255", &out), 0);
  EXPECT_EQ(out, std::string(kBanner) + kIndexGap + kFirstRun + Summary(0) + "Done.\n\n");
  EXPECT_FALSE(Exists("KORSTART.0FF"));
}

TEST_F(KorvaneStart, DeadSemaphoreOfOursIsRemovedAndALiveOneStops) {
  // Nobody holds these semaphores' owner locks, so their owners are gone
  // whatever process now has the id they name.
  struct Case {
    const char* what;
    std::string content;
    bool before_boot;  // last changed before the system booted
    std::string shown;
  };
  const std::string self = std::to_string(getpid());
  const Case cases[] = {
      {"process gone", "pid 99999999 korvane\r\n", false,
       " of process 99999999, which is gone\n"},
      {"pid now this test's", "pid " + self + " korvane\r\n", false,
       " of process " + self + ", which is gone\n"},
      {"pid now init", "pid 1 korvane\r\n", false, " of process 1, which is gone\n"},
      {"content lost in a power cut", std::string(22, '\0'), false, " left by a crash\n"},
      {"empty, from before the boot", "", true, " left by a crash\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(WriteBlock(home_ + "/KORSTART.002", c.content.data(), c.content.size()), 0);
    if (c.before_boot) {
      fs::last_write_time(home_ + "/KORSTART.002",
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    }
    EXPECT_EQ(Korvane("/T1", &out), 0) << c.what << "\n" << out;
    EXPECT_NE(out.find("Removed stale task semaphore " + home_ + "/KORSTART.002" + c.shown),
              std::string::npos)
        << c.what << "\n" << out;
    EXPECT_FALSE(Exists("KORSTART.002")) << c.what;
    EXPECT_FALSE(Exists("KORSTART.001")) << c.what;
  }

  // One held with its owner lock is honoured, whatever its text; so is an
  // empty one of this boot (another program's, or one being made).
  OwnedFile live;
  ASSERT_EQ(live.Create(home_ + "/KORSTART.002", "pid 99999999 korvane\r\n"), 0);
  std::string out;
  EXPECT_EQ(Korvane("/T1", &out), 4);
  EXPECT_TRUE(Exists("KORSTART.002"));
  live.Remove();
  Touch("KORSTART.002");
  EXPECT_EQ(Korvane("/T1", &out), 4);
  EXPECT_TRUE(Exists("KORSTART.002"));
}

TEST_F(KorvaneStart, QueryLeavesSemaphoresAloneAndAConfigErrorRemovesItsOwn) {
  std::string out;
  Touch("KORSTART.001");
  Touch("KORSTART.002");
  Korvane("/T1 /#2:5020/1", &out);
  EXPECT_TRUE(Exists("KORSTART.001")) << out;
  EXPECT_TRUE(Exists("KORSTART.002")) << out;

  const std::string cfg = "[MAIN]\r\nNOSUCHKEYWORD = 1\r\n";
  ASSERT_EQ(WriteBlock(home_ + "/KORVANE.CFG", cfg.data(), cfg.size()), 0);
  EXPECT_EQ(Korvane("/T1", &out), 16) << out;
  EXPECT_FALSE(Exists("KORSTART.001")) << "Terminate removes the task's own semaphore";
  EXPECT_TRUE(Exists("KORSTART.002"));
}

// A packaged node: the configuration in /etc/ftn (KORVANE_ETC stands in for
// it), read when KORVANE is unset and the program's directory has none, and
// the run state under STATEDIR, so that a run writes nothing beside its
// configuration.
TEST_F(KorvaneStart, SystemConfigurationDirectoryAndStateDirectory) {
  const std::string etc = home_ + "/etc";
  const std::string state = home_ + "/var/lib/ftn";
  ASSERT_TRUE(MakePath(etc));
  const std::string cfg = "[MAIN]\r\nSUPPRESSNODELISTWARNING = Yes\r\nOUTBOUND = " + home_ +
                          "/out\r\nDYNAMICPATH = " + home_ + "/dyn\r\nSTATEDIR = " + state +
                          "\r\nLOGFILE = " + home_ + "/korvane.log\r\n";
  ASSERT_EQ(WriteBlock(etc + "/KORVANE.CFG", cfg.data(), cfg.size()), 0);
  auto run = [&](const std::string& korvane, std::string* out) {
    const std::string capture = home_ + "/console.txt";
    const std::string cmd = "cd '" + home_ + "' && env " +
                            (korvane.empty() ? "-u KORVANE" : "KORVANE='" + korvane + "'") +
                            " KORVANE_ETC='" + etc + "' '" + korvane_ + "' /T1 >'" + capture +
                            "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(capture);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return (status >> 8) & 0xFF;
  };
  std::string out;
  EXPECT_EQ(run("", &out), 0) << out;
  EXPECT_TRUE(FileExists(state + "/KOREVENT.001")) << out;
  EXPECT_FALSE(FileExists(state + "/KORSTART.001")) << "the run removes its semaphore";
  EXPECT_FALSE(Exists("KOREVENT.001")) << "the home directory of the test is not used";
  std::vector<std::string> in_etc;
  for (const auto& e : std::filesystem::directory_iterator(etc)) {
    in_etc.push_back(e.path().filename().string());
  }
  EXPECT_EQ(in_etc, std::vector<std::string>{"KORVANE.CFG"});

  // Another task's semaphore in the state directory stops this task.
  ASSERT_EQ(WriteBlock(state + "/KORSTART.002", "", 0), 0);
  EXPECT_EQ(run("", &out), 4) << out;
  EXPECT_NE(out.find("Other task is running! (" + state + "/KORSTART.002)"), std::string::npos)
      << out;
  EXPECT_FALSE(FileExists(state + "/KORSTART.001"));

  // A dead run's journal in the state directory is read and removed.
  DeleteFile(state + "/KORSTART.002");
  ASSERT_EQ(WriteBlock(state + "/KORJOURN.99999999", "", 0), 0);
  EXPECT_EQ(run("", &out), 0) << out;
  EXPECT_FALSE(FileExists(state + "/KORJOURN.99999999")) << out;

  // KORVANE, once set, is the only place looked in.
  EXPECT_EQ(run(home_ + "/none", &out), 16) << out;
}

TEST_F(KorvaneStart, OutboundMissingOrNotAFullPathIsAConfigurationError) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"", "OUTBOUND is not set in "},
      {"OUTBOUND =\r\n", "OUTBOUND is not set in "},
      {"OUTBOUND = /\r\n", "OUTBOUND is not set in "},
      {"OUTBOUND = -1\r\n", "OUTBOUND must be a full path: -1/"},
      {"OUTBOUND = out\r\n", "OUTBOUND must be a full path: out/"},
      // Mistyped: never made, or no mailer would see the mail.
      {"OUTBOUND = {home}/outt\r\n",
       "OUTBOUND does not exist: {home}/outt/\a\nMake the directory, or correct OUTBOUND in "
       "{home}/KORVANE.CFG.\n"},
      {"OUTBOUND = {home}/KORVANE.CFG\r\n", "OUTBOUND is not a directory: {home}/KORVANE.CFG/"},
  };
  for (const Case& c : cases) {
    auto with_home = [this](std::string text) {
      for (size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home_);
      return text;
    };
    Configure(with_home(c.line));
    std::string out;
    EXPECT_EQ(Korvane("", &out), 16) << c.line;
    EXPECT_NE(out.find(with_home(c.message)), std::string::npos) << c.line << out;
    EXPECT_FALSE(Exists("outt")) << c.line;
    EXPECT_EQ(out.find("Scanning"), std::string::npos) << "no mail run: " << out;
    EXPECT_FALSE(Exists("KORSTART.001")) << c.line;
  }
  // The node query needs no outbound.
  Configure("");
  std::string out;
  EXPECT_EQ(Korvane("'/#2:5020/1'", &out), 0) << out;
}

// A path keyword on a line longer than the 255 characters a line holds is
// refused, naming the keyword, rather than cut into a path that names
// another place.
TEST_F(KorvaneStart, PathTooLongForALineIsAConfigurationError) {
  const std::string outbound = "OUTBOUND = " + home_ + "/out\r\n";
  // The line "OUTBOUND = " home_ "/" name is 255 characters long.
  const std::string fits(255 - std::string("OUTBOUND = /").size() - home_.size(), 'a');
  // Over 255 for each keyword below, the shortest (ROUTE) given it twice.
  const std::string longer = fits + "bbbb";
  struct Case {
    std::string lines;  // after [MAIN] and SUPPRESSNODELISTWARNING
    int line_number;
    const char* keyword;
  } cases[] = {
      {"OUTBOUND = " + home_ + "/" + longer + "\r\n", 3, "OUTBOUND"},
      {"OUTBOUND=/" + std::string(100000, 'a') + "\r\n", 3, "OUTBOUND"},
      {"DEFINE LONG " + home_ + "/" + longer + "\r\nOUTBOUND = %LONG%\r\n", 4, "OUTBOUND"},
      {outbound + "NODELIST = " + home_ + "/" + longer + "\r\n", 4, "NODELIST"},
      {outbound + "DYNAMICPATH = " + home_ + "/" + longer + "\r\n", 4, "DYNAMICPATH"},
      {outbound + "ROUTE = " + home_ + "/" + longer + longer + "\r\n", 4, "ROUTE"},
      {outbound + "LOGFILE = " + home_ + "/" + longer + "\r\n", 4, "LOGFILE"},
      {outbound + "TRAFFICLOG = " + home_ + "/" + longer + "\r\n", 4, "TRAFFICLOG"},
      {outbound + "NETMAIL = FIDO, " + home_ + "/" + longer + "\r\n", 4, "NETMAIL"},
      {outbound + "INBOUND = " + home_ + "/" + longer + "\r\n", 4, "INBOUND"},
      {outbound + "[LINK]\r\nNODE = 2:5020/100\r\nFILEBOX = " + home_ + "/" + longer + "\r\n", 6,
       "FILEBOX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.substr(0, 40));
    Configure(c.lines);
    std::string out;
    EXPECT_EQ(Korvane("", &out), 16);
    EXPECT_NE(out.find("\nError in line " + std::to_string(c.line_number) + " of " + home_ +
                       "/KORVANE.CFG\a\n" + c.keyword +
                       ": path too long (the line has more than 255 characters)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Scanning"), std::string::npos) << "no mail run: " << out;
    EXPECT_FALSE(Exists("KORSTART.001"));
    EXPECT_FALSE(Exists(fits)) << "nothing made at the cut path";
  }
  // A line of exactly 255 characters holds its path whole.
  ASSERT_EQ(mkdir((home_ + "/" + fits).c_str(), 0755), 0);
  Configure("OUTBOUND = " + home_ + "/" + fits + "\r\n");
  std::string out;
  EXPECT_EQ(Korvane("", &out), 0) << out;
}

}  // namespace
}  // namespace kv
