// Tests of the DOS services on Linux: sharing modes and region locks held by
// a real second process, DOS rename, case-insensitive lookup, 8.3 wildcards
// and attribute masks, stamps, and the fault hooks.
#include "common/platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform/dir_listing.h"

namespace kv::platform {
namespace {

// Owns a scratch directory for one test. Locals are destroyed in reverse order, so a TempDir
// declared before a Holder outlives it, and the child has ended before the directory is removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen letters over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvplatXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ASSERT macros can only be used in a function returning void, and a failure here leaves only this
// helper: the calling test runs on.
void WriteText(const std::string& path, const std::string& text) {
  FileHandle h;
  ASSERT_EQ(Create(path, kModeReadWriteDenyNone, &h), 0);
  size_t put;
  ASSERT_EQ(Write(h, text.data(), text.size(), &put), 0);
  ASSERT_EQ(Close(h), 0);
}

std::string ReadText(const std::string& path) {
  FileHandle h;
  if (Open(path, kModeReadDenyNone, &h) != 0) return "<none>";
  char buf[256];
  size_t got = 0;
  Read(h, buf, sizeof buf, &got);
  Close(h);
  return std::string(buf, got);
}

// A second process that runs `hold` and keeps what it opened until told to
// go. The parent acts while the child holds.
class Holder {
 public:
  // Forks, runs `hold` in the child and blocks until the child reports the result, so the file is
  // already held, or refused, when the constructor returns. Whatever `hold` captures is the
  // child's copy: nothing it assigns is seen by the parent, and only the one byte in `ready` comes
  // back.
  template <typename F>
  explicit Holder(F hold) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // With its own copy of the write end closed, the child's read of `go` ends at end of file if
      // the parent dies, and the child does not linger.
      close(ready[0]);
      close(go[1]);
      char ok = hold() ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(go[0], &c, 1);
      // Leaving by _exit keeps the child from returning into the test body, where it would run the
      // test a second time and remove the parent's TempDir.
      _exit(0);
    }
    // Must be closed before the read below: if the child dies without answering, the read then
    // returns 0 instead of blocking for ever, and `ok` stays 'n'.
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    held_ = ok == 'y';
  }
  ~Holder() { Release(); }
  bool held() const { return held_; }
  // Waits for the child to be gone, because the kernel drops its open files and locks at exit;
  // without waitpid the next open could still meet them. Setting pid_ to -1 makes a second call,
  // such as the destructor's after an explicit Release, do nothing. A failed fork also leaves -1
  // and is passed over.
  void Release() {
    if (pid_ <= 0) return;
    char c = 'g';
    (void)!write(go_, &c, 1);
    close(go_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

TEST(PlatformSharing, OpenModesBetweenProcesses) {
  // An open is refused with 32 when either side denies what the other wants to do, whichever came
  // first. For example 0x22 reads, writes and denies writing: beside it 0x40, a mere reader, gets
  // 0, but a second 0x22 gets 32, as each would write against the other's denial.
  struct Case {
    uint8_t held;
    uint8_t wanted;
    uint16_t expected;
  } cases[] = {
      {0x20, 0x20, 0},                     // two readers that deny writing
      {0x20, 0x42, 32},                    // a writer meets a denier of writing
      {0x42, 0x20, 32},                    // a denier of writing meets a writer
      {0x40, 0x42, 0},                     // deny none on both sides
      {0x42, 0x42, 0},  {0x22, 0x40, 0},   // a reader beside a denier of writing
      {0x22, 0x22, 32}, {0x12, 0x40, 32},  // deny all refuses even a reader
      {0x40, 0x12, 32},                    // and cannot be had while anyone reads
      {0x10, 0x00, 32},
  };
  TempDir dir;
  std::string file = dir / "shared.dat";
  WriteText(file, "data");
  for (const Case& c : cases) {
    // A new child for each row, so no row meets what an earlier one held.
    Holder holder([&] {
      FileHandle h;
      return Open(file, c.held, &h) == 0;  // closed by the child's exit
    });
    ASSERT_TRUE(holder.held());
    FileHandle h;
    EXPECT_EQ(Open(file, c.wanted, &h), c.expected)
        << std::hex << "held 0x" << int(c.held) << " wanted 0x" << int(c.wanted);
    // Closed before the second open below, which would otherwise meet the parent's own first
    // handle as well.
    if (h != kNoFile) Close(h);
    holder.Release();
    // The same mode on the same file now succeeds, which shows that a refusal above came from the
    // child's hold and not from the file itself.
    EXPECT_EQ(Open(file, c.wanted, &h), 0) << "free again after the holder ended";
    Close(h);
  }
}

TEST(PlatformSharing, RefusedCreateLeavesTheFileAndDeleteWaits) {
  TempDir dir;
  std::string file = dir / "held.msg";
  WriteText(file, "keep me");
  Holder holder([&] {
    FileHandle h;
    return Open(file, kModeReadDenyWrite, &h) == 0;
  });
  ASSERT_TRUE(holder.held());
  FileHandle h;
  // Creating an existing file would empty it, so the sharing check has to come before any
  // truncation. The text read back below proves that order.
  EXPECT_EQ(Create(file, kModeReadWriteDenyAll, &h), 32);
  EXPECT_EQ(Delete(file), 32);
  EXPECT_EQ(ReadText(file), "keep me");
  holder.Release();
  EXPECT_EQ(Delete(file), 0);
}

TEST(PlatformLocks, RegionLockConflictsWithAnotherProcess) {
  TempDir dir;
  std::string file = dir / "base.jhr";
  WriteText(file, std::string(100, 'x'));
  Holder holder([&] {
    FileHandle h;
    return Open(file, kModeReadWriteDenyNone, &h) == 0 && LockRegion(h, 0, 10) == 0;
  });
  ASSERT_TRUE(holder.held());
  FileHandle h;
  ASSERT_EQ(Open(file, kModeReadWriteDenyNone, &h), 0);
  // The arguments are offset and length. The child holds bytes 0 to 9, so byte 5 is refused with
  // 33, while bytes 20 to 24 are free.
  EXPECT_EQ(LockRegion(h, 5, 1), 33);
  EXPECT_EQ(LockRegion(h, 20, 5), 0);
  // Sharing reservations lie far beyond data and never meet region locks.
  EXPECT_EQ(LockRegion(h, 30, 0xFFFFFFFFu - 30), 0);
  holder.Release();
  // The region refused above is granted once the child has gone, as its locks end with it.
  EXPECT_EQ(LockRegion(h, 5, 1), 0);
  EXPECT_EQ(UnlockRegion(h, 5, 1), 0);
  Close(h);
}

TEST(PlatformNames, RenameRefusesATakenNameInAnyCase) {
  TempDir dir;
  WriteText(dir / "a.$$$", "a");
  WriteText(dir / "B.BSY", "b");
  // Linux itself sees "b.bsy" and "B.BSY" as two names and would let both exist, so the refusal
  // with 5 must come from a lookup that ignores case.
  EXPECT_EQ(Rename(dir / "a.$$$", dir / "b.bsy"), 5);
  EXPECT_EQ(ReadText(dir / "B.BSY"), "b");
  EXPECT_EQ(Rename(dir / "a.$$$", dir / "c.bsy"), 0);
  EXPECT_EQ(ReadText(dir / "C.BSY"), "a");
  EXPECT_EQ(Rename(dir / "missing", dir / "d"), 2);
  // A change of case of one and the same file is allowed.
  EXPECT_EQ(Rename(dir / "c.bsy", dir / "C.Bsy"), 0);
  std::string real;
  // ResolvePath gives the spelling stored in the directory, so this shows that the new case was
  // really written and not just accepted.
  EXPECT_EQ(ResolvePath(dir / "c.bsy", &real), 0);
  EXPECT_EQ(real, dir / "C.Bsy");
}

TEST(PlatformNames, LookupIgnoresCaseAndBackslashes) {
  TempDir dir;
  ASSERT_EQ(MakeDirectory(dir / "Out.1A3"), 0);
  WriteText(dir / "Out.1A3/139C0064.Cut", "pkt");
  std::string real;
  EXPECT_EQ(ResolvePath(dir.path() + "\\OUT.1a3\\139c0064.CUT", &real), 0);
  EXPECT_EQ(real, dir / "Out.1A3/139C0064.Cut");
  EXPECT_EQ(ReadText(dir / "out.1a3/139c0064.cut"), "pkt");
  // Creating under another spelling reuses the existing file.
  WriteText(dir / "OUT.1A3/139C0064.CUT", "new");
  // Asked for by its first spelling, the file holds the new text. Had the write made a second file
  // beside it, "pkt" would still be here.
  EXPECT_EQ(ReadText(dir / "Out.1A3/139C0064.Cut"), "new");
  // Code 2 means that only the last part is missing: `real` then holds the directory as stored
  // with the new name as asked, ready for creating it. Code 3 means that a directory on the way is
  // missing.
  EXPECT_EQ(ResolvePath(dir / "out.1a3/new.flo", &real), 2);
  EXPECT_EQ(real, dir / "Out.1A3/new.flo");
  EXPECT_EQ(ResolvePath(dir / "nodir/new.flo", &real), 3);
  FileHandle h;
  EXPECT_EQ(Open(dir / "nodir/x", kModeReadDenyNone, &h), 3);
  EXPECT_EQ(Open(dir / "out.1a3/x", kModeReadDenyNone, &h), 2);
  EXPECT_EQ(CreateNew(dir / "out.1a3/139C0064.cut", kModeReadWriteDenyAll, &h), 80);
}

TEST(PlatformNames, ScanCacheSeesLaterChanges) {
  TempDir dir;
  ASSERT_EQ(MakeDirectory(dir / "Area"), 0);
  WriteText(dir / "Area/OnE.Msg", "1");
  // An old directory: its scan is kept and answers the next lookups.
  ASSERT_EQ(SetFileStampByPath(dir / "Area", (19u << 25) | (1u << 21) | (1u << 16)), 0);
  std::string real;
  // The spelling asked matches no file exactly, so the name has to be found by comparing without
  // case.
  EXPECT_EQ(ResolvePath(dir / "area/oNe.mSG", &real), 0);
  EXPECT_EQ(real, dir / "Area/OnE.Msg");
  EXPECT_EQ(ResolvePath(dir / "area/tWo.mSG", &real), 2);
  // "two.msg" was answered with 2 just before. The new file must overturn that answer even though
  // the directory's scan was kept.
  WriteText(dir / "Area/TwO.mSg", "2");
  EXPECT_EQ(ResolvePath(dir / "area/tWo.Msg", &real), 0);
  EXPECT_EQ(real, dir / "Area/TwO.mSg");
  ASSERT_EQ(Rename(dir / "area/two.msg", dir / "area/ThReE.msg"), 0);
  // A rename has to show on both sides: the old name is gone and the new one is found.
  EXPECT_EQ(ResolvePath(dir / "area/tWo.Msg", &real), 2);
  EXPECT_EQ(ResolvePath(dir / "area/three.MSG", &real), 0);
}

// Makes `dir` listed: two lookups that each need a scan.
void ListDirectory(const std::string& dir) {
  std::string real;
  for (const char* name : {"nO-SuCh.1", "nO-SuCh.2"}) {
    // The names asked must not exist in `dir`; a directory holding either would fail here before
    // it is listed.
    ASSERT_EQ(ResolvePath(dir + "/" + name, &real), 2);
  }
  ASSERT_TRUE(listing::Listed(dir));
}

// Changes made behind the router's back (plain system calls, as another
// program makes them) are seen by a listed directory exactly as a fresh
// scan sees them, including which spelling of a name in several cases wins.
// Resolves each of `asked` in `dir`, which must be listed, then again with
// the listing dropped (a fresh scan): both must answer alike. Returns the
// listing's answers, "code real-path".
std::vector<std::string> AnswersAsAScanWould(const std::string& dir,
                                             const std::vector<std::string>& asked) {
  // Code and path are joined in one string, so a single comparison also covers the path given for
  // a missing name.
  auto resolve = [&dir](const std::string& name) {
    std::string real;
    const uint16_t rc = ResolvePath(dir + "/" + name, &real);
    return std::to_string(rc) + " " + real;
  };
  std::vector<std::string> listed;
  // These answers are collected before Reset, which drops the listing they come from.
  for (const std::string& name : asked) listed.push_back(resolve(name));
  // Shows that the outside changes did not drop the listing; otherwise the loop below would
  // compare one scan with another. During that loop the directory may be listed again, but from
  // its present contents, not from the old listing brought up to date.
  EXPECT_TRUE(listing::Listed(dir));
  listing::Reset();
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(listed[i], resolve(asked[i])) << asked[i];
  return listed;
}

TEST(PlatformNames, ListedDirectoryAnswersAsAScanWould) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  // Uses open directly, not Create, so that the platform code has no part in the change and must
  // learn of it from outside.
  auto touch = [&](const std::string& name) {
    int fd = open((out + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  };
  for (const char* name : {"OnE.Msg", "two.msg", "ab.X", "AB.X", "keep"}) touch(name);
  listing::Reset();
  ListDirectory(out);
  // From here on the directory changes after it was listed. "aB.x" joins two other spellings and
  // "AB.X" then goes, leaving two; "Dup.Q" and "dUP.Q" are a pair made wholly after the listing.
  touch("NeW.FlO");
  touch("aB.x");
  touch("Dup.Q");
  touch("dUP.Q");
  ASSERT_EQ(unlink((out + "/OnE.Msg").c_str()), 0);
  ASSERT_EQ(rename((out + "/two.msg").c_str(), (out + "/tHREE.msg").c_str()), 0);
  ASSERT_EQ(unlink((out + "/AB.X").c_str()), 0);
  ASSERT_EQ(mkdir((out + "/Sub").c_str(), 0777), 0);
  // For names in several cases the list holds both an exact spelling, "Dup.Q", and one that fits
  // no file, "dUp.Q", since the winner may differ between them.
  const std::vector<std::string> asked = {"new.flo", "NEW.FLO", "one.msg", "two.msg", "three.MSG",
                                          "ab.x", "AB.X", "Ab.X", "dup.q", "DUP.Q", "Dup.Q",
                                          "dUp.Q", "sub", "keep", "KEEP", "missing"};
  const std::vector<std::string> listed_answers = AnswersAsAScanWould(out, asked);
  // Fixed answers for two entries, in case the listing and the scan are wrong in the same way. A
  // removed name comes back with 2 and the spelling asked.
  EXPECT_EQ(listed_answers[2], "2 " + out + "/one.msg");
  EXPECT_EQ(listed_answers[4], "0 " + out + "/tHREE.msg");
}

// Names that are numbers ("12.msg", "139c0064.cut") are kept in number
// sets by form and extension: a listing holding them, changed behind its
// back, still answers every spelling as a fresh scan does.
TEST(PlatformNames, ListedNumberNamesAnswerAsAScanWould) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  auto touch = [&](const std::string& name) {
    int fd = open((out + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  };
  // The names sit at the edges of number parsing: 2147483647 and 4294967295 are the largest signed
  // and unsigned 32-bit values, and 4294967296 is one too many. "007.msg" has the value of 7 but
  // must not answer for "7.msg". "139C00aB.cut" mixes the case of its hex digits.
  for (const char* name : {"1.msg", "65536.MSG", "1000001.msg", "2147483647.Msg", "007.msg",
                           "139c0064.cut", "139C0065.CUT", "139c0066.CUT", "139C00aB.cut",
                           "0000abcd.flo", "20000000.flo", "00000001.Flo", "4294967295",
                           "4294967296", "12.longext", "5.msg", "5.MSG"}) {
    touch(name);
  }
  listing::Reset();
  ListDirectory(out);
  touch("2.msg");
  touch("139c0067.hut");
  // A second spelling of a number already listed. Removing "5.MSG" next is the reverse: "5.msg"
  // has the same number and must stay.
  touch("1000001.MSG");
  ASSERT_EQ(unlink((out + "/5.MSG").c_str()), 0);
  // Only the case changes here, so the number is the same before and after. The next rename
  // changes both the number and the case of the extension.
  ASSERT_EQ(rename((out + "/139C0065.CUT").c_str(), (out + "/139c0065.cut").c_str()), 0);
  ASSERT_EQ(rename((out + "/65536.MSG").c_str(), (out + "/65537.msg").c_str()), 0);
  const std::vector<std::string> asked = {
      "1.MSG",        "1.msg",        "2.MSG",        "65536.msg",    "65537.MSG",
      "1000001.msg",  "1000001.MSG",  "1000001.Msg",  "2147483647.msg", "7.msg",
      "007.MSG",      "139C0064.CUT", "139c0065.CUT", "139C0066.cut", "139c00ab.CUT",
      "0000ABCD.FLO", "20000000.FLO", "00000001.flo", "139C0067.HUT", "4294967295",
      "4294967296",   "12.LONGEXT",   "5.msg",        "5.Msg",        "3.msg"};
  const std::vector<std::string> listed_answers = AnswersAsAScanWould(out, asked);
  EXPECT_EQ(listed_answers[1], "0 " + out + "/1.msg");
  EXPECT_EQ(listed_answers[13], "0 " + out + "/139c0066.CUT");
  EXPECT_EQ(listed_answers[24], "2 " + out + "/3.msg");
}

// A listing of 20,000 outbound names costs a few bytes a name, and lookups
// in a directory nobody changed read no events.
TEST(PlatformNames, LargeListingIsSmallAndReadsTheQueueOnlyAfterChanges) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  char name[32];
  for (int i = 0; i < 20000; ++i) {
    // Steps of 3 leave two numbers free after each file, so the lookups below meet both names that
    // exist and names that do not.
    snprintf(name, sizeof name, "/%08x.flo", 0x20000000 + i * 3);
    int fd = open((out + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  listing::Reset();
  const size_t heap_before = mallinfo2().uordblks;
  ListDirectory(out);
  const size_t heap_after = mallinfo2().uordblks;
  // 200,000 bytes for 20,000 names allows 10 bytes each, less than the 12 characters of a name
  // such as "20000000.flo", so a listing that stored the names as text would fail. The sizes are
  // unsigned: a heap that shrank would wrap round and fail too.
  EXPECT_LT(heap_after - heap_before, size_t{200000});
  // Taken after the listing is built, so that reads made while building it do not count.
  const size_t reads_before = listing::QueueReads();
  std::string real;
  for (int i = 0; i < 1000; ++i) {
    snprintf(name, sizeof name, "/%08X.FLO", 0x20000000 + i);
    // Files exist at multiples of 3 above the base: i = 3 is found, i = 4 gives 2. The capital hex
    // digits and extension match no stored spelling.
    EXPECT_EQ(ResolvePath(out + name, &real), i % 3 == 0 ? 0 : 2) << name;
  }
  EXPECT_EQ(listing::QueueReads(), reads_before);
  // 0x20000001 is not a multiple of 3 above the base, so this is a new file and the directory
  // really changes.
  WriteText(out + "/20000001.flo", "x");
  EXPECT_EQ(ResolvePath(out + "/20000001.FLO", &real), 0);
  EXPECT_EQ(real, out + "/20000001.flo");
  EXPECT_GT(listing::QueueReads(), reads_before);
  listing::Reset();
}

// A small directory is listed at its second scan, a large one at its first.
TEST(PlatformNames, LargeDirectoryIsListedAtItsFirstScan) {
  TempDir dir;
  for (const char* sub : {"small", "large"}) ASSERT_EQ(mkdir((dir / sub).c_str(), 0777), 0);
  // 3000 files are enough for the first scan to be kept; the empty "small" needs two.
  for (int i = 0; i < 3000; ++i) {
    int fd = open((dir / ("large/" + std::to_string(i) + ".Flo")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  listing::Reset();
  std::string real;
  EXPECT_EQ(ResolvePath(dir / "small/No.1", &real), 2);
  EXPECT_FALSE(listing::Listed(dir / "small"));
  EXPECT_EQ(ResolvePath(dir / "small/No.2", &real), 2);
  EXPECT_TRUE(listing::Listed(dir / "small"));
  EXPECT_EQ(ResolvePath(dir / "large/2999.FLO", &real), 0);  // a mixed case: scanned
  EXPECT_EQ(real, dir / "large/2999.Flo");
  // One lookup was made in "large" since Reset, so its first scan alone listed it.
  EXPECT_TRUE(listing::Listed(dir / "large"));
  listing::Reset();
}

// A child process that looks names up leaves the parent's listing exact:
// it must not take the events queued for the parent.
TEST(PlatformNames, ForkedChildLeavesTheParentsEvents) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  listing::Reset();
  ListDirectory(out);
  WriteText(out + "/made.flo", "x");  // its event waits in the queue
  // Forked before the parent looks anything up, so the event is still unread. Parent and child
  // share open descriptors after a fork, and an event read by the child would be lost to the
  // parent.
  pid_t child = fork();
  if (child == 0) {
    std::string real;
    // The child answers through its exit status, because a failed expectation in its copy of the
    // test would not reach the parent.
    _exit(ResolvePath(out + "/Made.Flo", &real) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string real;
  EXPECT_EQ(ResolvePath(out + "/MADE.FLO", &real), 0);
  EXPECT_EQ(real, out + "/made.flo");
  // Still listed, so the parent found the file by reading its event and not by falling back on a
  // scan.
  EXPECT_TRUE(listing::Listed(out));
  listing::Reset();
}

// A listed directory that is removed and made again under the same name is
// no longer answered from the old listing.
TEST(PlatformNames, ListingIsDroppedWhenTheDirectoryGoes) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  WriteText(out + "/Old.Flo", "x");
  listing::Reset();
  ListDirectory(out);
  // Removal and remaking are done by one command, with no lookup between them. The path is the
  // same afterwards but the directory is another one, so a listing known by path alone would still
  // answer "Old.Flo".
  ASSERT_EQ(std::system(("rm -rf " + out + " && mkdir " + out + " && touch " + out + "/NEW.FLO").c_str()), 0);
  std::string real;
  EXPECT_EQ(ResolvePath(out + "/old.flo", &real), 2);
  EXPECT_EQ(ResolvePath(out + "/new.flo", &real), 0);
  EXPECT_EQ(real, out + "/NEW.FLO");
  FileHandle h;
  EXPECT_EQ(Open(out + "/new.flo", kModeReadDenyNone, &h), 0);
  Close(h);
  listing::Reset();
}

TEST(PlatformNames, WildcardsFollowDosRules) {
  // A '?' may stand for nothing at the end of a part: eight of them match "64" but not the nine
  // characters of "123456789". Elsewhere it takes a character: in "*.?UT" against ".UT" it takes
  // the U, and the pattern's U then meets T and fails. "*.*" also matches a name without a dot.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.MSG", "123.msg", true},
      {"*.MSG", "123.MSGX", false},
      {"*.MSG", "123", false},
      {"????????.REQ", "0064000A.req", true},
      {"????????.REQ", "64.REQ", true},
      {"????????.REQ", "123456789.REQ", false},
      {"*.?UT", "139C0064.CUT", true},
      {"*.?UT", "139C0064.OUT", true},
      {"*.?UT", "139C0064.UT", false},
      {"*.?UT", "139C0064.FLO", false},
      {"KORSTART.*", "KORSTART.001", true},
      {"KORSTART.*", "korstart.", true},
      {"KORSTART.*", "KORSTARTX.001", false},
      {"*.*", "LASTREAD", true},
      {"*", "ANY.THING", true},
      {"LASTREAD", "lastread", true},
      {"LASTREAD", "lastread.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(PlatformNames, SearchFiltersByAttributes) {
  TempDir dir;
  WriteText(dir / "1.MSG", "a");
  WriteText(dir / ".hidden.msg", "b");
  ASSERT_EQ(MakeDirectory(dir / "SUB.MSG"), 0);
  WriteText(dir / "2.msg", "cc");
  ASSERT_EQ(SetReadOnly(dir / "2.msg", true), 0);
  // Gathers "name:attributes " for each entry found. The closing space keeps a search for ":32 "
  // from matching a longer number. Directory order is not fixed, so the checks look for single
  // entries, not for the whole string.
  auto names = [&](uint8_t mask) {
    std::string all;
    DirSearch search;
    DirEntry e;
    for (uint16_t rc = search.First(dir.path() + "\\*.MSG", mask, &e); rc == 0;
         rc = search.Next(&e)) {
      all += e.name + ":" + std::to_string(e.attributes) + " ";
    }
    return all;
  };
  auto has = [](const std::string& all, const std::string& what) {
    return all.find(what) != std::string::npos;
  };
  std::string plain = names(0x00);
  EXPECT_TRUE(has(plain, "1.MSG:32 "));
  EXPECT_TRUE(has(plain, "2.msg:33 "));  // archive + read-only
  EXPECT_FALSE(has(plain, "hidden"));
  EXPECT_FALSE(has(plain, "SUB"));
  // The mask adds kinds to the ordinary files: a directory (16) or a dot name, reported as hidden
  // (32 + 2 = 34), is found only when its bit is given.
  EXPECT_TRUE(has(names(kAttrDirectory), "SUB.MSG:16 "));
  EXPECT_TRUE(has(names(kAttrHidden), ".hidden.msg:34 "));
  DirSearch search;
  DirEntry e;
  // A missing directory gives 3, while a directory without a match gives 18.
  EXPECT_EQ(search.First(dir / "none/*.MSG", 0, &e), 3);
  EXPECT_EQ(search.First(dir / "*.PKT", 0, &e), 18);
  EXPECT_EQ(Delete(dir / "2.msg"), 5);  // read-only
  ASSERT_EQ(SetReadOnly(dir / "2.msg", false), 0);
  EXPECT_EQ(Delete(dir / "2.msg"), 0);
  EXPECT_EQ(Delete(dir / "2.msg"), 2);
  EXPECT_EQ(RemoveDirectory(dir / "sub.msg"), 0);
}

TEST(PlatformNames, SearchPassesOverRefusedNames) {
  TempDir dir;
  WriteText(dir / "1.out", "a");
  WriteText(dir / "2.flo", "b");
  ASSERT_EQ(MakeDirectory(dir / "3.out"), 0);
  std::string asked;
  std::string found;
  DirSearch search;
  search.KeepNames([&](const std::string& name) {
    asked += name + " ";
    // The size test must come first: for a name of one character, size() - 4 would wrap round and
    // substr would throw.
    return name.size() > 4 && name.substr(name.size() - 4) == ".out";
  });
  DirEntry e;
  for (uint16_t rc = search.First(dir / "*.*", 0, &e); rc == 0; rc = search.Next(&e)) {
    found += e.name + " ";
  }
  EXPECT_EQ(found, "1.out ");  // the kept directory still fails the attributes
  // The filter is asked about "3.out" too, though its attributes rule it out. The trailing space
  // makes each search match the end of a name.
  for (const char* name : {"1.out", "2.flo", "3.out"}) {
    EXPECT_NE(asked.find(std::string(name) + " "), std::string::npos) << name;
  }
}

TEST(PlatformFiles, ReadAtLeavesThePosition) {
  TempDir dir;
  WriteText(dir / "f", "abcdef");
  FileHandle h;
  ASSERT_EQ(Open(dir / "f", kModeReadDenyNone, &h), 0);
  ASSERT_EQ(Seek(h, 1, 0, nullptr), 0);
  char c[4] = {};
  size_t got = 0;
  // Four bytes are asked at offset 4 of a six-byte file: a short read is no error, and `got` is 2.
  // The plain Read that follows still starts at 1, where Seek left it, and gives "b".
  EXPECT_EQ(ReadAt(h, 4, c, 4, &got), 0);
  EXPECT_EQ(std::string(c, got), "ef");
  EXPECT_EQ(Read(h, c, 1, &got), 0);
  EXPECT_EQ(std::string(c, got), "b");
  EXPECT_EQ(Close(h), 0);
}

TEST(PlatformFiles, StampsTruncateAndUniqueNames) {
  TempDir dir;
  std::string file = dir / "x.dat";
  WriteText(file, "0123456789");
  // The year counts from 1980 and the seconds in steps of two, so 19 stands for 1999 and the last
  // 4 for 8 seconds. Adding 2 below moves the time to 07:04:12.
  uint32_t stamp = (19u << 25) | (3u << 21) | (5u << 16) | (7u << 11) | (4u << 5) | 4u;
  ASSERT_EQ(SetFileStampByPath(file, stamp), 0);  // 1999-03-05 07:04:08
  uint32_t got = 0;
  EXPECT_EQ(GetFileStampByPath(file, &got), 0);
  EXPECT_EQ(got, stamp);
  FileHandle h;
  ASSERT_EQ(Open(file, kModeReadWriteDenyNone, &h), 0);
  EXPECT_EQ(SetFileStamp(h, stamp + 2), 0);
  EXPECT_EQ(GetFileStamp(h, &got), 0);
  EXPECT_EQ(got, stamp + 2);
  EXPECT_EQ(Truncate(h, 4), 0);
  int64_t size = 0, pos = 0;
  EXPECT_EQ(FileSize(h, &size), 0);
  EXPECT_EQ(size, 4);
  // Origin 2 counts from the end, so offset 0 gives the size left by Truncate.
  EXPECT_EQ(Seek(h, 0, 2, &pos), 0);
  EXPECT_EQ(pos, 4);
  Close(h);
  std::string a, b;
  FileHandle ha, hb;
  ASSERT_EQ(CreateUnique(dir.path(), kModeReadWriteDenyAll, &ha, &a), 0);
  ASSERT_EQ(CreateUnique(dir.path(), kModeReadWriteDenyAll, &hb, &b), 0);
  EXPECT_NE(a, b);
  // The directory, one separator and a name of eight characters.
  EXPECT_EQ(a.size(), dir.path().size() + 1 + 8);
  Close(ha);
  Close(hb);
  EXPECT_NE(CreateUnique(dir / "missing", 0x12, &ha, &a), 0);
}

TEST(PlatformFiles, CommitsReachFilesDirectoriesAndFileSystems) {
  TempDir dir;
  WriteText(dir / "Data.Pkt", "abc");
  FileHandle h;
  ASSERT_EQ(Open(dir / "data.pkt", kModeReadWriteDenyNone, &h), 0);
  EXPECT_EQ(CommitData(h), 0);
  EXPECT_EQ(Commit(h), 0);
  Close(h);
  EXPECT_EQ(CommitDirectory(dir.path()), 0);
  EXPECT_EQ(CommitFileSystem(dir / "DATA.PKT"), 0);
  // A missing place is an error, unless durable writes are off.
  EXPECT_NE(CommitDirectory(dir / "gone"), 0);
  EXPECT_NE(CommitFileSystem(dir / "gone/x"), 0);
  // The setting outlasts this test, so it must be turned on again below. While it is off,
  // CommitDirectory reports success even for the missing directory.
  SetDurableWrites(false);
  EXPECT_FALSE(DurableWrites());
  EXPECT_EQ(CommitDirectory(dir / "gone"), 0);
  SetDurableWrites(true);
  EXPECT_TRUE(DurableWrites());
}

TEST(PlatformFaults, HooksFailCallsWithoutTouchingFiles) {
  TempDir dir;
  std::string file = dir / "f.txt";
  WriteText(file, "old");
  // The hooks are registered by address, so this object must live until SetFaultHooks(nullptr). A
  // hook that returns 0 lets the call go on; another value becomes the call's result.
  FaultHooks hooks;
  hooks.write = [](FileHandle, size_t) -> uint16_t { return kDosDiskFull; };
  hooks.open = [&](const std::string& path, uint8_t) -> uint16_t {
    return path.find("locked") != std::string::npos ? kDosSharingViolation : 0;
  };
  hooks.rename = [](const std::string&, const std::string&) -> uint16_t { return 5; };
  SetFaultHooks(&hooks);
  FileHandle h;
  // No "locked.txt" exists, so 32 instead of 2 shows that the hook is asked before the file is
  // looked up.
  EXPECT_EQ(Open(dir / "locked.txt", kModeReadDenyNone, &h), 32);
  ASSERT_EQ(Open(file, kModeReadWriteDenyNone, &h), 0);
  // Starts at 7 so that the 0 checked below must have been set by the failed Write.
  size_t put = 7;
  EXPECT_EQ(Write(h, "new", 3, &put), kDosDiskFull);
  EXPECT_EQ(put, 0u);
  Close(h);
  EXPECT_EQ(Rename(file, dir / "g.txt"), 5);
  SetFaultHooks(nullptr);
  EXPECT_EQ(ReadText(file), "old");
  EXPECT_EQ(Rename(file, dir / "g.txt"), 0);
}

TEST(PlatformErrors, ErrnoMapsToDosCodes) {
  EXPECT_EQ(DosErrorFromErrno(ENOENT), 2);
  EXPECT_EQ(DosErrorFromErrno(ENOTDIR), 3);
  EXPECT_EQ(DosErrorFromErrno(EACCES), 5);
  // EAGAIN is how a contested fcntl lock can be reported, which is why it becomes 33, the code
  // LockRegion gives for a region held elsewhere.
  EXPECT_EQ(DosErrorFromErrno(EAGAIN), 33);
  EXPECT_EQ(DosErrorFromErrno(ENOSPC), 39);
}

}  // namespace
}  // namespace kv::platform
