// Tests of the file helpers: retry policy (through the platform's fault
// hooks and a second open holding the file), whole-file routines and
// BufferedFile against a model of the file's bytes.
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace kv {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvfilesXXXXXX";
    dir_ = mkdtemp(tmpl);
    // With 1 ms between attempts, an operation that fails all 50 times costs about 50 ms instead
    // of five seconds.
    SetRetryWaitForTest(1);
  }
  void TearDown() override {
    // Several tests end with hooks still set, and those are locals of a test body that has already
    // returned. Clearing them keeps them out of the next test.
    platform::SetFaultHooks(nullptr);
    SetRetryWaitForTest(RetryWait);
    std::system(("chmod -R u+w " + dir_ + "; rm -rf " + dir_).c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes in place and does not truncate, so putting shorter bytes over an existing file leaves
  // the old tail. A failed ASSERT leaves this helper but does not stop the test that called it.
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(WriteBlock(Path(name), bytes.data(), bytes.size()), 0);
  }
  // Reads through ReadBlockAt, apart from BufferedFile, so it shows what really reached the file.
  // A missing file gives a marker text instead of failing, which lets a test compare against it.
  std::string Get(const std::string& name) {
    int32_t size = FileSizeByName(Path(name));
    if (size < 0) return "<missing>";
    std::string s(static_cast<size_t>(size), '\0');
    size_t got = 0;
    EXPECT_EQ(ReadBlockAt(Path(name), s.data(), s.size(), 0, &got), 0);
    s.resize(got);
    return s;
  }
  std::string dir_;
};

TEST_F(FilesTest, RetriesSharingErrorsFiftyTimes) {
  Put("held.txt", "x");
  int attempts = 0;
  platform::FaultHooks hooks;
  hooks.open = [&](const std::string&, uint8_t) -> uint16_t {
    // The first three attempts fail with a sharing error; from the fourth on, 0 lets the real open
    // go ahead.
    return ++attempts <= 3 ? platform::kDosSharingViolation : 0;
  };
  platform::SetFaultHooks(&hooks);
  DosFile f;
  AssignName(&f, Path("held.txt"));
  EXPECT_TRUE(ResetRetry(&f, platform::kModeReadDenyWrite)) << "freed on the fourth attempt";
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(LastIoError(), 0);
  CloseFile(&f);
  platform::SetFaultHooks(nullptr);

  // A second open that denies everything keeps the file for good.
  DosFile holder;
  AssignName(&holder, Path("held.txt"));
  ASSERT_TRUE(ResetRetry(&holder, platform::kModeReadWriteDenyAll));
  // f still carries the name bound above, so it can be opened again without AssignName. The
  // refusal here comes from the holder's sharing mode, with no hooks set.
  EXPECT_FALSE(ResetRetry(&f, platform::kModeReadDenyNone));
  EXPECT_EQ(LastIoError(), 32);
  CloseFile(&holder);

  attempts = 0;
  // The comma counts the attempt and then answers 2, an error outside the retried pair.
  hooks.open = [&](const std::string&, uint8_t) -> uint16_t { return ++attempts, 2; };
  platform::SetFaultHooks(&hooks);
  EXPECT_FALSE(ResetRetry(&f));
  EXPECT_EQ(attempts, 1) << "only sharing errors are retried";
  EXPECT_EQ(LastIoError(), 2);
}

TEST_F(FilesTest, DeleteAndLockGiveUpAfterFiftyAttempts) {
  Put("ro.txt", "x");
  ASSERT_EQ(platform::SetReadOnly(Path("ro.txt"), true), 0);
  int attempts = 0;
  platform::FaultHooks hooks;
  // Answers 0 so that the real delete runs and fails on the read-only file; the hook is there to
  // count the attempts.
  hooks.remove = [&](const std::string&) -> uint16_t { return ++attempts, 0; };
  hooks.lock = [&](platform::FileHandle, uint32_t offset) -> uint16_t {
    ++attempts;
    // The offset selects the case: at 1 the answer is "invalid function", elsewhere a lock
    // violation. Both are errors, so handle 0 below needs no open file behind it.
    return offset == 1 ? 1 : 33;
  };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(DeleteFileRetry(Path("ro.txt")), 5);
  EXPECT_EQ(attempts, RetryCount);
  EXPECT_TRUE(FileExists(Path("ro.txt")));
  // The counter is shared by the delete and the lock hook and must start again from 0.
  attempts = 0;
  EXPECT_EQ(LockRetry(0, 0, 1), 33);
  EXPECT_EQ(attempts, RetryCount);
  EXPECT_EQ(LockRetry(0, 1, 1), 0) << "no file sharing support counts as locked";
}

TEST_F(FilesTest, ExistenceSizeAndStampByName) {
  Put("File.MSG", "12345");
  Put(".hidden", "");
  ASSERT_TRUE(MakePath(Path("Sub")));
  // The file was made as File.MSG: lookups by name ignore case.
  EXPECT_TRUE(FileExists(Path("file.msg")));
  EXPECT_TRUE(FileExists(Path(".hidden")));
  // The directory was made as Sub, so the name does match; it is refused for being a directory.
  EXPECT_FALSE(FileExists(Path("sub")));
  EXPECT_FALSE(FileExists(Path("none")));
  EXPECT_TRUE(FileExists(Path("*.msg")));
  EXPECT_TRUE(PathExists(Path("sub/")));
  EXPECT_TRUE(PathExists(Path("sub\\")));
  EXPECT_TRUE(PathExists(Path("file.msg")));
  // Covers the one path whose trailing slash must not be stripped.
  EXPECT_TRUE(PathExists("/"));
  EXPECT_FALSE(PathExists(Path("none/")));
  EXPECT_EQ(FileSizeByName(Path("FILE.msg")), 5);
  EXPECT_EQ(FileSizeByName(Path("none")), -1);
  EXPECT_NE(FileStampByName(Path("file.msg")), 0u);
  EXPECT_EQ(FileStampByName(Path("none")), 0u);
}

TEST_F(FilesTest, MakePathCreatesEveryLevel) {
  // Backslashes separate levels as slashes do, and the lookups below find the levels in either
  // case.
  EXPECT_TRUE(MakePath(dir_ + "\\A\\B\\C"));
  EXPECT_TRUE(PathExists(Path("A/B")));
  EXPECT_TRUE(PathExists(Path("a/b/c")));
  EXPECT_TRUE(MakePath(Path("a/b/c/")));
  Put("plain", "x");
  // A regular file stands where a directory level is needed, so the last level cannot be made and
  // the final existence test fails.
  EXPECT_FALSE(MakePath(Path("plain/d")));
}

TEST_F(FilesTest, BlockRoutines) {
  char buf[8];
  EXPECT_EQ(ReadBlockAt(Path("none"), buf, 4, 0), kReadBlockMissing);
  Put("hundred", std::string(100, 'a'));
  // Nothing is written, so a null buffer is allowed, and the file keeps its length instead of
  // being cut at offset 0.
  EXPECT_EQ(WriteBlock(Path("hundred"), nullptr, 0), 0);
  EXPECT_EQ(FileSizeByName(Path("hundred")), 100);
  EXPECT_EQ(WriteBlock(Path("empty"), nullptr, 0), 0);
  EXPECT_EQ(FileSizeByName(Path("empty")), 0);
  // Ends exactly at byte 100, so the file must not grow; the next write changes one byte near the
  // start and leaves its neighbours.
  EXPECT_EQ(WriteBlockAt(Path("hundred"), "XY", 2, 98), 0);
  EXPECT_EQ(WriteBlockAt(Path("hundred"), "Q", 1, 1), 0);
  std::string want(100, 'a');
  want[1] = 'Q';
  want[98] = 'X';
  want[99] = 'Y';
  EXPECT_EQ(Get("hundred"), want);
  size_t got = 0;
  // Eight bytes are asked for and three remain from offset 97 on: the call still answers 0, and
  // `got` is what reveals the short read.
  EXPECT_EQ(ReadBlockAt(Path("hundred"), buf, 8, 97, &got), 0);
  EXPECT_EQ(std::string(buf, got), "aXY");

  Put("ten", "0123456789");
  std::vector<size_t> writes;
  platform::FaultHooks hooks;
  hooks.write = [&](platform::FileHandle, size_t n) -> uint16_t { return writes.push_back(n), 0; };
  platform::SetFaultHooks(&hooks);
  EXPECT_EQ(ExtendFile(Path("ten"), 20010), 0);
  // From 10 bytes the length goes to 8010 and 16010; the remaining 4000 go out in one write.
  EXPECT_EQ(writes, (std::vector<size_t>{8000, 8000, 4000}));
  writes.clear();
  EXPECT_EQ(ExtendFile(Path("ten"), 5), 0);
  EXPECT_TRUE(writes.empty());
  platform::SetFaultHooks(nullptr);
  std::string ten = Get("ten");
  ASSERT_EQ(ten.size(), 20010u);
  EXPECT_EQ(ten.substr(0, 10), "0123456789");
  // From offset 10 on, no byte other than NUL may be found.
  EXPECT_EQ(ten.find_first_not_of('\0', 10), std::string::npos);

  hooks.write = [](platform::FileHandle, size_t) -> uint16_t { return platform::kDosDiskFull; };
  platform::SetFaultHooks(&hooks);
  // Disk full is not a sharing error, so it comes back from the first attempt.
  EXPECT_EQ(WriteBlockAt(Path("ten"), "z", 1, 0), platform::kDosDiskFull);
}

TEST_F(FilesTest, CopyAndUniqueNames) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += static_cast<char>(i * 7);
  Put("src", big);
  // Longer than the source, so the comparison fails unless the copy truncates the destination. The
  // 20000 bytes pass in blocks of 8192, 8192 and 3616.
  Put("dst", std::string(30000, 'x'));
  EXPECT_TRUE(CopyFile(Path("src"), Path("dst")));
  EXPECT_EQ(Get("dst"), big);
  EXPECT_FALSE(CopyFile(Path("none"), Path("dst2")));
  // The source is opened first, so its failure must not leave an empty destination behind.
  EXPECT_FALSE(FileExists(Path("dst2")));
  std::string u = UniqueFileName(dir_);
  // The directory, one slash and a name of eight characters.
  ASSERT_EQ(u.size(), dir_.size() + 1 + 8);
  EXPECT_EQ(u.substr(0, dir_.size() + 1), dir_ + "/");
  EXPECT_FALSE(FileExists(u)) << "the caller creates it";
  EXPECT_EQ(UniqueFileName(Path("none")), "");
}

// Random reads, writes and seeks through a tiny window must give the same
// bytes as a plain model of the file, before and after closing.
TEST_F(FilesTest, BufferedFileMatchesAModel) {
  // A window of 1 forces a move for nearly each byte, 7 makes transfers straddle window ends, and
  // 4000 keeps the starting text within one window.
  for (size_t window : {1u, 7u, 64u, 4000u}) {
    std::string name = Path("buf" + std::to_string(window));
    Put("buf" + std::to_string(window), "start of the file");
    std::string model = "start of the file";
    auto f = BufferedFile::Make(window);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Open(name, platform::kModeReadWriteDenyWrite));
    EXPECT_EQ(f->Size(), 17);
    // Seeded with the window size, so a failing step can be repeated exactly.
    std::mt19937 rng(static_cast<unsigned>(window));
    int64_t pos = 0;
    for (int step = 0; step < 400; ++step) {
      int op = static_cast<int>(rng() % 3);
      if (op == 0) {
        // Reaches up to 19 bytes past the end, so that gaps occur.
        pos = static_cast<int64_t>(rng() % (model.size() + 20));
        ASSERT_TRUE(f->Seek(pos));
      } else if (op == 1) {
        std::string data(rng() % 20, '\0');
        for (char& c : data) c = static_cast<char>('a' + rng() % 26);
        ASSERT_TRUE(f->Write(data.data(), data.size()));
        // Mirrors the gap rule: with 17 bytes and a write of 5 at 20, the model is first padded to
        // 20 and ends at 25. An empty write pads nothing, hence the tests for empty data.
        if (!data.empty() && static_cast<size_t>(pos) > model.size())
          model.resize(static_cast<size_t>(pos), '\0');
        if (!data.empty()) {
          // Replaces what overlaps and appends the rest; the count is cut to the bytes left after
          // pos.
          model.replace(static_cast<size_t>(pos), std::min(data.size(), model.size() - pos), data);
        }
        pos += static_cast<int64_t>(data.size());
      } else {
        char buf[32];
        size_t want = rng() % 30, got = 0;
        ASSERT_TRUE(f->Read(buf, want, &got));
        // Past the end nothing is expected, and the position must stay where it was.
        std::string expect = static_cast<size_t>(pos) < model.size()
                                 ? model.substr(static_cast<size_t>(pos), want)
                                 : "";
        ASSERT_EQ(std::string(buf, got), expect) << "window " << window << " step " << step;
        pos += static_cast<int64_t>(got);
      }
      ASSERT_EQ(f->Position(), pos);
    }
    EXPECT_EQ(f->Size(), static_cast<int64_t>(model.size()));
    ASSERT_TRUE(f->Close());
    EXPECT_EQ(Get("buf" + std::to_string(window)), model) << "window " << window;
  }
}

// A flush writes back only the bytes changed: the bytes between, which
// another writer may have changed meanwhile, are not written with the old
// contents of the window.
TEST_F(FilesTest, BufferedFileWritesBackOnlyTheChangedBytes) {
  Put("m", std::string(300, 'a'));
  BufferedFile file(4000);
  ASSERT_TRUE(file.Open(Path("m"), platform::kModeReadWriteDenyNone));
  char c;
  size_t got = 0;
  // Loads the 300 bytes of the file into the window, so the change made next is unknown to it.
  ASSERT_TRUE(file.Seek(10) && file.Read(&c, 1, &got));
  ASSERT_EQ(WriteBlockAt(Path("m"), "xyz", 3, 100), 0);  // behind the window's back
  int writes = 0;
  size_t written = 0;
  platform::FaultHooks hooks;
  hooks.write = [&](platform::FileHandle, size_t count) {
    ++writes;
    written += count;
    return uint16_t(0);
  };
  platform::SetFaultHooks(&hooks);
  ASSERT_TRUE(file.Seek(186) && file.Write("S", 1));
  ASSERT_TRUE(file.Seek(188) && file.Write("T", 1));
  // The window ends at 300, the end of the file, and 320 fits its buffer, so this seek does not
  // flush. The three changes are still waiting when Close runs.
  ASSERT_TRUE(file.Seek(320) && file.Write("E", 1));  // past the end: the gap is zeros
  ASSERT_TRUE(file.Close());
  platform::SetFaultHooks(nullptr);
  EXPECT_EQ(writes, 1);
  // The changes merge to the range [186, 321), 135 bytes in one write. It starts after offset 100,
  // which is why the foreign "xyz" survives.
  EXPECT_EQ(written, 321u - 186u);
  std::string want(300, 'a');
  want.replace(100, 3, "xyz");
  want[186] = 'S';
  want[188] = 'T';
  want += std::string(20, '\0') + "E";
  EXPECT_EQ(Get("m"), want);
}

TEST_F(FilesTest, BufferedFileCreatesAMissingFileAndReportsWriteErrors) {
  auto f = BufferedFile::Make(16);
  ASSERT_TRUE(f->Open(Path("new.pkt"), platform::kModeReadWriteDenyAll));
  EXPECT_TRUE(FileExists(Path("new.pkt")));
  // Three bytes more than the window holds: the first 16 are flushed before the hook is set, and
  // "XYZ" stays in the buffer. The error can therefore show up only in Close.
  ASSERT_TRUE(f->Write("0123456789abcdefXYZ", 19));
  platform::FaultHooks hooks;
  hooks.write = [](platform::FileHandle, size_t) -> uint16_t { return platform::kDosDiskFull; };
  platform::SetFaultHooks(&hooks);
  EXPECT_FALSE(f->Close());
  EXPECT_EQ(f->LastError(), platform::kDosDiskFull);
}

TEST_F(FilesTest, OpenExistingNeverBringsBackAFileThatWentAway) {
  auto f = BufferedFile::Make(16);
  Put("1.msg", "header");
  ASSERT_TRUE(f->OpenExisting(Path("1.msg"), platform::kModeReadWriteDenyWrite));
  char b[6];
  size_t got = 0;
  ASSERT_TRUE(f->Read(b, 6, &got));
  EXPECT_EQ(std::string(b, got), "header");
  // Leaves the object closed but reusable; the same object opens the name again below.
  ASSERT_TRUE(f->Close());
  // Another program removed it between a directory scan and the open.
  ASSERT_EQ(DeleteFile(Path("1.msg")), 0);
  EXPECT_FALSE(f->OpenExisting(Path("1.msg"), platform::kModeReadWriteDenyWrite));
  EXPECT_EQ(f->LastError(), platform::kDosFileNotFound);
  EXPECT_FALSE(f->IsOpen());
  // The failed open must not have created the file, as Open would have.
  EXPECT_EQ(Get("1.msg"), "<missing>");
  EXPECT_FALSE(f->OpenExisting(Path("nodir/1.msg"), platform::kModeReadDenyWrite));
  EXPECT_FALSE(PathExists(Path("nodir")));
}

TEST_F(FilesTest, ErrorTextNamesTheSystemsReason) {
  // A code from a fault hook has no errno behind it: the usual one's text.
  const struct {
    uint16_t code;
    const char* text;
  } cases[] = {
      {platform::kDosDiskFull, "No space left on device"},
      {platform::kDosPathNotFound, "Not a directory"},
      {platform::kDosFileNotFound, "No such file or directory"},
      {platform::kDosWriteProtected, "Read-only file system"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ErrorText(c.code), c.text) << c.code;
  // A real failure gives the text of its own errno: beyond the file size
  // limit (ulimit -f) a write fails with 39 like a full disk, but says so.
  platform::ReportFileSizeLimitAsError();
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Lowers the soft limit alone. The hard limit stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto f = BufferedFile::Make(64);
  ASSERT_TRUE(f->Open(Path("big.pkt"), platform::kModeReadWriteDenyAll));
  // The 20 bytes fit the window of 64, so this succeeds although the limit is 10; the flush inside
  // Close is the first to meet the limit.
  ASSERT_TRUE(f->Write("0123456789abcdefghij", 20));
  EXPECT_FALSE(f->Close());
  // Put back before the remaining checks, since the limit holds for the whole process and would
  // reach later tests.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(f->LastError(), platform::kDosDiskFull);
  EXPECT_EQ(platform::ErrorText(f->LastError()), "File too large");
}

TEST_F(FilesTest, ReadZFieldCases) {
  struct Case {
    std::string bytes;
    size_t maximum;
    bool terminated;
    bool at_end;
    std::string text;
    int64_t position;
  } cases[] = {
      {std::string("ABC\0DEF", 7), 36, true, false, "ABC", 4},
      {std::string(36, 'x'), 36, false, false, "", 36},
      {std::string("AB\0", 3), 36, true, true, "AB", 3},
      {"AB", 36, true, true, "AB", 2},  // NUL supplied at the end
      {std::string(300, 'y'), 300, false, false, "", 254},
  };
  for (const Case& c : cases) {
    // Put does not truncate: without the delete, "AB" written over a longer earlier row would be
    // followed by that row's tail.
    DeleteFile(Path("z"));
    Put("z", c.bytes);
    auto f = BufferedFile::Make(4000);
    ASSERT_TRUE(f->Open(Path("z"), platform::kModeReadDenyWrite));
    // A value no row expects, so a text left untouched by ReadZField shows up.
    std::string text = "junk";
    bool terminated = false, at_end = false;
    ASSERT_TRUE(ReadZField(f.get(), c.maximum, &text, &terminated, &at_end));
    EXPECT_EQ(terminated, c.terminated) << c.bytes;
    EXPECT_EQ(at_end, c.at_end) << c.bytes;
    // Without a NUL the header promises nothing about the text, so only the flags and the position
    // are compared.
    if (c.terminated) {
      EXPECT_EQ(text, c.text);
    }
    // The last row asks for 300 bytes but stops at 254, the cap on a field, with no NUL seen.
    EXPECT_EQ(f->Position(), c.position) << c.bytes;
  }
}

}  // namespace
}  // namespace kv
