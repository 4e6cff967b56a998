// Test support: a scratch directory removed at the end of a test, with
// helpers to write and read whole files and to set DOS stamps. Only for
// tests; the programs stream their files.
#ifndef KV_NODELIST_TEST_DIR_H_
#define KV_NODELIST_TEST_DIR_H_

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {

class TestDir {
 public:
  TestDir() {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("kvnl_" + std::to_string(platform::ProcessId()) + "_" + std::to_string(counter++)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    path_ += '/';
  }
  ~TestDir() { std::filesystem::remove_all(path_); }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The directory, ending with "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ + name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ + name); }
  void Stamp(const std::string& name, uint16_t year, uint16_t month, uint16_t day,
             uint16_t hour = 12) const {
    DateTime dt;
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    (void)platform::SetFileStampByPath(path_ + name, PackDateTime(dt));
  }

 private:
  std::string path_;
};

}  // namespace kv

#endif  // KV_NODELIST_TEST_DIR_H_
