// The empty outbound cleanup. Directories that cannot be removed (not
// empty, in use, read-only) are passed over without a word.
#include "router/outbound/cleanup.h"

#include <string>

#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/events.h"
#include "router/config/settings.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/outbound/outbound_roots.h"
#include "router/outbound/run_context.h"
#include "router/runtime/run_options.h"

namespace kv {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Emptiness is not tested beforehand: the removal itself fails on a directory that holds
// something. `root` must end in a slash, as names are appended to it directly.
void KillPointDirectories(const RunContext& context, const std::string& root) {
  platform::DirSearch search;
  platform::DirEntry entry;
  for (uint16_t rc = search.First(root + "*.pnt", platform::kAttrDirectory, &entry); rc == 0;
       rc = search.Next(&entry)) {
    uint16_t net = 0, node = 0;
    // The attribute given to the search does not guarantee a directory, so a plain file with this
    // extension is passed over here.
    if ((entry.attributes & platform::kAttrDirectory) == 0) continue;
    // net and node are not used further; the call serves to leave alone directories whose names
    // are not those of a point directory.
    if (!PointDirectoryName(entry.name, &net, &node)) continue;
    if (platform::RemoveDirectory(root + entry.name) != 0) continue;
    // What was remembered about directories seen may name the one just removed, so it is dropped
    // after each removal.
    context.directories.ForgetSeen();
    std::string name, extension;
    SplitFileName(entry.name, &name, &extension);
    LogLine(kMarkDebug, "Parsed " + Quoted(root) + "," + Quoted("") + "," + Quoted(name) + "," +
                            Quoted(extension));
    std::string text = "Killed " + root + entry.name + "/";
    context.console.Line(text);
    LogLine(kMarkInfo, text);
  }
}

// The run option forces the cleanup each time. The setting alone allows it just when the current
// event's name differs from the previous one's, so runs within the same event skip it.
bool ShouldRun(const RunContext& context) {
  if (context.run.options.kill_empty_outbounds) return true;
  return context.settings.kill_empty_outbounds &&
         context.event.Current().event_name != context.event.Previous().event_name;
}

}  // namespace

void KillEmptyOutbounds(const RunContext& context) {
  if (!ShouldRun(context)) return;
  context.console.Line("");
  context.console.Line("Searching for empty outbounds ...");
  LogLine(kMarkStep, "Searching for empty outbounds ...");

  const OutboundLayout layout = ConfiguredLayout(context.settings);
  const std::string parent = OutboundParent(layout);
  // The trailing slash must go before the last path part is taken: "/ftn/out/" would otherwise
  // give an empty name instead of "out". Without a slash, rfind's npos plus 1 wraps to 0 and the
  // whole text is used.
  std::string outbound = StripTrailing(platform::SlashPath(layout.outbound), '/');
  std::string out_name, out_extension;
  SplitFileName(outbound.substr(outbound.rfind('/') + 1), &out_name, &out_extension);

  for (const OutboundRoot& root : ListOutboundRoots(layout)) {
    // Point directories go first, since even an empty one inside would keep its root from being
    // removed. This comes before the main root is skipped, so its point directories are cleaned
    // too.
    KillPointDirectories(context, root.path);
    if (root.main_extension) continue;  // the main root stays
    if (platform::RemoveDirectory(root.path) != 0) continue;
    context.directories.ForgetSeen();
    std::string name, extension;
    SplitFileName(root.name, &name, &extension);
    context.console.Line("Killed " + root.path);
    LogLine(kMarkDebug, "Parsed " + Quoted(parent) + "," + Quoted(out_name) + "," +
                            Quoted(out_extension) + "," + Quoted("") + "," + Quoted(name) + "," +
                            Quoted(extension));
    LogLine(kMarkInfo, "Killed " + root.path);
  }
}

}  // namespace kv
