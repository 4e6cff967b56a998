// fexo, the outbound utility: banner, configuration, command line, the
// command, and the end through FexoExit.
#include <string>
#include <vector>

#include "common/console_charset.h"
#include "common/long_options.h"
#include "common/platform/platform.h"
#include "outtool/fexo_cmdline.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_config.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_exit.h"

namespace {

void PrintBanner() {
  // The space after each \xFE ends the hex escape; an F directly behind it would be read as a
  // further digit.
  kv::FexoPrintLine("Fexo (kor) 1.11/beta \xFE Freq/poll/attach utility \xFE");
  kv::FexoPrintLine("This program compiled on march 9, 1996 at 04:03:59");
  kv::FexoPrintLine("");
}

}  // namespace

int main(int argc, char** argv) {
  kv::SetUpConsole();
  // Answered before the configuration is read, so a bad configuration can't block these two; they
  // return directly and skip FexoExit with its rescan file.
  switch (kv::FindLongOption(argc, argv)) {
    case kv::LongOption::kHelp:
      PrintBanner();
      for (const std::string& line : kv::FexoUsageText()) kv::FexoPrintLine(line);
      return 0;
    case kv::LongOption::kVersion:
      kv::FexoPrintLine("fexo 1.11/beta");
      return 0;
    case kv::LongOption::kNone:
      break;
  }
  kv::platform::ReportFileSizeLimitAsError();
  kv::FexoSettings settings;
  PrintBanner();
  kv::FexoStatus status = kv::ReadFexoConfig(&settings);
  // FexoExit does not return, so the code below runs only with a configuration that was read
  // without a stop.
  if (status.stop) kv::FexoExit(settings, status.code, status.message, status.detail);
  // Has to follow the configuration, which may set sync, and precede the command's writes.
  kv::platform::SetDurableWrites(settings.sync);

  std::vector<std::string> args(argv + 1, argv + argc);
  bool usage;
  status = kv::ParseFexoCommandLine(args, &settings, &usage);
  if (status.stop) kv::FexoExit(settings, status.code, status.message);
  if (usage) {
    for (const std::string& line : kv::FexoUsageText()) kv::FexoPrintLine(line);
    kv::FexoExit(settings, kv::kFexoOk, "");
  }

  // Read only when status.stop is false, so RunFexoCommand must set it on every path that doesn't
  // stop.
  int code;
  status = kv::RunFexoCommand(settings, &code);
  if (status.stop) kv::FexoExit(settings, status.code, status.message);
  kv::FexoExit(settings, code, "");
}
