// A configuration text file read line by line: the main configuration file
// and the route file. Lines end at LF (a CR before it is dropped) and a
// Ctrl-Z ends the text. A line is kept whole up to kMaxPhysicalLine
// characters, so that %name% substitution and comments see all of it; the
// line pipeline cuts it to 255 afterwards and tells a path keyword so. A
// file named NUL, in any directory, is the DOS null device and reads as
// empty, which is what the default ROUTE = NUL relies on.
#ifndef KV_ROUTER_CONFIG_CONFIG_TEXT_H_
#define KV_ROUTER_CONFIG_CONFIG_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"

namespace kv {

inline constexpr size_t kMaxPhysicalLine = 65536;

class ConfigText final {
 public:
  ConfigText() = default;
  ~ConfigText();  // closes, errors ignored
  ConfigText(const ConfigText&) = delete;
  ConfigText& operator=(const ConfigText&) = delete;

  // Opens `path` with the default open mode. Returns 0 or the DOS error.
  uint16_t Open(const std::string& path);
  // Stores the next physical line in *line and returns 0; at the end of the
  // text sets *end (and stores ""). Returns the DOS error of a failed read.
  uint16_t ReadLine(std::string* line, bool* end);
  // True when the last line read was longer than kMaxPhysicalLine and is
  // cut there.
  bool LineCut() const { return line_cut_; }
  // Returns 0 or the DOS error of closing.
  uint16_t Close();

  const std::string& path() const { return path_; }

 private:
  // Refills buf_ when used up; false with *rc set on a read error.
  bool Fill(uint16_t* rc);

  std::string path_;
  DosFile file_;
  bool null_device_ = false;
  bool at_end_ = false;
  bool first_line_ = true;
  bool line_cut_ = false;
  char buf_[4096];
  size_t buf_len_ = 0;  // buf_[buf_pos_, buf_len_) not yet consumed
  size_t buf_pos_ = 0;
};

// True when the last component of `path`, its extension ignored, is NUL.
bool IsNullDevice(const std::string& path);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_TEXT_H_
