// Replays every saved input of fuzz/corpus/<target>/ through its target:
// the seeds, and every input that once made a target fail, so a fault that
// was fixed stays fixed. A failure shows as a crash or abort of this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace kv::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

const Target kTargets[] = {
    {"msg", FuzzMsg},       {"jam", FuzzJam},     {"nodelist", FuzzNodelist},
    {"config", FuzzConfig}, {"route", FuzzRoute}, {"kludge", FuzzKludge},
    {"unpack", FuzzUnpack},
};

// Printed by the test names instead of the bytes of the record.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

fs::path CorpusDir(const char* target) { return fs::path(KV_FUZZ_CORPUS) / target; }

std::string ReadInput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzRegressionTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressionTest, EverySavedInputRuns) {
  const fs::path dir = CorpusDir(GetParam().name);
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  // An empty corpus would make this test pass without running anything.
  ASSERT_FALSE(inputs.empty()) << dir;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::string bytes = ReadInput(input);
    EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzRegressionTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kv::fuzz
