/*
 * Checks the message chosen for each DOS error code against a small real directory tree, because
 * the wording depends on what exists on disk. One table pairs a code and path with the full
 * expected text, and a single loop runs it. The tree is built before the table is used and removed
 * afterwards.
 */
#include "common/problem_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/platform/platform.h"

namespace kv {
namespace {

TEST(FileProblemText, NamesWhatIsMissingOrRefused) {
  std::string dir = ::testing::TempDir() + "kv_problem_text/";
  // A leftover tree from an interrupted run could hold directories that the cases expect to be
  // missing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "sub");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // loop.
  std::ofstream(dir + "file.cfg") << "x";
  struct Case {
    uint16_t code;
    std::string path;
    std::string text;
  } cases[] = {
      {platform::kDosFileNotFound, dir + "KORVANE.CFG", "No such file: " + dir + "KORVANE.CFG"},
      {platform::kDosFileNotFound, dir + "a/b/KORVANE.CFG", "No such directory: " + dir + "a/"},
      {platform::kDosPathNotFound, dir + "sub/x/y/z.log", "No such directory: " + dir + "sub/x/"},
      {platform::kDosAccessDenied, dir + "sub", "A directory, not a file: " + dir + "sub"},
      {platform::kDosAccessDenied, dir + "file.cfg", "Permission denied: " + dir + "file.cfg"},
      {platform::kDosSharingViolation, dir + "file.cfg",
       "In use by another program: " + dir + "file.cfg"},
      {platform::kDosDiskFull, dir + "file.cfg", "The disk is full: " + dir + "file.cfg"},
      {platform::kDosInvalidData, dir + "file.cfg", "System error 13 on " + dir + "file.cfg"},
      {platform::kDosFileNotFound, "KORVANE.CFG", "No such file: KORVANE.CFG"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileProblemText(c.code, c.path), c.text) << c.path;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
