// The one way out of tamreld.
#include "nodelist/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/log.h"

namespace kv {
namespace {

std::string& TemporaryIndex() {
  static std::string path;
  return path;
}

}  // namespace

void SetTemporaryIndex(const std::string& path) { TemporaryIndex() = path; }

void Stop(int code, const std::string& message, const std::string& detail) {
  const std::string& temporary = TemporaryIndex();
  if (!temporary.empty()) {
    (void)platform::SetReadOnly(temporary, false);
    (void)DeleteFile(temporary);
  }
  if (!message.empty()) CompilerLogLine(message, code != 0 ? 3 : 1, 0);
  if (!detail.empty()) CompilerLogLine(detail, code != 0 ? 3 : 1, 0);
  if (CompilerLogIsOpen()) CompilerLogClose();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace kv
