// Scratch directories and raw file helpers for the message base tests: a
// fresh directory per test, removed afterwards, and byte-exact reading and
// writing of whole files.
#ifndef KV_ROUTER_MSGBASE_TEST_DIR_H_
#define KV_ROUTER_MSGBASE_TEST_DIR_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/platform/platform.h"

namespace kv::testing {

class TestDir {
 public:
  explicit TestDir(const std::string& tag) {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("kv_" + tag + "_" + std::to_string(platform::ProcessId()) + "_" +
             std::to_string(++serial));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The directory, ending in "/".
  std::string Path() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return Path() + name; }

 private:
  std::filesystem::path path_;
};

inline void WriteWholeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& name) { return std::filesystem::exists(name); }

}  // namespace kv::testing

#endif  // KV_ROUTER_MSGBASE_TEST_DIR_H_
