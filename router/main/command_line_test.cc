// The router's command line: options, values as typed or upper-cased,
// illegal options and help.
#include "router/main/command_line.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Each test hands an argument list to Parse, which runs ParseCommandLine with standard output
// captured and returns the options together with the printed text. Checking both shows that legal
// options print nothing and that illegal ones leave their option at its default. Help ends the
// process, so it is tested in a child process.
RunOptions Parse(const std::vector<std::string>& args, std::string* console) {
  RunOptions o;
  Console screen;
  testing::internal::CaptureStdout();
  ParseCommandLine(args, &o, screen);
  *console = testing::internal::GetCapturedStdout();
  return o;
}

TEST(CommandLine, Options) {
  std::string out;
  RunOptions o = Parse({}, &out);
  EXPECT_EQ(o.config_path, "KORVANE.CFG");
  EXPECT_EQ(o.task_number, -1);
  EXPECT_EQ(out, "");

  o = Parse({"/c\\mail\\my.cfg", "/eNight", "/r", "/k", "/o", "/s", "/t7", "/#2:5020/1"}, &out);
  EXPECT_EQ(o.config_path, "\\mail\\my.cfg");
  EXPECT_TRUE(o.event_given);
  EXPECT_EQ(o.event_name, "NIGHT");
  EXPECT_TRUE(o.repack_requested);
  EXPECT_EQ(o.repack_mask, "*");
  EXPECT_TRUE(o.kill_empty_outbounds && o.force_old_index && o.force_rescan);
  EXPECT_EQ(o.task_number, 7);
  EXPECT_TRUE(o.node_query);
  EXPECT_EQ(o.node_query_address, "2:5020/1");
  EXPECT_EQ(out, "");

  // The bare /C leaves the path to the argument after it, the bare /# asks with an empty address,
  // and /T0 is a real task number, distinct from the default -1.
  o = Parse({"/C", "/C \"my file.cfg\" ", "/R2:5020/*@fidonet", "/#", "/T0", "/E"}, &out);
  EXPECT_EQ(o.config_path, "my file.cfg");
  EXPECT_EQ(o.repack_mask, "2:5020/*@fidonet");
  EXPECT_TRUE(o.node_query);
  EXPECT_EQ(o.node_query_address, "");
  EXPECT_EQ(o.task_number, 0);
  EXPECT_TRUE(o.event_given);
  EXPECT_EQ(o.event_name, "");
}

TEST(CommandLine, IllegalOptionsAreReportedAndSkipped) {
  std::string out;
  // /Kx fails because /K is compared as a whole argument, /t4096 is one above the limit, and the
  // /s at the end shows that the loop goes on after refusals.
  RunOptions o = Parse({"/t4096", "/T-1", "/tx", "/x", "/Kx", "/R1:#/5", "/#1:2x/3", "/s"}, &out);
  EXPECT_EQ(o.task_number, -1);
  EXPECT_FALSE(o.repack_requested);
  EXPECT_FALSE(o.node_query);
  EXPECT_FALSE(o.kill_empty_outbounds);
  EXPECT_TRUE(o.force_rescan);
  EXPECT_EQ(out,
            "Illegal option: /T4096\nIllegal option: /T-1\nIllegal option: /TX\n"
            "Illegal option: /X\nIllegal option: /KX\nIllegal option: /R1:#/5\n"
            "Illegal option: /#1:2X/3\n\n");
}

TEST(CommandLineDeathTest, HelpExitsWithZero) {
  for (const char* help : {"?", "/?", "-?"}) {
    // The /x behind the help argument is never reached, since ParseCommandLine exits at once.
    EXPECT_EXIT(
        {
          RunOptions o;
          Console screen;
          ParseCommandLine({"/s", help, "/x"}, &o, screen);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_NE(UsageText().find("    /#[addr]      --  Get nodelist info\n\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
