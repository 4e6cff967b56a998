// FILE and ADDR: the outbound names of an address, and the address of an
// outbound file name.
#include <string>

#include "common/platform/platform.h"
#include "outtool/fexo_address.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"

namespace kv {

FexoStatus ShowFileNames(const FexoSettings& settings, const std::string& base,
                         const std::string& text) {
  FexoPrintLine("For address " + text + " used filenames " + base + ".*");
  return FexoContinue();
}

FexoStatus ShowAddress(const FexoSettings& settings) {
  for (const std::string& arg : settings.args) {
    if (arg.empty() || arg[0] == settings.switch_char) continue;
    std::string name = DirectoryPart(arg).empty() ? CurrentDirectory() + "/" + arg : arg;
    // A relative directory is read from the current one, or it could never
    // equal the outbound root.
    std::string full = platform::SlashPath(name);
    if (full[0] != '/') full = CurrentDirectory() + "/" + full;
    FidoAddress address;
    if (FexoNameToAddress(settings, full, &address)) {
      FexoPrintLine("Filename " + name + " mean address " + FexoAddressText(address));
    } else {
      FexoPrintLine("Filename " + name + " mean no address");
    }
  }
  return FexoContinue();
}

}  // namespace kv
