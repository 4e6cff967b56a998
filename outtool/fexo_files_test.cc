// What fexo's appender finds at a flow file's end before it adds a line:
// an open last line is ended, and zeros a power cut left where an unsynced
// append was go with the piece of a line before them.
#include "outtool/fexo_files.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/scratch_dir.h"

namespace kv {
namespace {

TEST(FexoAppender, TheFileEndIsMadeWholeBeforeALineIsAdded) {
  using namespace std::string_literals;
  const std::string page(4096, '\0');
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"whole lines", "/a\r\n", "/a\r\n/new\r\n"},
      {"an open last line", "/a\r\n/b", "/a\r\n/b\r\n/new\r\n"},
      {"a lone CR", "/a\r", "/a\r\n/new\r\n"},
      {"an append lost, its size kept", "/a\r\n"s + page, "/a\r\n/new\r\n"},
      {"an append cut inside a line", "/a\r\n/b\r\n/c"s + page + page, "/a\r\n/b\r\n/new\r\n"},
      {"nothing but zeros", page, "/new\r\n"},
  };
  testing::ScratchDir scratch("kv_fexo_files");
  for (const Case& c : cases) {
    const std::string path = scratch.Root() + "/139c0064.flo";
    testing::WriteWholeFile(path, c.before);
    FexoAppender file;
    ASSERT_EQ(file.Open(path), 0) << c.what;
    ASSERT_EQ(file.WriteLine("/new"), 0) << c.what;
    ASSERT_EQ(file.Close(), 0) << c.what;
    EXPECT_EQ(testing::ReadWholeFile(path), c.after) << c.what;
  }
}

}  // namespace
}  // namespace kv
