// Line-by-line reading of the router's configuration texts.
#include "router/config/config_text.h"

#include "common/text.h"

namespace kv {

namespace {
// Delivers a text line by line out of a small fixed buffer. Open resets the reading state and
// settles whether a file or the empty null device is read; ReadLine then takes single characters
// and lets Fill fetch more once the buffer is used up. Both share at_end_, which a read of zero
// bytes, the null device or a Ctrl-Z sets and which stays set until the next Open.
constexpr char kCtrlZ = 26;
}  // namespace

bool IsNullDevice(const std::string& path) {
  size_t slash = path.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return SameText(name, "NUL");
}

ConfigText::~ConfigText() { Close(); }

uint16_t ConfigText::Open(const std::string& path) {
  path_ = path;
  at_end_ = false;
  first_line_ = true;
  buf_len_ = buf_pos_ = 0;
  null_device_ = IsNullDevice(path);
  if (null_device_) return 0;
  AssignName(&file_, path);
  if (!ResetRetry(&file_)) return LastIoError();
  return 0;
}

bool ConfigText::Fill(uint16_t* rc) {
  if (buf_pos_ < buf_len_) return true;
  buf_pos_ = buf_len_ = 0;
  if (null_device_ || at_end_) {
    at_end_ = true;
    return true;
  }
  size_t got = 0;
  if (!ReadRetry(&file_, buf_, sizeof(buf_), &got)) {
    *rc = LastIoError();
    return false;
  }
  buf_len_ = got;
  if (got == 0) at_end_ = true;
  return true;
}

uint16_t ConfigText::ReadLine(std::string* line, bool* end) {
  line->clear();
  *end = false;
  line_cut_ = false;
  uint16_t rc = 0;
  bool any = false;  // something of this line was read, if only its LF
  for (;;) {
    if (!Fill(&rc)) return rc;
    if (at_end_ && buf_pos_ >= buf_len_) break;
    char c = buf_[buf_pos_++];
    if (c == kCtrlZ) {
      at_end_ = true;
      buf_pos_ = buf_len_ = 0;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxPhysicalLine) {
      // A CR just past the limit is no cut: 65536 characters followed by CR LF still count as a
      // whole line.
      line->push_back(c);
    } else if (c != '\r') {
      line_cut_ = true;
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (first_line_) SkipByteOrderMark(line);
  first_line_ = false;
  // A last line without LF is still delivered with *end false; the call after it finds nothing and
  // sets *end.
  if (!any) *end = true;
  return 0;
}

uint16_t ConfigText::Close() {
  if (!file_.IsOpen()) return 0;
  return CloseFile(&file_);
}

}  // namespace kv
