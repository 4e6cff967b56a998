// ScanArea over a *.MSG area with the run context of the process: every new
// message is taken once, mail already sent stays as it is, and an area that
// cannot be opened is reported and raises the exit level.
#include "router/routing/area_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "router/routing/scan_fixture.h"

namespace kv {
namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ScanTest, EveryNewMessageIsPackedOnce) {
  AddRule(Flavour::kCrash, "2:5030/1", "2:5030/*");
  WriteMessage(1, {2, 5030, 1, 0}, msg_attr::kLocal);
  WriteMessage(2, {2, 5030, 1, 0}, msg_attr::kLocal | msg_attr::kSent);
  WriteMessage(3, {2, 5030, 1, 0}, msg_attr::kLocal | msg_attr::kPrivate);
  ::testing::internal::CaptureStdout();
  ScanArea(ProcessContext(), area_, false);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(console, "Packed msg 2:5020/1 --> 2:5030/1 Crash\n"), 2) << console;
  EXPECT_EQ(Attributes(1), msg_attr::kLocal | msg_attr::kSent);
  EXPECT_EQ(Attributes(2), msg_attr::kLocal | msg_attr::kSent);
  EXPECT_EQ(Attributes(3), msg_attr::kLocal | msg_attr::kPrivate | msg_attr::kSent);
  const std::string packet = scratch_->Read("out/13a60001.cut");
  EXPECT_EQ(Count(packet, "Hello\r"), 2);
  EXPECT_EQ(kv::Run().exit_level, 0);

  // A second scan finds nothing new.
  ::testing::internal::CaptureStdout();
  ScanArea(ProcessContext(), area_, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(scratch_->Read("out/13a60001.cut"), packet);
}

TEST_F(ScanTest, AnAreaThatCannotBeOpenedIsReported) {
  area_.path = scratch_->File("missing/");
  ::testing::internal::CaptureStdout();
  ScanArea(ProcessContext(), area_, false);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.rfind("Error ", 0), 0u) << console;
  EXPECT_NE(console.find(" in " + area_.path + "\a\n"), std::string::npos) << console;
  EXPECT_EQ(kv::Run().exit_level, kExitWriteError);
  EXPECT_NE(Log().find("Error "), std::string::npos);
}

}  // namespace
}  // namespace kv
