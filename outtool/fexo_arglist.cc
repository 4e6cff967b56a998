// File arguments and list files. See fexo_arglist.h.
#include "outtool/fexo_arglist.h"

#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"

namespace kv {
namespace {

// Cuts blanks at both ends and a carriage return at the end. Blanks inside an entry stay, so a
// name with spaces is kept whole.
std::string Trimmed(const std::string& s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

// Only a stop from `each` gets out of here; failures of the list file itself print a line and end
// in FexoContinue.
FexoStatus ForEachListLine(const std::string& list,
                           const std::function<FexoStatus(const std::string&)>& each) {
  std::string quoted = "\"" + list + "\"";
  FexoLineReader reader;
  if (reader.Open(list) != 0) {
    FexoPrintLine("Can't open file " + quoted + ", skipped");
    return FexoContinue();
  }
  std::string line;
  while (reader.ReadLine(&line)) {
    std::string entry = Trimmed(line);
    if (entry.empty()) continue;
    FexoStatus status = each(entry);
    if (status.stop) return status;
  }
  // Entries read before the error have already gone to `each` and are not taken back.
  if (reader.Error() != 0) FexoPrintLine("Can't read from file " + quoted);
  if (reader.Close() != 0) FexoPrintLine("Can't close file " + quoted);
  return FexoContinue();
}

}  // namespace

FexoStatus ForEachFileEntry(const std::vector<std::string>& files,
                            const std::function<FexoStatus(const std::string&)>& each) {
  for (const std::string& arg : files) {
    // Only one level is opened: a list line that itself begins with "@" reaches `each` as it
    // stands.
    FexoStatus status = arg[0] == '@' ? ForEachListLine(arg.substr(1), each) : each(arg);
    if (status.stop) return status;
  }
  return FexoContinue();
}

}  // namespace kv
