// The scratch directory of a test: made fresh and empty, removed with
// everything in it when the test is done, and named so that concurrent
// runs (other processes, other worktrees) never share one. With helpers to
// write, read and inspect whole files in it. Only for tests; the programs
// stream their files.
#ifndef KV_COMMON_TESTING_SCRATCH_DIR_H_
#define KV_COMMON_TESTING_SCRATCH_DIR_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv::testing {

// Writes `bytes` to the file `name` exactly, replacing it.
inline void WriteWholeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the file `name` ("" when it cannot be read).
inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& name) { return std::filesystem::exists(name); }

class ScratchDir final {
 public:
  explicit ScratchDir(const std::string& tag = "kv") {
    static std::atomic<int> serial{0};
    std::random_device random;
    do {
      root_ = (std::filesystem::temp_directory_path() /
               (tag + "_" + std::to_string(++serial) + "_" + std::to_string(random()) +
                std::to_string(random())))
                  .string();
    } while (!std::filesystem::create_directories(root_));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory without and with its trailing "/".
  const std::string& Root() const { return root_; }
  std::string Path() const { return root_ + "/"; }
  // A path below the directory.
  std::string File(const std::string& name) const { return Path() + name; }
  std::string operator/(const std::string& name) const { return File(name); }

  // Writes `bytes` to `name`, making its directories; returns the path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path path = File(name);
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path.string(), bytes);
    return path.string();
  }
  std::string Read(const std::string& name) const { return ReadWholeFile(File(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  // Makes the directory `name` with its parents; returns its path.
  std::string Mkdir(const std::string& name) const {
    std::filesystem::create_directories(File(name));
    return File(name);
  }
  // The number of entries of the directory `name`.
  int Entries(const std::string& name) const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(File(name))) {
      (void)entry;
      ++n;
    }
    return n;
  }
  // Sets the DOS time stamp of `name`.
  void Stamp(const std::string& name, uint16_t year, uint16_t month, uint16_t day,
             uint16_t hour = 12) const {
    DateTime dt;
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    (void)platform::SetFileStampByPath(File(name), PackDateTime(dt));
  }

 private:
  std::string root_;
};

}  // namespace kv::testing

#endif  // KV_COMMON_TESTING_SCRATCH_DIR_H_
