// fexo CHAN killed at every change it makes to the outbound (by the fault
// shim, fault_shim.c), and with KV_KILL_LONG=1 also at random moments,
// while it moves a flow file of 51 or of 20,001 lines; then run again to
// completion. Every attach line must end up in the target exactly once,
// after the target's own lines, with no stray line, and nothing left
// aside: no source, aside file, move record or flag.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kv::faults {
namespace {

namespace fs = std::filesystem;

bool LongForm() {
  const char* v = std::getenv("KV_KILL_LONG");
  return v != nullptr && std::string(v) == "1";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct Tally {
  int trials = 0, kills = 0, lost = 0, duplicated = 0, stray = 0, left = 0, order = 0;
};

class FexoChanKill : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "kv_chan_kill_" + std::to_string(std::random_device{}()) + "/";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A node whose hold flow file has `lines` attaches and whose crash flow
  // file has one of its own.
  void MakeNode(int lines) {
    fs::remove_all(root_);
    fs::create_directories(root_ + "out");
    WriteAll(root_ + "korvane.cfg",
             "[MAIN]\r\nADDRESS = 2:5020/1\r\nOUTBOUND = " + root_ + "out\r\n[FEXO]\r\n");
    moved_.clear();
    std::string hold;
    for (int i = 0; i < lines; ++i) {
      moved_.push_back((i % 3 == 0 ? "^" : "") + std::string("/files/attach") + std::to_string(i) +
                       ".zip");
      hold += moved_.back() + "\r\n";
    }
    WriteAll(root_ + "out/139c0005.hlo", hold);
    WriteAll(root_ + "out/139c0005.clo", kOwnLine + std::string("\r\n"));
  }

  // fexo is exec'ed, so that the process killed is the one reaped: a dead
  // flag owner left as a zombie would still look alive.
  std::string Command(const std::string& env) const {
    const char* bin = std::getenv("KV_BIN");
    return "cd / && exec env " + env + " KORVANE=" + root_ + " " + (bin ? bin : ".") +
           "/fexo chan -h -c 2:5020/5 >>" + root_ + "console.txt 2>&1";
  }

  int Fexo(const std::string& env) { return Status(std::system(Command(env).c_str())); }

  // The exit code of a wait status, 128 + the signal for a killed process.
  static int Status(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  std::string FaultEnv(long at, const std::string& report = "") const {
    std::string env = "LD_PRELOAD=" KV_FAULT_SHIM " KV_FAULT_PATTERN=" + root_ + "out" +
                      " KV_FAULT_AT=" + std::to_string(at);
    if (!report.empty()) env += " KV_FAULT_REPORT=" + report;
    return env;
  }

  long CountChanges(int lines) {
    MakeNode(lines);
    const std::string report = root_.substr(0, root_.size() - 1) + ".count";
    EXPECT_EQ(Fexo(FaultEnv(0, report)), 0);
    long n = 0;
    std::ifstream(report) >> n;
    fs::remove(report);
    return n;
  }

  // Starts fexo and kills it with SIGKILL after `delay`; the exit status,
  // 137 when the kill came first.
  int KillAfter(std::chrono::microseconds delay) {
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      // fexo itself is the child that is killed and reaped: a dead flag
      // owner left as a zombie would still look alive.
      execl("/bin/sh", "sh", "-c", Command("").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(delay);
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return Status(status);
  }

  // After the run that follows a kill: the crash flow file holds its own
  // line and then every moved line once, and nothing else is left.
  void Check(const std::string& where, Tally* t) {
    const std::vector<std::string> got = SplitLines(ReadAll(root_ + "out/139c0005.clo"));
    std::map<std::string, int> count;
    for (const std::string& line : got) ++count[line];
    int lost = 0, duplicated = 0, stray = 0;
    for (const std::string& line : moved_) {
      if (count[line] == 0) ++lost;
      if (count[line] > 1) duplicated += count[line] - 1;
    }
    std::map<std::string, int> known;
    for (const std::string& line : moved_) known[line] = 1;
    known[kOwnLine] = 1;
    for (const auto& [line, n] : count) {
      if (!known.count(line)) stray += n;
    }
    std::vector<std::string> expected{kOwnLine};
    expected.insert(expected.end(), moved_.begin(), moved_.end());
    const bool in_order = got == expected;
    int left = 0;
    std::string names;
    for (const auto& e : fs::directory_iterator(root_ + "out")) {
      const std::string name = e.path().filename().string();
      if (name != "139c0005.clo") {
        ++left;
        names += " " + name;
      }
    }
    EXPECT_EQ(lost + duplicated + stray + left, 0)
        << where << ": lost " << lost << ", duplicated " << duplicated << ", stray " << stray
        << ", left:" << names;
    EXPECT_TRUE(in_order) << where;
    t->lost += lost;
    t->duplicated += duplicated;
    t->stray += stray;
    t->left += left;
    t->order += in_order ? 0 : 1;
  }

  void RunAtEveryChange(int lines) {
    const long changes = CountChanges(lines);
    ASSERT_GT(changes, 3);
    Tally t;
    for (long k = 1; k <= changes; ++k) {
      MakeNode(lines);
      const int killed = Fexo(FaultEnv(k));
      ++t.trials;
      if (killed == 137) ++t.kills;
      EXPECT_EQ(killed, 137) << lines << " lines, change " << k;
      const int again = Fexo("");
      EXPECT_EQ(again, 0) << lines << " lines, change " << k << ": "
                          << ReadAll(root_ + "console.txt");
      Check(std::to_string(lines) + " lines, kill at change " + std::to_string(k) + " of " +
                std::to_string(changes),
            &t);
    }
    Print("every change", lines, t);
  }

  void RunAtRandomMoments(int lines, int trials) {
    std::mt19937 random(std::random_device{}());
    MakeNode(lines);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Fexo(""), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    Tally t;
    for (int i = 0; i < trials; ++i) {
      MakeNode(lines);
      const auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
      const int killed = KillAfter(delay);
      ++t.trials;
      if (killed == 137) ++t.kills;
      EXPECT_EQ(Fexo(""), 0) << lines << " lines, killed after " << delay.count()
                             << " us: " << ReadAll(root_ + "console.txt");
      Check(std::to_string(lines) + " lines, kill after " + std::to_string(delay.count()) + " us",
            &t);
    }
    Print("random moments", lines, t);
  }

  static void Print(const char* how, int lines, const Tally& t) {
    std::printf(
        "fexo CHAN, %d lines, kills at %s: %d trials, %d kills, lost %d, duplicated %d, "
        "stray %d, files left %d, out of order %d\n",
        lines, how, t.trials, t.kills, t.lost, t.duplicated, t.stray, t.left, t.order);
  }

  static constexpr const char* kOwnLine = "/files/crash-own.zip";
  std::string root_;
  std::vector<std::string> moved_;
};

TEST_F(FexoChanKill, SmallFlowFile) {
  RunAtEveryChange(51);
  if (LongForm()) RunAtRandomMoments(51, 150);
}

TEST_F(FexoChanKill, LargeFlowFile) {
  RunAtEveryChange(20001);
  if (LongForm()) RunAtRandomMoments(20001, 150);
}

}  // namespace
}  // namespace kv::faults
