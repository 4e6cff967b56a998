// CHAN's move record: the last whole step counts, whatever a power failure
// cut off after it.
#include "outtool/fexo_move_record.h"

#include <gtest/gtest.h>

#include "common/testing/scratch_dir.h"

namespace kv {
namespace {

// Tests the move record at two levels: the parser on strings held in memory, then the writer and
// reader on a file in a scratch directory. Both build their steps with FormatMoveStep, so the
// comparison with literal text in the first test is what pins the format itself.
TEST(FexoMoveRecord, LastWholeStepCounts) {
  const std::string first = FormatMoveStep({0, 120, "/out/139c0005.clo"});
  // The blank inside the directory name shows that just the first three blanks separate fields;
  // the 24 characters after them are the name.
  const std::string second = FormatMoveStep({51, 4000, "/out/my out/139c0005.clo"});
  ASSERT_EQ(first, "0 120 17 /out/139c0005.clo\r\n");
  // Cut to 20 characters, the second step keeps "51 4000 24 " and 9 characters of its name, so the
  // length 24 rejects it even when a line end follows.
  struct Case {
    std::string content;
    bool found;
    int64_t lines_done;
    int64_t target_size;
    std::string target;
  } cases[] = {
      {first, true, 0, 120, "/out/139c0005.clo"},
      {first + second, true, 51, 4000, "/out/my out/139c0005.clo"},
      // Torn in the name, in a number, before the line end; cut name ended
      // by a later appender's line end.
      {first + second.substr(0, 20), true, 0, 120, "/out/139c0005.clo"},
      {first + "51 40", true, 0, 120, "/out/139c0005.clo"},
      {first + second.substr(0, second.size() - 2), true, 0, 120, "/out/139c0005.clo"},
      {first + second.substr(0, 20) + "\r\n", true, 0, 120, "/out/139c0005.clo"},
      {"", false, 0, 0, ""},
      {std::string(30, '\0'), false, 0, 0, ""},
      {"x 1 3 abc\r\n", false, 0, 0, ""},
      {"1 2 0 \r\n", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    MoveStep step;
    ASSERT_EQ(ParseMoveRecord(c.content, &step), c.found);
    if (!c.found) continue;
    EXPECT_EQ(step.lines_done, c.lines_done);
    EXPECT_EQ(step.target_size, c.target_size);
    EXPECT_EQ(step.target, c.target);
  }
}

TEST(FexoMoveRecord, StepsAppendToTheRecordFile) {
  testing::ScratchDir dir;
  const std::string record = dir / "139c0005.hl#";
  MoveStep step;
  EXPECT_FALSE(ReadMoveRecord(record, &step));
  ASSERT_EQ(WriteMoveStep(record, {0, 10, dir / "139c0005.clo"}), 0);
  // Must append to the file the first write created; the reader then gives 7 and 300 because the
  // later line wins.
  ASSERT_EQ(WriteMoveStep(record, {7, 300, dir / "139c0005.clo"}), 0);
  ASSERT_TRUE(ReadMoveRecord(record, &step));
  EXPECT_EQ(step.lines_done, 7);
  EXPECT_EQ(step.target_size, 300);
  EXPECT_EQ(step.target, dir / "139c0005.clo");
  EXPECT_EQ(dir.Read("139c0005.hl#"), FormatMoveStep({0, 10, dir / "139c0005.clo"}) +
                                          FormatMoveStep({7, 300, dir / "139c0005.clo"}));
}

}  // namespace
}  // namespace kv
