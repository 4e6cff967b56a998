// The router run on broken configuration and route files: console text,
// exit code and the log line of a route file error, as batch files and the
// sysop see them. Each case gets a home directory of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Writes small configuration, route and nodelist files into a home directory, runs korvane on them
// through the shell, and compares its exit code, console text and log with fixed strings. A test
// first writes its files with WriteFile, then calls Korvane(), which returns the exit code and
// leaves the output in console_ for the checks. The index tests also run tamreld beforehand to
// compile a real index. ReadFile gives an empty string for a file it can't open, so a missing log
// fails the search for its text.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces any earlier content. The directory must already exist: a failed open is not reported
// here and shows only as an unexpected result of the run.
void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f << text;
}

class KorvaneConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is part of home_, so file names are appended to it directly. The test's
    // name keeps the directories of different tests apart.
    home_ = ::testing::TempDir() + "kv_config_e2e_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // No TearDown removes the directory, so what an earlier run of the same test left is cleared
    // here.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }

  // Runs korvane with KORVANE = home; stores its console output.
  int Korvane(const std::string& args) {
    const char* bin = std::getenv("KV_BIN");
    // The shell changes to home_ before it starts the program, so a relative KV_BIN would be
    // looked up from there. The paths are not quoted and must hold no spaces.
    std::string cmd = "cd " + home_ + " && KORVANE=" + home_ + " " + (bin ? bin : ".") +
                      "/korvane " + args + " >" + home_ + "console.txt 2>&1; echo $? >" + home_ +
                      "rc.txt";
    // The command ends with echo, so a nonzero status means the shell failed or rc.txt could not
    // be written, not that korvane returned an error. Without this check a missing rc.txt would
    // read as exit code 0.
    if (std::system(cmd.c_str()) != 0) return -1;
    console_ = ReadFile(home_ + "console.txt");
    return std::atoi(ReadFile(home_ + "rc.txt").c_str());
  }

  std::string home_;
  // Standard output and standard error of the latest run together; the next run replaces it.
  std::string console_;
};

TEST_F(KorvaneConfigTest, ErrorNamesThePhysicalLine) {
  WriteFile(home_ + "KORVANE.CFG",
            "; node\r\n\r\n[MAIN]\r\nADDRESS = 2:5020/100\r\nADRESS = 1\r\n");
  EXPECT_EQ(Korvane(""), 16);
  EXPECT_NE(console_.find("\nError in line 5 of " + home_ + "KORVANE.CFG\a\n"), std::string::npos)
      << console_;
}

TEST_F(KorvaneConfigTest, MissingFileGivenWithC) {
  EXPECT_EQ(Korvane("/C" + home_ + "other.cfg"), 16);
  EXPECT_NE(console_.find("\nCan't open file " + home_ + "other.cfg\a\n"), std::string::npos)
      << console_;
}

TEST_F(KorvaneConfigTest, RouteFileErrorIsLogged) {
  WriteFile(home_ + "my.cfg", "[MAIN]\nLOGFILE = " + home_ + "kv.log\nROUTE = route.txt\n");
  WriteFile(home_ + "route.txt", "ROUTECRASH 2:5020/1 2:*\nSCHED NIGHT 23 24 ALL\n");
  EXPECT_EQ(Korvane("/Cmy.cfg"), 16);
  EXPECT_NE(console_.find("Error in line 2 of " + home_ + "route.txt"), std::string::npos)
      << console_;
  std::string log = ReadFile(home_ + "kv.log");
  EXPECT_NE(log.find("KVN  begin, Korvane/DOS 0.46/beta [task 1"), std::string::npos) << log;
  // Log lines end in CR LF even though both input files here use a bare LF.
  EXPECT_NE(log.find("KVN  Options: /Cmy.cfg\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KVN  Error in " + home_ + "route.txt\r\n"), std::string::npos) << log;
}

TEST_F(KorvaneConfigTest, BrokenIndexStopsWithEightUnlessOldIndex) {
  std::filesystem::create_directories(home_ + "nodelist");
  WriteFile(home_ + "nodelist/NODEF.KVN", "x");  // shorter than its header
  // No OUTBOUND is set either, which alone would give 16; the index is checked first and gives 8.
  WriteFile(home_ + "KORVANE.CFG", "[MAIN]\nNODELIST = " + home_ + "nodelist\n");
  EXPECT_EQ(Korvane(""), 8);
  EXPECT_NE(console_.find("Nodelist index is incorrect\a\n"), std::string::npos) << console_;
}


// Each refused line names what is wrong on the line after the Part's text,
// in the configuration and in the route file alike.
TEST_F(KorvaneConfigTest, EachErrorSaysWhatIsWrong) {
  struct Case {
    const char* what;
    std::string config;  // after [MAIN]
    std::string route;   // ROUTE.CFG, when not empty
    std::string console;
  } cases[] = {
      {"misspelt keyword", "NETMIAL = FIDO, /tmp\r\n", "",
       "\nError in line 2 of KORVANE.CFG\a\nUnknown keyword NETMIAL\n"},
      {"bad address", "ADDRESS = 2:50x0/1\r\n", "",
       "\nError in line 2 of KORVANE.CFG\a\nNot an address: 2:50x0/1\n"},
      {"bad boolean", "KILLINTRANSIT = Maybe\r\n", "",
       "\nError in line 2 of KORVANE.CFG\a\nNot Yes or No: Maybe\n"},
      {"number out of range", "TASKNUMBER = 5000\r\n", "",
       "\nError in line 2 of KORVANE.CFG\a\nNot a number from 0 to 4095: 5000\n"},
      {"password before node", "[LINK]\r\nPASSWORD = X\r\n", "",
       "\nError in line 3 of KORVANE.CFG\a\nPASSWORD before the first NODE line of [LINK]\n"},
      {"route keyword", "ROUTE = ROUTE.CFG\r\n", "; routes\r\nROUTEFAST 2:5020/1 2:*\r\n",
       "\nError in line 2 of ROUTE.CFG\a\nUnknown keyword ROUTEFAST\n"},
      {"route without mask", "ROUTE = ROUTE.CFG\r\n", "ROUTECRASH 2:5020/100\r\n",
       "\nError in line 1 of ROUTE.CFG\a\nROUTECRASH needs at least one address mask\n"},
      {"route mask", "ROUTE = ROUTE.CFG\r\n", "SENDHOLD 2:50x0/*\r\n",
       "\nError in line 1 of ROUTE.CFG\a\nNot an address mask: 2:50x0/*\n"},
      {"twice the same event", "ROUTE = ROUTE.CFG\r\n", "SCHED A\r\nSCHED A\r\n",
       "\nError in line 2 of ROUTE.CFG\a\nEvent A is defined twice\n"},
      {"missing route file", "ROUTE = NOROUTE.CFG\r\n", "",
       "\nCan't open file NOROUTE.CFG\a\nNo such file: NOROUTE.CFG\n"
       "The route file is named by ROUTE in KORVANE.CFG.\n"},
  };
  for (const Case& c : cases) {
    // All cases share one home directory; emptying it keeps one case's ROUTE.CFG from reaching the
    // next.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    WriteFile(home_ + "KORVANE.CFG", "[MAIN]\r\n" + c.config);
    if (!c.route.empty()) WriteFile(home_ + "ROUTE.CFG", c.route);
    EXPECT_EQ(Korvane(""), 16) << c.what;
    // Paths are shown whole; the table names them from the home directory.
    std::string expected = c.console;
    for (const char* name : {"KORVANE.CFG", "NOROUTE.CFG", "ROUTE.CFG"}) {
      // The leading space keeps ROUTE.CFG from matching inside NOROUTE.CFG, and a name already
      // completed has a slash before it. The step lands just past the start of the name: with a
      // home_ of 10 characters and the space at 20, the name moves to 31 and the search goes on
      // from 32.
      for (size_t p = 0; (p = expected.find(std::string(" ") + name, p)) != std::string::npos;
           p += home_.size() + 2) {
        expected.insert(p + 1, home_);
      }
    }
    EXPECT_NE(console_.find(expected), std::string::npos) << c.what << "\n" << console_;
  }
}

TEST_F(KorvaneConfigTest, MissingConfigurationSaysWhereItWasLookedFor) {
  EXPECT_EQ(Korvane(""), 16);
  EXPECT_NE(console_.find("\nCan't open file " + home_ + "KORVANE.CFG\a\nNo such file: " + home_ +
                          "KORVANE.CFG\nLooked for in " + home_ +
                          ", the directory named by the environment variable KORVANE; give "
                          "another file with /Cfile.\n"),
            std::string::npos)
      << console_;

  // KORVANE naming a directory that is not there.
  const char* bin = std::getenv("KV_BIN");
  // Korvane() sets KORVANE to home_ itself, so this run needs its own command. No echo follows, so
  // the exit code comes from the status of system().
  std::string cmd = "KORVANE=" + home_ + "nodir " + (bin ? bin : ".") + "/korvane >" + home_ +
                    "console.txt 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 16);
  console_ = ReadFile(home_ + "console.txt");
  EXPECT_NE(console_.find("\nCan't open file " + home_ + "nodir/KORVANE.CFG\a\nNo such "
                          "directory: " + home_ + "nodir/\n"),
            std::string::npos)
      << console_;
}

TEST_F(KorvaneConfigTest, LogFileThatCannotBeWrittenWarnsOnce) {
  std::filesystem::create_directories(home_ + "out");
  // The outbound exists and the index warning is suppressed, which leaves the log file's missing
  // directory as the only trouble.
  WriteFile(home_ + "KORVANE.CFG", "[MAIN]\r\nLOGFILE = " + home_ +
                                       "nodir/korvane.log\r\nSUPPRESSNODELISTWARNING = Yes\r\n"
                                       "OUTBOUND = " + home_ + "out\r\n");
  EXPECT_EQ(Korvane("/T0"), 0);
  const std::string warning = "Warning: can't write to log file " + home_ +
                              "nodir/korvane.log (No such directory: " + home_ +
                              "nodir/); the run goes on without it\n";
  size_t at = console_.find(warning);
  EXPECT_NE(at, std::string::npos) << console_;
  // Starting one character further skips the warning already found. Had none been found, at + 1
  // would wrap to 0, but the check above has failed by then.
  EXPECT_EQ(console_.find("Warning", at + 1), std::string::npos) << "one warning\n" << console_;
}

// NODEX.KVN that can't be opened: the error, then which file and why.
TEST_F(KorvaneConfigTest, BossIndexThatCannotBeOpenedIsNamedWithTheReason) {
  const char* bin = std::getenv("KV_BIN");
  const std::string nodelist = home_ + "nodelist/";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get the full path as their
    // argument.
    void (*spoil)(const std::string& nodex);
    // A missing file is reported in capitals, an existing one as it is spelled on disk.
    std::string shown;  // the name in the report
    const char* reason;
  } cases[] = {
      {"missing", [](const std::string& nodex) { std::filesystem::remove(nodex); }, "NODEX.KVN",
       "No such file or directory"},
      {"a link to itself",
       [](const std::string& nodex) {
         std::filesystem::remove(nodex);
         // The relative target is resolved in the link's own directory, so the link leads back to
         // itself.
         std::filesystem::create_symlink("nodex.kvn", nodex);
       },
       "nodex.kvn", "Too many levels of symbolic links"},
      {"a directory",
       [](const std::string& nodex) {
         std::filesystem::remove(nodex);
         std::filesystem::create_directory(nodex);
       },
       "nodex.kvn", "not a file"},
  };
  for (const Case& c : cases) {
    // The case before left a link or a directory in place of the index file, so each case compiles
    // a new index and then spoils that one file.
    std::filesystem::remove_all(nodelist);
    std::filesystem::create_directories(nodelist);
    WriteFile(nodelist + "TAMREL.CFG", "NODELIST NODELIST.001\r\n");
    WriteFile(nodelist + "NODELIST.001", "Zone,2,Z,C,S,-Unpublished-,300\r\n,1,N,C,S,7-1,300\r\n");
    ASSERT_EQ(std::system(
                  ("cd " + nodelist + " && " + (bin ? bin : ".") + "/tamreld >/dev/null").c_str()),
              0);
    c.spoil(nodelist + "nodex.kvn");
    WriteFile(home_ + "KORVANE.CFG",
              "[MAIN]\r\nNODELIST = " + nodelist + "\r\nLOGFILE = " + home_ + "kv.log\r\n");
    EXPECT_EQ(Korvane(""), 8) << c.what;
    const std::string failure = "Can't open " + nodelist + c.shown + ": " + c.reason;
    EXPECT_NE(console_.find("Nodelist opening error 431\a\n" + failure + "\n"), std::string::npos)
        << c.what << "\n"
        << console_;
    // kv.log is not removed between cases, but each failure text differs, so an earlier entry
    // can't satisfy a later case.
    EXPECT_NE(ReadFile(home_ + "kv.log").find(failure + "\r\n"), std::string::npos) << c.what;
  }
}

TEST_F(KorvaneConfigTest, OutOfDateIndexSaysRunTamreld) {
  const char* bin = std::getenv("KV_BIN");
  std::string nodelist = home_ + "nodelist/";
  std::filesystem::create_directories(nodelist);
  WriteFile(nodelist + "TAMREL.CFG", "NODELIST NODELIST.999\r\n");
  WriteFile(nodelist + "NODELIST.001", "Zone,2,Z,C,S,-Unpublished-,300\r\n,1,N,C,S,7-1,300\r\n");
  ASSERT_EQ(std::system(("cd " + nodelist + " && " + (bin ? bin : ".") + "/tamreld >/dev/null")
                            .c_str()),
            0);
  // This must come after tamreld has run: the index was made from the two-line list, and the file
  // now holds one line.
  WriteFile(nodelist + "NODELIST.001", "Zone,2,Z,C,S,-Unpublished-,300\r\n");  // a new size
  WriteFile(home_ + "KORVANE.CFG", "[MAIN]\r\nNODELIST = " + nodelist + "\r\n");
  EXPECT_EQ(Korvane(""), 8);
  EXPECT_NE(console_.find("Nodelist index is out of date\a\nThe nodelist changed since the index "
                          "in " + nodelist + " was compiled: run tamreld.\n"),
            std::string::npos)
      << console_;
}

}  // namespace
