// Exactly once beyond plain packing, on the real korvane: the flow and
// request lines of file messages after a kill at any of the run's changes
// (fault_shim.c), two routers from two homes claiming the messages of one
// area at the same time, and a run whose journal cannot be made or written,
// which must move no mail. KV_KILL_LONG=1 tries every kill point and more
// concurrent trials.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/address.h"
#include "router/msgbase/jam_base.h"
#include "tests/faults/conservation.h"

namespace kv::faults {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kPrivate = 0x0001;
constexpr uint16_t kSent = 0x0008;
constexpr uint16_t kFileAttach = 0x0010;
constexpr uint16_t kKillSent = 0x0080;
constexpr uint16_t kFileRequest = 0x0800;

bool LongForm() {
  const char* v = std::getenv("KV_KILL_LONG");
  return v != nullptr && std::string(v) == "1";
}

void Word(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

// A *.MSG file from 2:5020/1041 to 2:5030/i with `subject` and `attr`.
std::string MsgFile(int i, const std::string& subject, uint16_t attr) {
  std::string h = std::string("Ivan Petrov").append(25, '\0') +
                  std::string("Sysop").append(31, '\0');
  h += subject + std::string(72 - subject.size(), '\0');
  h += std::string("05 Mar 24  14:07:09", 19) + '\0';
  Word(&h, 0);
  Word(&h, static_cast<uint16_t>(i));  // destNode
  Word(&h, 1041);                      // origNode
  Word(&h, 0);
  Word(&h, 5020);  // origNet
  Word(&h, 5030);  // destNet
  h.append(8, '\0');
  Word(&h, 0);
  Word(&h, attr);
  Word(&h, 0);
  return h + "\x01INTL 2:5030/" + std::to_string(i) + " 2:5020/1041\rText of it\r" + '\0';
}

uint16_t Attributes(const fs::path& msg) {
  std::ifstream in(msg, std::ios::binary);
  std::string b(std::istreambuf_iterator<char>(in), {});
  return b.size() < 188 ? 0 : static_cast<uint16_t>(static_cast<uint8_t>(b[186]) |
                                                     static_cast<uint8_t>(b[187]) << 8);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ExactlyOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "kv_once_" + std::to_string(std::random_device{}()) + "/";
    fs::remove_all(root_);
  }
  void TearDown() override {
    Writable(root_ + "a/");
    fs::remove_all(root_);
  }

  // A home `name` whose configuration routes the shared area into the
  // shared outbound as task `task`.
  std::string MakeHome(const std::string& name, int task, const std::string& out = "out",
                       const std::string& area = "FIDO, netmail") {
    const std::string home = root_ + name + "/";
    const size_t comma = area.find(", ");
    WriteFile(home + "KORVANE.CFG",
              "[MAIN]\r\nADDRESS = 2:5020/1041\r\nNETMAIL = " + area.substr(0, comma + 2) +
                  root_ + area.substr(comma + 2) + "\r\nOUTBOUND = " + root_ + out + "\r\nDYNAMICPATH = " + home +
                  "dyn\r\nROUTE = route.txt\r\nLOGFILE = " + root_ + name +
                  ".log\r\nTASKNUMBER = " + std::to_string(task) +
                  "\r\nSUPPRESSNODELISTWARNING = Yes\r\n");
    WriteFile(home + "route.txt", "ROUTECRASH 2:5020/100 2:5030/*\r\n");
    fs::create_directories(root_ + out);
    return home;
  }

  static std::string Bin() {
    const char* bin = std::getenv("KV_BIN");
    return std::string(bin ? bin : ".") + "/korvane";
  }
  std::string Command(const std::string& home, const std::string& env) const {
    return "cd / && " + env + " KORVANE=" + home + " " + Bin() + " >>" + home +
           "console.txt 2>&1";
  }
  int Korvane(const std::string& home, const std::string& env = "") {
    return WEXITSTATUS(std::system(Command(home, env).c_str()));
  }
  std::string Console(const std::string& home) { return ReadFile(home + "console.txt"); }
  // The log of home `name`, kept beside it (a home that cannot be written
  // would make every line wait out its retries).
  std::string Log(const std::string& name) { return ReadFile(root_ + name + ".log"); }

  std::string FaultEnv(const std::string& pattern, long at, const std::string& extra = "") {
    return "LD_PRELOAD=" KV_FAULT_SHIM " KV_FAULT_PATTERN=" + pattern +
           " KV_FAULT_AT=" + std::to_string(at) + extra;
  }

  // What the home and the outbound hold that a finished run must not leave.
  int Leftovers(const std::string& home) {
    int n = 0;
    for (const std::string& dir : {home, root_ + "out/"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("KORJOURN.") || name.starts_with("KORSTART.") ||
            name.ends_with(".bsy") || name.ends_with(".$$$")) {
          ADD_FAILURE() << "left: " << e.path();
          ++n;
        }
      }
    }
    return n;
  }

  // The contents of the outbound's files whose names end in one of `ends`.
  std::string Outbound(std::initializer_list<const char*> ends, const std::string& out = "out") {
    std::string all;
    if (!fs::exists(root_ + out)) return all;
    for (const auto& e : fs::directory_iterator(root_ + out)) {
      const std::string name = e.path().filename().string();
      for (const char* end : ends) {
        if (name.ends_with(end)) all += ReadFile(e.path());
      }
    }
    return all;
  }

  static void Writable(const std::string& dir) {
    if (!fs::exists(dir)) return;
    if (geteuid() == 0) (void)std::system(("chattr -i " + dir + " 2>/dev/null").c_str());
    chmod(dir.c_str(), 0755);
  }

  // File messages: odd ones attach files/f<i>.txt, even ones request
  // file<i>.zip, all from 2:5030/<i>.
  void MakeFileNode(int messages) {
    fs::remove_all(root_);
    home_ = MakeHome("a", 1);
    for (int i = 1; i <= messages; ++i) {
      const std::string file = root_ + "files/f" + std::to_string(i) + ".txt";
      WriteFile(file, "file " + std::to_string(i));
      const bool attach = i % 2 == 1;
      WriteFile(root_ + "netmail/" + std::to_string(i) + ".msg",
                MsgFile(i, attach ? file : "file" + std::to_string(i) + ".zip",
                        kLocal | kPrivate | (attach ? kFileAttach : kFileRequest)));
    }
  }

  std::string root_;
  std::string home_;
};

TEST_F(ExactlyOnce, AttachAndRequestLinesAfterAKill) {
  const int messages = LongForm() ? 12 : 6;
  MakeFileNode(messages);
  const std::string report = root_.substr(0, root_.size() - 1) + ".count";
  Korvane(home_, FaultEnv(root_, 0, " KV_FAULT_REPORT=" + report));
  long changes = 0;
  std::ifstream(report) >> changes;
  fs::remove(report);
  ASSERT_GT(changes, 3);
  std::vector<long> points;
  for (long k = 1; k <= changes; ++k) {
    if (LongForm() || k % 3 == 0 || k == changes - 1) points.push_back(k);
  }
  int kills = 0, doubled = 0, missing = 0, unmarked = 0;
  for (long k : points) {
    MakeFileNode(messages);
    const int faulted = Korvane(home_, FaultEnv(root_, k));
    if (faulted == 137) ++kills;
    EXPECT_EQ(faulted, 137) << "kill at " << k;
    EXPECT_EQ(Korvane(home_), 0) << "after a kill at " << k << "\n" << Console(home_);
    const std::string flows = Outbound({".flo", ".clo", ".hlo", ".dlo", ".ilo"});
    const std::string requests = Outbound({".req"});
    for (int i = 1; i <= messages; ++i) {
      const bool attach = i % 2 == 1;
      const std::string line = attach ? root_ + "files/f" + std::to_string(i) + ".txt\r\n"
                                      : "file" + std::to_string(i) + ".zip\r\n";
      const int copies = Count(attach ? flows : requests, line);
      EXPECT_EQ(copies, 1) << line << " after a kill at " << k << " of " << changes;
      doubled += copies > 1 ? 1 : 0;
      missing += copies == 0 ? 1 : 0;
      const bool sent =
          (Attributes(root_ + "netmail/" + std::to_string(i) + ".msg") & kSent) != 0;
      EXPECT_TRUE(sent) << "message " << i << " after a kill at " << k;
      unmarked += sent ? 0 : 1;
    }
    EXPECT_EQ(Leftovers(home_), 0) << "after a kill at " << k;
  }
  std::printf("attach/request: %ld changes, %zu kills tried, %d killed, doubled lines %d, "
              "missing lines %d, unmarked %d\n",
              changes, points.size(), kills, doubled, missing, unmarked);
}

TEST_F(ExactlyOnce, TwoRoutersOnOneAreaPackEachMessageOnce) {
  const int messages = 1200;
  const int trials = LongForm() ? 10 : 3;
  int lost = 0, duplicated = 0, torn = 0, flags = 0, shared = 0;
  std::string last;  // the consoles of the last trial
  for (int trial = 0; trial < trials; ++trial) {
    fs::remove_all(root_);
    // Outbounds of their own, so that neither waits for the other's flags:
    // they meet only in the area.
    const std::string a = MakeHome("a", 1, "out");
    const std::string b = MakeHome("b", 2, "outb");
    // Kill/Sent: a message is deleted once packed, the case where a second
    // run could read a deleted message it opened before the delete.
    for (int i = 1; i <= messages; ++i) {
      WriteFile(root_ + "netmail/" + std::to_string(i) + ".msg",
                MsgFile(i, TestSubject(i), kLocal | kPrivate | kKillSent));
    }
    const std::string both = "(" + Command(a, "") + ") & (" + Command(b, "") + "); wait";
    ASSERT_EQ(std::system(both.c_str()), 0);
    const std::string in_a = Outbound({".cut"}, "out");
    const std::string in_b = Outbound({".cut"}, "outb");
    for (int i = 1; i <= messages; ++i) {
      const std::string subject = std::string(1, '\0') + TestSubject(i) + '\0';
      const bool unsent = fs::exists(root_ + "netmail/" + std::to_string(i) + ".msg");
      const int copies = Count(in_a, subject) + Count(in_b, subject) + (unsent ? 1 : 0);
      EXPECT_EQ(copies, 1) << "message " << i << ", trial " << trial;
      lost += copies == 0 ? 1 : 0;
      duplicated += copies > 1 ? 1 : 0;
    }
    for (const auto& [home, out] : {std::pair{a, "out"}, std::pair{b, "outb"}}) {
      const Conservation c =
          CheckNode({home, root_ + "netmail", false, home + "dyn", root_ + out}, 0);
      EXPECT_EQ(c.torn + c.flags, 0) << out << ", trial " << trial << "\n" << Console(home);
      torn += c.torn;
      flags += c.flags;
    }
    // The runs met when both packed, or one found messages the other held
    // or had just deleted; one after the other, the second finds nothing.
    last = Console(a) + Console(b);
    if ((Count(in_a, "kvmsg ") > 0 && Count(in_b, "kvmsg ") > 0) ||
        Count(last, "Can't open") > 0) {
      ++shared;
    }
  }
  EXPECT_GT(shared, 0) << last;
  std::printf("two routers on one area: %d trials of %d messages (met in %d), lost %d, "
              "duplicated %d, torn %d, flags left %d\n",
              trials, messages, shared, lost, duplicated, torn, flags);
}

TEST_F(ExactlyOnce, TwoRoutersOnOneJamAreaPackEachMessageOnce) {
  const int messages = 200;
  const int trials = LongForm() ? 10 : 2;
  int lost = 0, duplicated = 0, torn = 0, flags = 0, met = 0;
  for (int trial = 0; trial < trials; ++trial) {
    fs::remove_all(root_);
    // One outbound: the runs meet in the area and at the hop's flag. A JAM
    // base is held open denying writes for a whole scan, so the second
    // router meets the first there and leaves the area alone.
    const std::string a = MakeHome("a", 1, "out", "JAM, jam/netmail");
    const std::string b = MakeHome("b", 2, "out", "JAM, jam/netmail");
    fs::create_directories(root_ + "jam");
    JamBase base;
    base.SetPath(root_ + "jam/netmail");
    ASSERT_EQ(base.CreateArea(), 0);
    ASSERT_EQ(base.OpenArea(), 0);
    base.SetAreaKind(kAreaNetmail);
    for (int i = 1; i <= messages; ++i) {
      base.CreateMessage();
      base.SetFrom("Ivan Petrov");
      base.SetTo("Sysop");
      base.SetSubject(TestSubject(i));
      base.SetOrig(FidoAddress{2, 5020, 1041, 0});
      base.SetDest(FidoAddress{2, 5030, static_cast<uint16_t>(i), 0});
      base.SetDate("03-05-24");
      base.SetTime("14:07");
      base.SetLocal(true);
      base.SetKillSent(true);
      base.WriteLine("Line of it");
      ASSERT_EQ(base.SaveMessage(), 0);
    }
    ASSERT_EQ(base.CloseArea(), 0);
    const std::string both = "(" + Command(a, "") + ") & (" + Command(b, "") + "); wait";
    ASSERT_EQ(std::system(both.c_str()), 0);
    // Mail left at a busy hop goes with a later run.
    for (int again = 0; again < 3 && Korvane(a) != 0; ++again) {
    }
    const Conservation c =
        CheckNode({a, root_ + "jam/netmail", true, a + "dyn", root_ + "out"}, messages);
    std::string notes;
    for (const std::string& n : c.notes) notes += "\n  " + n;
    EXPECT_EQ(c.lost + c.duplicated + c.torn + c.flags + c.stranded, 0)
        << "trial " << trial << notes;
    EXPECT_EQ(Leftovers(b), 0);
    lost += c.lost;
    duplicated += c.duplicated;
    torn += c.torn;
    flags += c.flags;
    const std::string consoles = Console(a) + Console(b);
    if ((Count(Log("a"), "Packed ") > 0 && Count(Log("b"), "Packed ") > 0) ||
        Count(consoles, "Error 32 in " + root_ + "jam/netmail") > 0) {
      ++met;
    }
  }
  EXPECT_GT(met, 0);  // the runs met, not one after the other
  std::printf("two routers on one JAM area: %d trials of %d messages (met in %d), "
              "lost %d, duplicated %d, torn %d, flags left %d\n",
              trials, messages, met, lost, duplicated, torn, flags);
}

// A home that cannot take the journal, and a journal whose writes fail at
// the start or at the first batch: exit 3, the journal named with the
// reason, no mail moved; the next sound run routes it all once.
TEST_F(ExactlyOnce, NoJournalNoMailMoved) {
  struct Row {
    const char* what;
    long fail_at;  // the journal write that fails; 0: the home is not writable
    const char* reason;
  };
  const Row rows[] = {
      {"home not writable", 0, ""},
      {"journal not writable", 1, "No space left on device"},
      {"journal full at the first batch", 2, "No space left on device"},
      {"journal records cut off", 3, "No space left on device"},
  };
  const int messages = 8;
  for (const Row& row : rows) {
    fs::remove_all(root_);
    home_ = MakeHome("a", 1);
    for (int i = 1; i <= messages; ++i) {
      WriteFile(root_ + "netmail/" + std::to_string(i) + ".msg",
                MsgFile(i, TestSubject(i), kLocal | kPrivate));
    }
    fs::create_directories(root_ + "out");
    std::string env;
    if (row.fail_at == 0) {
      chmod(home_.c_str(), 0555);
      if (geteuid() == 0) {
        ASSERT_EQ(std::system(("chattr +i " + home_).c_str()), 0);
      }
    } else {
      env = FaultEnv("KORJOURN", row.fail_at, " KV_FAULT_MODE=enospc KV_FAULT_STICKY=1");
    }
    // The console goes beside the home, which may not take it.
    const int code = WEXITSTATUS(std::system(
        ("cd / && " + env + " KORVANE=" + home_ + " " + Bin() + " >" + root_ + "out.txt 2>&1")
            .c_str()));
    const std::string output = ReadFile(root_ + "out.txt");
    EXPECT_EQ(code, 3) << row.what << "\n" << output;
    EXPECT_NE(output.find("Can't write to " + home_), std::string::npos) << row.what << output;
    EXPECT_NE(output.find(row.reason), std::string::npos) << row.what << output;
    EXPECT_EQ(output.find("Packed"), std::string::npos) << row.what << output;
    EXPECT_EQ(Outbound({".cut", ".out"}), "") << row.what;
    for (int i = 1; i <= messages; ++i) {
      EXPECT_EQ(Attributes(root_ + "netmail/" + std::to_string(i) + ".msg") & kSent, 0)
          << row.what << ", message " << i;
    }
    Writable(home_);
    EXPECT_EQ(Korvane(home_), 0) << row.what << "\n" << Console(home_);
    const Conservation c =
        CheckNode({home_, root_ + "netmail", false, home_ + "dyn", root_ + "out"}, messages);
    EXPECT_EQ(c.lost + c.duplicated + c.torn + c.flags + c.stranded, 0) << row.what;
  }
}

}  // namespace
}  // namespace kv::faults
