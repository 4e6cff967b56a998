// tamreld and fexo on a disk that fills up. tamreld must keep the old index
// pair whole and current until both new files are written, and never take
// a pair of two compilations for current. fexo's SEND, FREQ and CHAN must
// stop with 10 and leave no piece of a line, CHAN must give the lines back
// to the flow file it took them from, and a file left by a stopped CHAN is
// recovered by the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/routing/e2e_support.h"

namespace kv::e2e {
namespace {

constexpr char kDiskFull[] = "No space left on device";

std::string FaultEnv(const std::string& pattern, int after) {
  return "LD_PRELOAD='" KV_FAULT_SHIM "' KV_FAULT_PATH='" + pattern +
         "' KV_FAULT_AFTER=" + std::to_string(after);
}

// The lines of a text file, each with its line end; a last piece without one
// is returned as it is, so a test can see it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

class TamreldWriteErrors : public ::testing::Test {
 protected:
  TamreldWriteErrors() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // The nodelist; a first one is dated an hour back, so that a changed one
  // written in the same second still has another stamp.
  void Nodelist(const std::string& extra_nodes) {
    WriteFile(dir_ / "NODELIST.123",
              ";A\r\nZone,2,Zone_Two,Earth,Zone_Coord,-Unpublished-,300,CM\r\n"
              "Host,5020,Net_5020,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
              ",1,Our_Node,Earth,Our_Sysop,-Unpublished-,300,CM\r\n" +
                  extra_nodes);
    if (extra_nodes.empty()) {
      fs::last_write_time(dir_ / "NODELIST.123",
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    WriteFile(dir_ / "Tamrel.cfg",
              "BASEDIR " + dir_.path().string() + "\r\nNODELIST NODELIST.123\r\n");
  }
  ProgramRun Tamreld(const std::string& env = "") {
    return RunProgram("tamreld", "", dir_.path().string(), env);
  }

  ScratchDir dir_;
};

TEST_F(TamreldWriteErrors, OldPairStaysWholeUntilBothNewFilesAreWritten) {
  int runs = 0, exited_zero = 0, mismatched = 0;
  struct Case {
    const char* pattern;
    int after;
  };
  const Case cases[] = {{"*/nodef.$$$", 0},
                        {"*/nodef.$$$", 5},
                        {"*/nodex.$$$", 0},
                        {"*/nodex.$$$", 12},
                        {"*/nodex.$$$", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " after " + std::to_string(c.after));
    for (const char* f : {"nodef.kvn", "nodex.kvn"}) fs::remove(dir_ / f);
    Nodelist("");
    ASSERT_EQ(Tamreld().exit_code, 0);
    const std::string old_list = ReadFile(dir_ / "nodef.kvn");
    const std::string old_boss = ReadFile(dir_ / "nodex.kvn");
    // A changed nodelist, compiled on a full disk.
    Nodelist(
        ",2,New_Node,Earth,New_Sysop,-Unpublished-,300,CM\r\n"
        ",3,Third,Earth,Third_Sysop,-Unpublished-,300,CM\r\n");
    const ProgramRun full = Tamreld(FaultEnv(c.pattern, c.after));
    ++runs;
    if (full.exit_code == 0) ++exited_zero;
    EXPECT_EQ(full.exit_code, 15) << full.output;
    EXPECT_NE(full.output.find("Can't write to"), std::string::npos) << full.output;
    const bool old_pair =
        ReadFile(dir_ / "nodef.kvn") == old_list && ReadFile(dir_ / "nodex.kvn") == old_boss;
    if (!old_pair) ++mismatched;
    EXPECT_TRUE(old_pair) << "the old pair, whole";
    for (const std::string& name : ListDir(dir_.path().string())) {
      EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;
    }
    // With room again the change is compiled, not taken as done.
    const ProgramRun again = Tamreld();
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_NE(ReadFile(dir_ / "nodef.kvn"), old_list);
  }
  std::printf("[write faults] index: %d runs, exit 0: %d, mismatched pairs: %d\n", runs,
              exited_zero, mismatched);
}

TEST_F(TamreldWriteErrors, APairOfTwoCompilationsIsNeverCurrent) {
  Nodelist("");
  ASSERT_EQ(Tamreld().exit_code, 0);
  const std::string old_boss = ReadFile(dir_ / "nodex.kvn");
  Nodelist(
      "Host,5030,Net_5030,Earth,Net_Coord,-Unpublished-,300,CM\r\n"
      ",1,Remote,Earth,Remote_Sysop,-Unpublished-,300,CM\r\n");
  ASSERT_EQ(Tamreld().exit_code, 0);
  ASSERT_NE(ReadFile(dir_ / "nodex.kvn"), old_boss) << "a new net gives a new boss record";
  ASSERT_EQ(Tamreld().exit_code, 1) << "a whole pair of one compilation is current";
  // What an older compiler left after a full disk: the new NODEF.KVN with
  // the NODEX.KVN of the compilation before, older than it.
  WriteFile(dir_ / "nodex.kvn", old_boss);
  const std::string list = dir_ / "nodef.kvn";
  fs::last_write_time(dir_ / "nodex.kvn", fs::last_write_time(list) - std::chrono::hours(1));
  const ProgramRun run = Tamreld();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("Index was already compiled."), std::string::npos) << run.output;
  EXPECT_NE(ReadFile(dir_ / "nodex.kvn"), old_boss);
  // And the pair it wrote is current.
  const ProgramRun again = Tamreld();
  EXPECT_EQ(again.exit_code, 1) << again.output;
  EXPECT_NE(again.output.find("Index was already compiled."), std::string::npos);
}

class FexoWriteErrors : public ::testing::Test {
 protected:
  FexoWriteErrors() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "files");
    WriteFile(dir_ / "korvane.cfg",
              "[MAIN]\r\nADDRESS = 2:5020/1\r\nOUTBOUND = " + (dir_ / "out") + "\r\n[FEXO]\r\n");
    for (const char* f : {"a.zip", "b.zip", "c.zip"})
      WriteFile(dir_ / ("files/" + std::string(f)), f);
  }
  ProgramRun Fexo(const std::string& args, const std::string& env = "") {
    return RunProgram("fexo", args, dir_.path().string(),
                      "KORVANE='" + dir_.path().string() + "' " + env);
  }
  std::string Out(const std::string& name) { return dir_ / ("out/" + name); }
  std::string Read(const std::string& name) {
    return fs::exists(Out(name)) ? ReadFile(Out(name)) : std::string();
  }
  // Every line of the file is whole (ends with CR LF).
  bool WholeLines(const std::string& name) {
    for (const std::string& line : Lines(Read(name))) {
      if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return false;
    }
    return true;
  }

  ScratchDir dir_;
};

TEST_F(FexoWriteErrors, SendAndFreqLeaveNoPieceOfALine) {
  int runs = 0, exited_zero = 0, cut = 0;
  struct Case {
    const char* command;
    const char* file;
    int after;
  };
  const Case cases[] = {
      {"send", "139c0005.flo", 0}, {"send", "139c0005.flo", 7}, {"send", "139c0005.flo", 40},
      {"freq", "139c0005.req", 0}, {"freq", "139c0005.req", 3}, {"freq", "139c0005.req", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " after " + std::to_string(c.after));
    for (const char* f : {"139c0005.flo", "139c0005.req"}) fs::remove(Out(f));
    const std::string files =
        std::string(c.command) == "send"
            ? "'" + (dir_ / "files/a.zip") + "' '" + (dir_ / "files/b.zip") + "'"
            : std::string("a.zip b.zip");
    const ProgramRun run = Fexo(std::string(c.command) + " " + files + " 2:5020/5",
                                FaultEnv("*/out/" + std::string(c.file), c.after));
    ++runs;
    if (run.exit_code == 0) ++exited_zero;
    EXPECT_EQ(run.exit_code, 10) << run.output;
    if (!WholeLines(c.file)) ++cut;
    EXPECT_TRUE(WholeLines(c.file)) << Read(c.file);
    // The next command appends cleanly behind what stayed.
    const size_t kept = Lines(Read(c.file)).size();
    const ProgramRun again = Fexo(std::string(c.command) + " " + files + " 2:5020/5");
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(WholeLines(c.file)) << Read(c.file);
    EXPECT_EQ(Lines(Read(c.file)).size(), kept + 2);
  }
  std::printf("[write faults] fexo SEND/FREQ: %d runs, exit 0: %d, cut lines: %d\n", runs,
              exited_zero, cut);
}

TEST_F(FexoWriteErrors, AppendsEndAnOpenLastLineFirst) {
  WriteFile(Out("139c0005.flo"), "/old/file.zip");
  WriteFile(Out("139c0005.req"), "old.txt");
  WriteFile(Out("139c0005.clo"), "/old/crash.zip");
  ASSERT_EQ(Fexo("send '" + (dir_ / "files/a.zip") + "' 2:5020/5").exit_code, 0);
  ASSERT_EQ(Fexo("freq x.zip 2:5020/5").exit_code, 0);
  EXPECT_EQ(Read("139c0005.flo"), "/old/file.zip\r\n" + (dir_ / "files/a.zip") + "\r\n");
  EXPECT_EQ(Read("139c0005.req"), "old.txt\r\nx.zip\r\n");
  ASSERT_EQ(Fexo("chan -f -c 2:5020/5").exit_code, 0);
  EXPECT_EQ(Read("139c0005.clo"),
            "/old/crash.zip\r\n/old/file.zip\r\n" + (dir_ / "files/a.zip") + "\r\n");
}

TEST_F(FexoWriteErrors, ChanPutsTheSourceBackOnAFailure) {
  int runs = 0, exited_zero = 0, lost = 0, duplicated = 0, stranded = 0;
  const std::string hold = "^/files/one.zip\r\n/files/two.zip\r\n#/files/three.zip\r\n";
  const std::string crash_before = "/files/crash.zip\r\n";
  for (int after : {0, 5, 20, 40}) {
    SCOPED_TRACE("after " + std::to_string(after));
    for (const std::string& name : ListDir(dir_ / "out")) fs::remove(Out(name));
    WriteFile(Out("139c0005.hlo"), hold);
    WriteFile(Out("139c0005.clo"), crash_before);
    const ProgramRun run = Fexo("chan -h -c 2:5020/5", FaultEnv("*/out/139c0005.clo", after));
    ++runs;
    if (run.exit_code == 0) ++exited_zero;
    EXPECT_EQ(run.exit_code, 10) << run.output;
    EXPECT_NE(run.output.find("Can't write to"), std::string::npos) << run.output;
    // The attaches are where they were, once; nothing hidden in an aside file.
    EXPECT_EQ(Read("139c0005.hlo"), hold);
    EXPECT_EQ(Read("139c0005.clo"), crash_before);
    if (Read("139c0005.hlo") != hold) ++lost;
    if (Read("139c0005.clo") != crash_before) ++duplicated;
    if (fs::exists(Out("139c0005.hl$"))) ++stranded;
    EXPECT_FALSE(fs::exists(Out("139c0005.hl$")));
    // With room again the move is made whole.
    const ProgramRun again = Fexo("chan -h -c 2:5020/5");
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(Read("139c0005.clo"), crash_before + hold);
    EXPECT_FALSE(fs::exists(Out("139c0005.hlo")));
  }
  std::printf(
      "[write faults] fexo CHAN: %d runs, exit 0: %d, lost: %d, duplicated: %d, stranded: %d\n",
      runs, exited_zero, lost, duplicated, stranded);
}

TEST_F(FexoWriteErrors, ALeftoverAsideFileIsRecovered) {
  const struct {
    const char* aside;   // left by a stopped CHAN
    const char* source;  // what the source flow file holds now, if any
  } cases[] = {
      {"139c0005.hl$", nullptr},
      {"139c0005.hl$", "/files/new.zip\r\n"},
      {"139c0005.cl$", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aside);
    for (const std::string& name : ListDir(dir_ / "out")) fs::remove(Out(name));
    WriteFile(Out(c.aside), "/files/left.zip\r\n");
    if (c.source != nullptr) WriteFile(Out("139c0005.hlo"), c.source);
    const ProgramRun run = Fexo("chan -h -c 2:5020/5");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(fs::exists(Out(c.aside)));
    const std::string crash = Read("139c0005.clo");
    EXPECT_NE(crash.find("/files/left.zip\r\n"), std::string::npos) << crash;
    if (c.source != nullptr) {
      EXPECT_NE(crash.find(c.source), std::string::npos) << crash;
    }
    EXPECT_TRUE(WholeLines("139c0005.clo"));
  }
}

// A full disk under a busy flag or a move record is a write error named
// with the file and the reason, never a busy node or an internal error;
// the node's files stay as they were.
TEST_F(FexoWriteErrors, FlagAndMoveRecordFailuresAreNamed) {
  int runs = 0, exited_zero = 0, lost = 0, duplicated = 0;
  const std::string hold = "^/files/one.zip\r\n/files/two.zip\r\n";
  const std::string crash = "/files/crash.zip\r\n";
  const struct {
    const char* command;
    const char* file;  // the file whose writes fail
    int after;
  } cases[] = {
      {"poll 2:5020/5", "139c0005.$$$", 0},
      {"chan -h -c 2:5020/5", "139c0005.$$$", 0},
      {"chan -h -c 2:5020/5", "139c0005.hl#", 0},
      {"chan -h -c 2:5020/5", "139c0005.hl#", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.file + " after " + std::to_string(c.after));
    for (const std::string& name : ListDir(dir_ / "out")) fs::remove(Out(name));
    WriteFile(Out("139c0005.hlo"), hold);
    WriteFile(Out("139c0005.clo"), crash);
    const ProgramRun run = Fexo(c.command, FaultEnv("*/out/" + std::string(c.file), c.after));
    ++runs;
    if (run.exit_code == 0) ++exited_zero;
    EXPECT_EQ(run.exit_code, 10) << run.output;
    EXPECT_NE(run.output.find("Can't write to " + Out(c.file) + ": " + kDiskFull + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("busy"), std::string::npos) << run.output;
    if (Read("139c0005.hlo") != hold) ++lost;
    if (Read("139c0005.clo") != crash) ++duplicated;
    EXPECT_EQ(Read("139c0005.hlo"), hold);
    EXPECT_EQ(Read("139c0005.clo"), crash);
    EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"139c0005.clo", "139c0005.hlo"}));
  }
  std::printf("[write faults] fexo flags and move records: %d runs, exit 0: %d, lost: %d, "
              "duplicated: %d\n",
              runs, exited_zero, lost, duplicated);
}

// What a CHAN stopped after its move record was written may have left in
// the target, and what the next CHAN makes of it: the move's lines once,
// after the target's own and any another program added, torn pieces and
// zeros (data a power failure lost) cut off.
TEST_F(FexoWriteErrors, AStoppedMoveIsFinishedFromItsRecord) {
  const std::string own = "/files/own.zip\r\n";
  const std::string moved = "/files/one.zip\r\n^/files/two.zip\r\n/files/three.zip\r\n";
  const std::string one = "/files/one.zip\r\n", two = "^/files/two.zip\r\n";
  const std::string foreign = "/files/korvane-added.zip\r\n";
  const std::string target = Out("139c0005.clo");
  auto step = [&](int lines, size_t size, const std::string& name) {
    return std::to_string(lines) + " " + std::to_string(size) + " " +
           std::to_string(name.size()) + " " + name + "\r\n";
  };
  const struct {
    const char* what;
    std::string record;  // "" for none
    const char* in_target;  // nullptr: the target is gone
    std::string after;   // what the target holds after the move's own size
    std::string expected;
  } cases[] = {
      {"all lines in", step(0, own.size(), target), "", moved, own + moved},
      {"two lines in", step(0, own.size(), target), "", one + two, own + moved},
      {"a torn line", step(0, own.size(), target), "", one + "^/files/tw", own + moved},
      {"zeros", step(0, own.size(), target), "", one + std::string(4096, '\0'), own + moved},
      {"another program's line after", step(0, own.size(), target), "", one + foreign,
       own + one + foreign + two + "/files/three.zip\r\n"},
      {"a second step", step(0, own.size(), target) + step(1, own.size() + one.size(), target),
       "", one + two, own + moved},
      {"a torn second step", step(0, own.size(), target) + "1 4", "", one, own + moved},
      {"the target taken by the mailer", step(1, own.size() + one.size(), target), nullptr, "",
       two + "/files/three.zip\r\n"},
      // Given back to the source, then moved by this CHAN.
      {"no record: nothing moved yet", "", "", "", own + moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : ListDir(dir_ / "out")) fs::remove(Out(name));
    WriteFile(Out("139c0005.hl$"), moved);
    if (!c.record.empty()) WriteFile(Out("139c0005.hl#"), c.record);
    if (c.in_target != nullptr) WriteFile(target, own + c.after);
    const ProgramRun run = Fexo("chan -h -c 2:5020/5");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Read("139c0005.clo"), c.expected);
    EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{"139c0005.clo"});
  }
  // A record whose aside file is gone belongs to a finished move.
  for (const std::string& name : ListDir(dir_ / "out")) fs::remove(Out(name));
  WriteFile(Out("139c0005.hl#"), step(0, 0, target));
  WriteFile(target, own);
  EXPECT_EQ(Fexo("chan -h -c 2:5020/5").exit_code, 0);
  EXPECT_EQ(Read("139c0005.clo"), own);
  EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{"139c0005.clo"});
}

TEST_F(FexoWriteErrors, ConfigurationWithoutOutboundNamesTheKeyword) {
  WriteFile(dir_ / "korvane.cfg", "[MAIN]\r\nADDRESS = 2:5020/1\r\n[FEXO]\r\n");
  const ProgramRun run = Fexo("poll 2:5020/5");
  EXPECT_EQ(run.exit_code, 10) << run.output;
  EXPECT_NE(run.output.find("OUTBOUND is not set in " + (dir_ / "korvane.cfg")), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Internal error"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kv::e2e
