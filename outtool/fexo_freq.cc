// FREQ: file requests. Each file argument is one request line; an entry
// beginning with "!" is the password of the line before it. With RECOVER
// the same lines go into the request backup, which REST uses after a
// failed session.
#include <string>

#include "outtool/fexo_arglist.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

// The request file and, with RECOVER, its backup, written alike.
class RequestWriter {
 public:
  FexoStatus Open(const std::string& name, bool with_backup, const std::string& backup) {
    if (req_.Open(name) != 0) return FexoStop(kFexoIoError, "Can't open file " + name);
    if (with_backup && bac_.Open(backup) != 0) {
      return FexoStop(kFexoIoError, "Can't open file " + backup);
    }
    return FexoContinue();
  }

  // Adds one entry: a new line, or the continuation of the pending one.
  FexoStatus Add(const std::string& entry) {
    if (entry[0] == '!') {
      pending_ += " " + (entry.compare(0, 2, "!!") == 0 ? entry.substr(2) : entry);
      return FexoContinue();
    }
    FexoStatus status = EndLine();
    pending_ = entry;
    has_pending_ = true;
    ++count_;
    return status;
  }

  FexoStatus Close() {
    FexoStatus status = EndLine();
    if (status.stop) return status;
    if (req_.Close() != 0 || bac_.Close() != 0) {
      return FexoStop(kFexoIoError, "I/O error while create request");
    }
    return FexoContinue();
  }

  int count() const { return count_; }

 private:
  FexoStatus EndLine() {
    if (!has_pending_ && pending_.empty()) return FexoContinue();
    const std::string line = pending_;
    pending_.clear();
    has_pending_ = false;
    if (line.find_first_of("\r\n") != std::string::npos) {
      return FexoStop(kFexoIoError,
                      "Line break in request " + line.substr(0, line.find_first_of("\r\n")));
    }
    if (req_.WriteLine(line) != 0 || (bac_.IsOpen() && bac_.WriteLine(line) != 0)) {
      return FexoStop(kFexoIoError, "I/O error while create request");
    }
    return FexoContinue();
  }

  FexoAppender req_;
  FexoAppender bac_;
  std::string pending_;
  bool has_pending_ = false;
  int count_ = 0;
};

}  // namespace

FexoStatus RequestFiles(const FexoSettings& settings, const std::string& base,
                        const std::string& text) {
  if (settings.create_lo) {
    std::string flow = FlowFileName(base, settings.to_flavour);
    if (TouchForAppend(flow) != 0) return FexoStop(kFexoIoError, "Can't open file " + flow);
  }
  RequestWriter writer;
  FexoStatus status =
      writer.Open(RequestFileName(base), settings.recover, BackupFileName(base, settings));
  if (status.stop) return status;
  status =
      ForEachFileEntry(settings.files, [&](const std::string& entry) { return writer.Add(entry); });
  if (status.stop) return status;
  status = writer.Close();
  if (status.stop) return status;
  FexoPrintLine(std::to_string(writer.count()) + " file(s) requested from " + text);
  return FexoContinue();
}

}  // namespace kv
