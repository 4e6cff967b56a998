// The router's command line. Each argument is upper-cased for the tests;
// /C, /R and /# take their value as typed, /E and /T upper-cased.
#include "router/main/command_line.h"

#include "common/address.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {

// Arguments are taken one after another: ParseCommandLine resets the options, answers a help
// argument itself and hands the others to TakeArgument, which stores a value or returns false. A
// refused argument is reported and the loop goes on, so later options still count. Addresses and
// masks are only checked here and kept as text.
std::string UsageText() {
  return "\n"
         "Syntax:   KORVANE [options]\n"
         "\n"
         "\n"
         "Options are:\n"
         "\n"
         "    ? | /? | -?   --  Help\n"
         "    /Cfile        --  Set configuration file\n"
         "    /Eevent       --  Set current event\n"
         "    /K            --  Kill empty outbounds\n"
         "    /O            --  Force work with old index\n"
         "    /R[mask]      --  Repack mail\n"
         "    /S            --  Force rescan mail\n"
         "    /Tnumber      --  Set task number\n"
         "    /#[addr]      --  Get nodelist info\n"
         "\n";
}

namespace {

// One argument; false when it is illegal.
bool TakeArgument(const std::string& arg, RunOptions* o) {
  std::string up = UpperText(arg);
  std::string head = up.substr(0, 2);
  if (head == "/C") {
    if (arg.size() > 2) {
      // Blanks go before quotes, so a quoted name with a blank behind it still loses its pair; a
      // lone quote is shorter than two characters and stays.
      std::string v = StripBoth(arg.substr(2), ' ');
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      o->config_path = v;
    }
    return true;
  }
  if (head == "/E") {
    // /E alone is legal: event_given is set and the name is empty. A longer name is cut to 31
    // characters.
    o->event_given = true;
    o->event_name = up.substr(2, 31);
    return true;
  }
  if (head == "/R") {
    std::string v = arg.substr(2);
    if (v.empty()) v.assign(1, '*');
    FidoAddress mask;
    if (!ParseAddressMask(v, FidoAddress{}, true, &mask)) return false;
    o->repack_requested = true;
    o->repack_mask = Cut255(v);
    return true;
  }
  if (up == "/K") {
    o->kill_empty_outbounds = true;
    return true;
  }
  if (head == "/#") {
    std::string v = arg.substr(2);
    FidoAddress a;
    // The configuration is not read yet, so this parse only tests the syntax; NodeQuery parses the
    // text again with the main address for missing parts.
    if (!ParseAddress(v, FidoAddress{}, &a)) return false;
    o->node_query = true;
    o->node_query_address = Cut255(v);
    return true;
  }
  if (up == "/O") {
    o->force_old_index = true;
    return true;
  }
  if (up == "/S") {
    o->force_rescan = true;
    return true;
  }
  if (head == "/T") {
    std::string v = up.substr(2);
    int32_t n;
    // A sign is no digit, so -1 is refused and task numbers run from 0 to 4095; n is read only
    // after ParseInt32 has succeeded.
    bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !ParseInt32(v, &n) || n > 4095) return false;
    o->task_number = n;
    return true;
  }
  return false;
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& args, RunOptions* options, Console& console) {
  *options = RunOptions{};
  bool illegal = false;
  for (const std::string& arg : args) {
    std::string up = UpperText(arg);
    if (up == "?" || up == "/?" || up == "-?") {
      console.Print(UsageText());
      platform::ExitProcess(0);
    }
    if (!TakeArgument(arg, options)) {
      console.Line("Illegal option: " + up);
      LogLine(kMarkError, "Illegal option: " + up);
      illegal = true;
    }
  }
  if (illegal) console.Line("");
}

}  // namespace kv
