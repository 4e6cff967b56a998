// The one way out of tamreld.
#include "nodelist/fatal_stop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"

namespace kv {
namespace {

// Keeps one list of temporary index paths for the whole process; Stop deletes those files before
// it logs and exits.
std::vector<std::string>& TemporaryIndexes() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

void AddTemporaryIndex(const std::string& path) { TemporaryIndexes().push_back(path); }

void ClearTemporaryIndexes() { TemporaryIndexes().clear(); }

void Stop(int code, const std::string& message, const std::string& detail) {
  // The read-only attribute is cleared first, as it could prevent the deletion. Failures are
  // ignored because the run ends anyway.
  for (const std::string& temporary : TemporaryIndexes()) {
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
