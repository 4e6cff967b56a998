// Reading whole configuration and route files: the start-up actions and
// their log lines, the index results, and every failure with its console
// text and exit code (death tests; the child's console goes to a file that
// the test then reads).
#include "router/config/config_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/config/settings.h"
#include "router/config/startup.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_options.h"
#include "router/runtime/run_state.h"
#include "router/runtime/task_semaphore.h"
#include "router/runtime/terminate.h"

namespace kv {
namespace {

// The process's settings and run, as the reader fills them.
ConfigContext ReaderContext() {
  return ConfigContext{MutableSettings(), kv::Run(), MutableRoutes()};
}

// One directory per test: ctest runs the tests of this file side by side.
std::string Dir() {
  // Works just while a test is running, since the name comes from the current test. The final
  // slash is needed because the reader joins home directory and file name without adding one.
  return ::testing::TempDir() + "kv_config_reader_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
}

// Binary mode keeps the line ends exactly as the test wrote them, so both CRLF and bare LF files
// reach the reader.
void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f << text;
}

// Also binary, so that CRLF in the log can be compared. A file that does not exist reads as an
// empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The console of a death test's child, kept for the parent to read.
std::string ConsoleFile() { return Dir() + "console.txt"; }
// Called inside the death test statement, so the child's stdout is redirected and the parent's is
// not. EXPECT_EXIT itself matches stderr, which is why its pattern is empty and the console text
// is checked through this file.
void ConsoleToFile() { std::freopen(ConsoleFile().c_str(), "w", stdout); }

// Fixture for whole runs of ReadConfiguration on real files. It resets the run, the index opener,
// the log and the output files, but not the settings, because ReadConfiguration starts by
// resetting those itself.
class ConfigReaderTest : public ::testing::Test {
 protected:
  // In the threadsafe style the child process starts the test again from the beginning, so this
  // function and the writing of the files run in the child too, before the statement that is
  // expected to exit.
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::filesystem::create_directories(Dir());
    kv::Run().options = RunOptions();
    // ReadConfiguration may move the home directory to the system's configuration directory when
    // the file is not found here, so it is set anew for every case.
    kv::Run().home_directory = Dir();
    kv::Run().utc_offset = 0;
    SetIndexOpener(nullptr);
    LogInit("KVN ", "NUL", "!");
    kv::Run().arguments.clear();
    // FullRun checks the first bytes of the log, so a file left by an earlier run must not be
    // there to be appended to.
    std::remove((Dir() + "kv.log").c_str());
    std::remove(ConsoleFile().c_str());
  }
  // Uses the file name that the default run options look for, so no option is needed to find it.
  void Config(const std::string& text) { WriteFile(Dir() + "KORVANE.CFG", text); }
};

TEST_F(ConfigReaderTest, FullRun) {
  Config(
      "; node configuration\r\n"
      "[MAIN]\r\n"
      "ADDRESS = 2:5020/100\r\n"
      "LOGFILE = " +
      Dir() +
      "kv.log\r\n"
      "ROUTE = route.cfg\r\n"
      "CHECKLISTED = 2:*\r\n"
      "NODELIST = /nodelist\r\n"
      "MAXINDEXAGE = 2\r\n"
      "[LINK]\r\n"
      "NODE = 2:5030/*\r\n"
      "[FEXO]\r\n"
      "WHATEVER fexo = wants\r\n");
  // The poll takes the name of the schedule open at that point, so it must follow the SCHED line
  // to be recorded under NIGHT.
  WriteFile(Dir() + "route.cfg",
            "ROUTECRASH 2:5020/1 2:5020/*\r\n"
            "SCHED NIGHT 0:00 6:00 ALL\r\n"
            "POLLCRASH 2:5020/1\r\n");
  std::string index_dir;
  int32_t index_age = 0;
  // Stands in for the real index and records what it is asked for. It refers to locals of this
  // test, and the next SetUp replaces it before another run could call it.
  SetIndexOpener([&](const std::string& dir, int32_t age, bool) -> uint16_t {
    index_dir = dir;
    index_age = age;
    return 0;
  });
  // These are just the texts for the "Options:" log line. They are not parsed here: in spite of
  // /T5 the log below says task 1.
  kv::Run().arguments = {"/T5", "/x"};
  EXPECT_EQ(ReadConfiguration(ReaderContext()), kExitOk);

  const Settings& s = GetSettings();
  EXPECT_EQ(index_dir, "/nodelist/");
  // MAXINDEXAGE is given in days and passed on in seconds: 2 * 86400 = 172800.
  EXPECT_EQ(index_age, 2 * 86400);
  EXPECT_TRUE(s.index_open);
  EXPECT_EQ(s.checklisted.size(), 1u);
  // One NODE entry plus the catch-all that CompleteSettings adds.
  EXPECT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.dynamic_path, Dir());
  EXPECT_EQ(GetRoutes().rules.size(), 1u);
  EXPECT_EQ(GetRoutes().schedules.size(), 1u);
  EXPECT_EQ(GetRoutes().polls.at(0).schedule_name, "NIGHT");

  std::string log = ReadFile(Dir() + "kv.log");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(0, 2), "\r\n");  // EMPTYLOGLINE
  // The search text ends before the process number, which differs from run to run.
  EXPECT_NE(log.find("KVN  begin, Korvane/DOS 0.46/beta [task 1, pid "), std::string::npos) << log;
  EXPECT_NE(log.find("KVN  Using "), std::string::npos);
  EXPECT_NE(log.find("KVN  Options: /T5 /x\r\n"), std::string::npos);
}

// SetUp leaves no index opener, and the run still succeeds. Without an index the CHECKLISTED
// entries are dropped, so later code sees an empty list.
TEST_F(ConfigReaderTest, MissingIndexWarnsAndDropsChecklisted) {
  Config("[MAIN]\nCHECKLISTED = 2:*\n");
  EXPECT_EQ(ReadConfiguration(ReaderContext()), kExitOk);
  EXPECT_FALSE(GetSettings().index_open);
  EXPECT_TRUE(GetSettings().checklisted.empty());
  EXPECT_TRUE(GetRoutes().rules.empty());  // ROUTE = NUL
}

// The same missing index, but with the warning suppressed the list is left as the file gave it.
TEST_F(ConfigReaderTest, SuppressedWarningKeepsChecklisted) {
  Config("[MAIN]\nCHECKLISTED = 2:*\nSUPPRESSNODELISTWARNING = Yes\n");
  EXPECT_EQ(ReadConfiguration(ReaderContext()), kExitOk);
  EXPECT_EQ(GetSettings().checklisted.size(), 1u);
}

// Result 420 ends the run with exit code 8 in the Failures test; with OLDINDEX = Yes the run goes
// on instead, without index and without the CHECKLISTED entries.
TEST_F(ConfigReaderTest, OldIndexGoesOnWithoutIndex) {
  Config("[MAIN]\nCHECKLISTED = 2:*\nOLDINDEX = Yes\n");
  SetIndexOpener([](const std::string&, int32_t, bool) -> uint16_t { return 420; });
  EXPECT_EQ(ReadConfiguration(ReaderContext()), kExitOk);
  EXPECT_FALSE(GetSettings().index_open);
  EXPECT_TRUE(GetSettings().checklisted.empty());
}

TEST_F(ConfigReaderTest, Failures) {
  struct Case {
    const char* config;  // "" : no configuration file at all
    const char* route;
    uint16_t opener_result;
    int exit_code;
    std::string console;
  } cases[] = {
      {"; comment\n\nADDRESS = 2:5020/100\n", "", 0, 16,
       "\nError in line 3 of " + Dir() + "KORVANE.CFG\a\n"},
      {"[MAIN]\r\n; c\r\n\r\nADDRESS 2:5020/100\r\n", "", 0, 16,
       "Error in line 4 of " + Dir() + "KORVANE.CFG"},
      {"[MAIN]\nPASSWORD = x\n", "", 0, 16, "Error in line 2 of "},
      {"", "", 0, 16, "\nCan't open file " + Dir() + "KORVANE.CFG\a\n"},
      {"[MAIN]\nROUTE = route.cfg\n", "ROUTECRASH 2:5020/1 2:*\n;\nPOLLCRASH 2:*\n", 0, 16,
       "Error in line 3 of " + Dir() + "route.cfg"},
      {"[MAIN]\nROUTE = missing.cfg\n", "", 0, 16, "Can't open file " + Dir() + "missing.cfg"},
      {"[MAIN]\n", "", 401, 8, "Nodelist index is out of date\a\n"},
      {"[MAIN]\n", "", 420, 8, "Nodelist index is incorrect\a\n"},
      {"[MAIN]\n", "", 433, 8, "Nodelist opening error 433\a\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    // SetUp does not remove the configuration, and without this the case that needs no file would
    // read the one of the case before.
    std::remove((Dir() + "KORVANE.CFG").c_str());
    if (*c.config) Config(c.config);
    if (*c.route) WriteFile(Dir() + "route.cfg", c.route);
    uint16_t result = c.opener_result;
    SetIndexOpener([result](const std::string&, int32_t, bool) { return result; });
    // The child turns the returned code into its exit code through Terminate, while the parent
    // goes on and reads what the child printed.
    EXPECT_EXIT(
        {
          ConsoleToFile();
          Terminate(kv::Run(), ReadConfiguration(ReaderContext()));
        },
        ::testing::ExitedWithCode(c.exit_code), "")
        << c.config;
    EXPECT_NE(ReadFile(ConsoleFile()).find(c.console), std::string::npos)
        << c.config << "\n"
        << ReadFile(ConsoleFile());
  }
}

TEST_F(ConfigReaderTest, ReadErrorIsAnIoError) {
  Config("[MAIN]\n");
  // The hook is installed in the child alone and makes each read fail with 30. Opening still
  // works, so the message is the I/O error and not "Can't open file".
  EXPECT_EXIT(
      {
        ConsoleToFile();
        platform::FaultHooks hooks;
        hooks.read = [](platform::FileHandle, size_t) -> uint16_t { return 30; };
        platform::SetFaultHooks(&hooks);
        Terminate(kv::Run(), ReadConfiguration(ReaderContext()));
      },
      ::testing::ExitedWithCode(16), "");
  EXPECT_NE(ReadFile(ConsoleFile()).find("\nI/O error in " + Dir() + "KORVANE.CFG\a\n"),
            std::string::npos)
      << ReadFile(ConsoleFile());
}

// The route file is read after the real log has been opened, so its errors appear there as well as
// on the console. The failed run still closes the log with its end line.
TEST_F(ConfigReaderTest, RouteErrorReachesTheLog) {
  Config("[MAIN]\nLOGFILE = " + Dir() + "kv.log\nROUTE = route.cfg\n");
  WriteFile(Dir() + "route.cfg", "\n\nROUTECRASH 2:5020/1\n");
  EXPECT_EXIT(Terminate(kv::Run(), ReadConfiguration(ReaderContext())),
              ::testing::ExitedWithCode(16), "");
  std::string log = ReadFile(Dir() + "kv.log");
  EXPECT_NE(log.find("! "), std::string::npos);
  EXPECT_NE(log.find("KVN  Error in " + Dir() + "route.cfg\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KVN  end\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
