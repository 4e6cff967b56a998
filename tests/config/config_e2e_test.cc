// The router run on broken configuration and route files: console text,
// exit code and the log line of a route file error, as batch files and the
// sysop see them. Each case gets a home directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f << text;
}

class KorvaneConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = ::testing::TempDir() + "kv_config_e2e_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }

  // Runs korvane with KORVANE = home; stores its console output.
  int Korvane(const std::string& args) {
    const char* bin = std::getenv("KV_BIN");
    std::string cmd = "cd " + home_ + " && KORVANE=" + home_ + " " + (bin ? bin : ".") +
                      "/korvane " + args + " >" + home_ + "console.txt 2>&1; echo $? >" + home_ +
                      "rc.txt";
    if (std::system(cmd.c_str()) != 0) return -1;
    console_ = ReadFile(home_ + "console.txt");
    return std::atoi(ReadFile(home_ + "rc.txt").c_str());
  }

  std::string home_;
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
  EXPECT_NE(log.find("KVN  Options: /Cmy.cfg\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KVN  Error in " + home_ + "route.txt\r\n"), std::string::npos) << log;
}

TEST_F(KorvaneConfigTest, BrokenIndexStopsWithEightUnlessOldIndex) {
  std::filesystem::create_directories(home_ + "nodelist");
  WriteFile(home_ + "nodelist/NODEF.KVN", "x");  // shorter than its header
  WriteFile(home_ + "KORVANE.CFG", "[MAIN]\nNODELIST = " + home_ + "nodelist\n");
  EXPECT_EQ(Korvane(""), 8);
  EXPECT_NE(console_.find("Nodelist index is incorrect\a\n"), std::string::npos) << console_;
}

}  // namespace
