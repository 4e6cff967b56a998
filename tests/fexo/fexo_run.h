// A throw-away node for running the built fexo: a directory with an
// outbound, an inbound and a korvane.cfg, and a runner that calls fexo in
// that directory with KORVANE pointing at it and returns its exit code and
// console output.
#ifndef KV_TESTS_FEXO_FEXO_RUN_H_
#define KV_TESTS_FEXO_FEXO_RUN_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/scratch_dir.h"

namespace kv {

struct FexoResult {
  int code = -1;
  std::string output;  // everything after the banner
};

inline std::string BinDir() {
  const char* bin = std::getenv("KV_BIN");
  return bin ? bin : "build/bin";
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The exit code of a std::system status.
inline int ExitCode(int status) { return status == -1 ? -1 : (status >> 8) & 0xFF; }

class FexoNode {
 public:
  // `fexo_section` is the text of the [FEXO] section after its header.
  explicit FexoNode(const std::string& fexo_section = "") {
    dir.Mkdir("out");
    dir.Mkdir("in");
    dir.Mkdir("work");
    Configure(fexo_section);
  }

  void Configure(const std::string& fexo_section) {
    dir.Write("korvane.cfg", "[MAIN]\r\nADDRESS = 2:5020/1\r\nOUTBOUND = " + dir / "out" +
                                 "\r\nINBOUND = " + dir / "in" + "\r\n[FEXO]\r\n" + fexo_section);
  }

  // Runs fexo with `args` in the work directory; `wrapper` is a command
  // that runs it (for another user, say).
  FexoResult Run(const std::vector<std::string>& args, bool with_korvane = true,
                 const std::string& wrapper = "") const {
    // The node's own etc stands in for /etc/ftn, so the machine's is never read.
    std::string command =
        "cd " + Quote(dir / "work") + " && KORVANE_ETC=" + Quote(dir / "etc") + " ";
    command += with_korvane ? "KORVANE=" + Quote(dir.Root()) + " " : "env -u KORVANE ";
    if (!wrapper.empty()) command += wrapper + " ";
    command += Quote(BinDir() + "/fexo");
    for (const std::string& a : args) command += " " + Quote(a);
    command += " > " + Quote(dir / "stdout") + " 2>&1";
    FexoResult r;
    r.code = ExitCode(std::system(command.c_str()));
    r.output = dir.Read("stdout");
    // The banner is three lines.
    for (int i = 0; i < 3; ++i) {
      size_t nl = r.output.find('\n');
      r.output = nl == std::string::npos ? "" : r.output.substr(nl + 1);
    }
    return r;
  }

  std::string Out(const std::string& name) const { return dir / ("out/" + name); }

  testing::ScratchDir dir;
};

}  // namespace kv

#endif  // KV_TESTS_FEXO_FEXO_RUN_H_
