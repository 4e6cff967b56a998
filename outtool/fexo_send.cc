// SEND: file attaches. Every file matching an argument goes into the node's
// flow file with its full path, "^" in front when the argument began with
// "+" (the mailer deletes the file after sending it).
#include <string>

#include "common/platform/platform.h"
#include "outtool/fexo_arglist.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {
namespace {

namespace pf = platform;

// Read-only, hidden and system files are sent like ordinary ones. Directories are not asked for,
// and SendMatches skips them besides.
constexpr uint8_t kSendableFiles =
    pf::kAttrReadOnly | pf::kAttrHidden | pf::kAttrSystem | pf::kAttrArchive;

// The directory of a pattern as a full path, as it is named on disk.
std::string FullDirectory(const std::string& pattern) {
  std::string dir = DirectoryPart(pattern);
  if (dir.empty()) return CurrentDirectory();
  // With "/home" as the current directory, a pattern in "files" gives "/home/files"; the flow file
  // needs full paths.
  if (dir[0] != '/') dir = CurrentDirectory() + "/" + dir;
  return NameOnDisk(dir);
}

// Opens the flow file at the first line added, so arguments that match nothing don't touch it.
class FlowWriter {
 public:
  explicit FlowWriter(std::string name) : name_(std::move(name)) {}

  FexoStatus Add(const std::string& line) {
    // Each entry is one line of the flow file; a name with a line break would turn into two
    // entries. The message shows the name only up to the break.
    if (line.find_first_of("\r\n") != std::string::npos) {
      return FexoStop(kFexoIoError,
                      "Line break in file name " + line.substr(0, line.find_first_of("\r\n")));
    }
    if (!file_.IsOpen() && file_.Open(name_) != 0) {
      return FexoStop(kFexoIoError, "Can't open file " + name_);
    }
    if (file_.WriteLine(line) != 0) return FexoStop(kFexoIoError, "Can't write to file " + name_);
    ++count_;
    return FexoContinue();
  }

  // Must be called after the last Add, since a write error may show only here. A writer that never
  // opened its file closes without error.
  FexoStatus Close() {
    if (file_.IsOpen() && file_.Close() != 0) {
      return FexoStop(kFexoIoError, "Can't close file " + name_);
    }
    return FexoContinue();
  }

  int count() const { return count_; }

 private:
  std::string name_;
  FexoAppender file_;
  int count_ = 0;
};

FexoStatus SendMatches(const std::string& entry, FlowWriter* flow) {
  bool kill = entry[0] == '+';
  std::string pattern = pf::SlashPath(kill ? entry.substr(1) : entry);
  // Reached by an empty argument and by a lone "+"; both are passed over.
  if (pattern.empty()) return FexoContinue();
  std::string dir = FullDirectory(pattern);
  std::string prefix = kill ? "^" : "";
  pf::DirSearch search;
  pf::DirEntry found;
  for (uint16_t rc = search.First(dir + "/" + NamePart(pattern), kSendableFiles, &found); rc == 0;
       rc = search.Next(&found)) {
    if (found.attributes & pf::kAttrDirectory) continue;
    FexoStatus status = flow->Add(prefix + (dir == "/" ? "" : dir) + "/" + found.name);
    if (status.stop) return status;
  }
  return FexoContinue();
}

}  // namespace

FexoStatus SendFiles(const FexoSettings& settings, const std::string& base,
                     const std::string& text) {
  FlowWriter flow(FlowFileName(base, settings.to_flavour));
  FexoStatus status = ForEachFileEntry(
      settings.files, [&](const std::string& entry) { return SendMatches(entry, &flow); });
  if (status.stop) return status;
  // Closed before the success text, so a failed close is reported in its place.
  status = flow.Close();
  if (status.stop) return status;
  FexoPrintLine(std::to_string(flow.count()) + " file(s) sent to " + text);
  return FexoContinue();
}

}  // namespace kv
