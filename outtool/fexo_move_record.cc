// CHAN's move record. See fexo_move_record.h.
#include "outtool/fexo_move_record.h"

#include <cstdlib>

#include "common/files.h"
#include "common/platform/platform.h"
#include "outtool/fexo_files.h"

namespace kv {
namespace {

namespace pf = platform;

// A record is a few steps of a line each; anything bigger is not ours.
constexpr size_t kLargestRecord = 64 * 1024;

bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 18) return false;
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Splits off the next blank-separated number of `line` from `*pos` on.
bool NextNumber(const std::string& line, size_t* pos, int64_t* value) {
  const size_t blank = line.find(' ', *pos);
  if (blank == std::string::npos) return false;
  if (!ParseNumber(line.substr(*pos, blank - *pos), value)) return false;
  *pos = blank + 1;
  return true;
}

bool ParseStep(const std::string& line, MoveStep* step) {
  MoveStep s;
  int64_t length = 0;
  size_t pos = 0;
  if (!NextNumber(line, &pos, &s.lines_done) || !NextNumber(line, &pos, &s.target_size) ||
      !NextNumber(line, &pos, &length)) {
    return false;
  }
  // The length tells a whole name from one cut by a power failure.
  if (length == 0 || line.size() - pos != static_cast<size_t>(length)) return false;
  s.target = line.substr(pos);
  *step = s;
  return true;
}

}  // namespace

std::string MoveRecordName(const std::string& aside) {
  return aside.substr(0, aside.size() - 1) + "#";
}

std::string FormatMoveStep(const MoveStep& step) {
  return std::to_string(step.lines_done) + " " + std::to_string(step.target_size) + " " +
         std::to_string(step.target.size()) + " " + step.target + "\r\n";
}

bool ParseMoveRecord(const std::string& content, MoveStep* step) {
  bool found = false;
  size_t start = 0;
  // Only lines ended by CR LF were written whole.
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    MoveStep s;
    if (ParseStep(content.substr(start, end - start), &s)) {
      *step = s;
      found = true;
    }
  }
  return found;
}

uint16_t WriteMoveStep(const std::string& path, const MoveStep& step) {
  FexoAppender record;
  uint16_t rc = record.Open(path);
  if (rc == 0) rc = record.Write(FormatMoveStep(step));
  const uint16_t closed = record.Close();
  return rc != 0 ? rc : closed;
}

bool ReadMoveRecord(const std::string& path, MoveStep* step) {
  DosFile file;
  AssignName(&file, path);
  if (!ResetRetry(&file, pf::kModeReadDenyNone)) return false;
  std::string content(kLargestRecord, '\0');
  size_t got = 0;
  const bool read = ReadRetry(&file, content.data(), content.size(), &got);
  CloseFile(&file);
  if (!read) return false;
  content.resize(got);
  return ParseMoveRecord(content, step);
}

}  // namespace kv
