// fexo and the router's flow file writer append to one flow file at the
// same time (fexo with -B, so the router's busy flag does not keep it out):
// every line of both arrives whole, in the file an older tool created in
// upper case.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/fexo/fexo_run.h"

namespace kv {
namespace {

TEST(FexoSharing, ConcurrentAppendersLoseNoLine) {
  FexoNode node;
  std::string files = node.dir.Mkdir("files");
  node.dir.Write("files/one.zip", "1");
  node.dir.Write("files/two.zip", "2");
  node.dir.Write("out/139C0411.FLO", "");
  const int kRouterLines = 3000;
  std::string helper = BinDir() + "/../tests/fexo_append_helper";
  std::string fexo = "KORVANE=" + Quote(node.dir.Root()) + " " + Quote(BinDir() + "/fexo") +
                     " send -b " + Quote(files + "/*.zip") + " 5020/1041 >/dev/null";
  // fexo runs again and again for as long as the router writes, at least ten times.
  std::string command = "cd " + Quote(node.dir / "work") + " && { " + Quote(helper) + " " +
                        Quote(node.dir / "out") + " " + std::to_string(kRouterLines) +
                        " & pid=$!; n=0; while kill -0 $pid 2>/dev/null || [ $n -lt 10 ]; do " +
                        fexo + " || exit 1; n=$((n+1)); done; wait $pid || exit 2; echo $n > " +
                        Quote(node.dir / "runs") + "; }";
  ASSERT_EQ(ExitCode(std::system(command.c_str())), 0);
  const int fexo_runs = std::stoi(node.dir.Read("runs"));

  std::ifstream in(node.Out("139C0411.FLO"), std::ios::binary);
  std::set<std::string> router_lines;
  int fexo_lines = 0;
  bool overlapped = false;  // a router line between two of fexo's
  size_t router_before_last_fexo = 0;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << line;
    line.pop_back();
    if (line == files + "/one.zip" || line == files + "/two.zip") {
      ++fexo_lines;
      overlapped = overlapped || (fexo_lines > 1 && router_lines.size() > router_before_last_fexo);
      router_before_last_fexo = router_lines.size();
    } else {
      ASSERT_EQ(line.rfind("/router/line", 0), 0u) << "a torn line: " << line;
      router_lines.insert(line);
    }
  }
  EXPECT_EQ(fexo_lines, 2 * fexo_runs);
  EXPECT_TRUE(overlapped) << "the writers did not run at the same time";
  EXPECT_EQ(router_lines.size(), static_cast<size_t>(kRouterLines));
  size_t flow_files = 0;
  for (const auto& e : std::filesystem::directory_iterator(node.dir / "out")) {
    flow_files += e.path().extension() == ".FLO" || e.path().extension() == ".flo";
  }
  EXPECT_EQ(flow_files, 1u);
}

}  // namespace
}  // namespace kv
