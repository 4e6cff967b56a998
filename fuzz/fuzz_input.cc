// Scratch files and input framing of the fuzz targets.
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/files.h"
#include "common/platform/platform.h"
#include "fuzz/fuzz_targets.h"

namespace kv::fuzz {

// Cuts one fuzz input into file contents and keeps them in a per-process directory under the
// system temporary path. A target calls FreshScratchDir before WriteScratchFile, since that call
// creates the directory and deletes what the previous run left. The directory is removed at normal
// exit.
std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t max_parts) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string separator = kPartSeparator;
  std::vector<std::string> parts;
  size_t at = 0;
  // With max_parts 3, "a@@KV@@b" yields "a" here, moves to offset 7, finds no further separator
  // and leaves "b" for the push below; resize then adds the empty third part.
  while (parts.size() + 1 < max_parts) {
    const size_t next = input.find(separator, at);
    if (next == std::string::npos) break;
    parts.push_back(input.substr(at, next - at));
    at = next + separator.size();
  }
  parts.push_back(input.substr(at));
  parts.resize(max_parts);
  return parts;
}

namespace {

namespace fs = std::filesystem;

void RemoveScratchDir();

// Never destroyed, so that the exit handler still finds it.
const fs::path& ScratchDir() {
  static const fs::path* const dir = [] {
    auto* path = new fs::path(fs::temp_directory_path() /
                              ("kv_fuzz_" + std::to_string(platform::ProcessId())));
    // Registered inside the static initializer, so the handler is added once however often the
    // directory is asked for.
    std::atexit(RemoveScratchDir);
    return path;
  }();
  return *dir;
}

void RemoveScratchDir() {
  std::error_code ignored;
  fs::remove_all(ScratchDir(), ignored);
}

}  // namespace

std::string FreshScratchDir() {
  const fs::path& dir = ScratchDir();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir, ignored);
  return dir.string() + "/";
}

bool WriteScratchFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PrepareProcess() {
  static const bool prepared = [] {
    SetRetryWaitForTest(0);
    return true;
  }();
  (void)prepared;
}

void Fault(const char* what) {
  std::fprintf(stderr, "fault: %s\n", what);
  // abort skips the atexit handlers, so the scratch files of the failing run stay on disk.
  std::abort();
}

}  // namespace kv::fuzz
