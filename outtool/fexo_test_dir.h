// A scratch directory for fexo's tests, removed afterwards, with helpers to
// write and read small files in it.
#ifndef KV_OUTTOOL_FEXO_TEST_DIR_H_
#define KV_OUTTOOL_FEXO_TEST_DIR_H_

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace kv {

class FexoTestDir {
 public:
  FexoTestDir() {
    std::mt19937_64 random(std::random_device{}());
    do {
      path_ =
          (std::filesystem::temp_directory_path() / ("fexo" + std::to_string(random()))).string();
    } while (!std::filesystem::create_directory(path_));
  }
  ~FexoTestDir() { std::filesystem::remove_all(path_); }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `text` to `name` (a path below the directory), making its
  // directories.
  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path p = *this / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string Mkdir(const std::string& name) const {
    std::filesystem::create_directories(*this / name);
    return *this / name;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(*this / name); }

 private:
  std::string path_;
};

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_TEST_DIR_H_
