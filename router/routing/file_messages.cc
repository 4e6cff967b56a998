// File attaches, update requests and file requests. The subject lists the
// files: it is normalised and split the way every comma/blank list is, and
// each file becomes one flow or request line for the destination, or a
// copy in the link's file box.
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/flow_files.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/outbound_root.h"
#include "router/routing/address_tests.h"
#include "router/routing/count_statistics.h"
#include "router/routing/scan_state.h"
#include "router/runtime/exit_codes.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

constexpr uint16_t kFileNotFound = 153;
constexpr uint16_t kNoFileBoxName = 154;

std::vector<std::string> SubjectFiles(const std::string& subject) {
  const std::string normal = NormalizeFields(subject, FieldStarts(subject));
  const std::string starts = FieldStarts(normal);
  std::vector<std::string> words;
  for (int k = 1; k <= FieldCount(starts); ++k) {
    const std::string word = Unquote(FieldAt(normal, starts, k));
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

void ReportFileProblem(const ScanState& scan, const std::string& text) {
  scan.context.Gap();
  scan.context.console.Line(text);
  LogLine(kMarkError, text);
}

bool HasDirectory(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The request line of an update request: the file found (in an INBOUND
// directory when named without one) with its time stamp, else the name.
std::string UpdateRequestLine(const Settings& settings, const RunState& run,
                              const std::string& word) {
  std::string path = word;
  if (!HasDirectory(word)) {
    for (const std::string& dir : settings.inbounds) {
      if (FileExists(dir + word)) {
        path = dir + word;
        break;
      }
    }
  }
  if (!FileExists(path)) return path;
  int64_t seconds = DosToUnix(FileStampByName(path));
  if (settings.fts6_urq_time) seconds += run.utc_offset;
  return BaseName(path) + " +" + std::to_string(seconds);
}

// An attached file as the mailer finds it: the mailer runs in another
// directory and opens the name exactly, so a "\" is read as "/", a
// relative path is taken from our current directory, and the name is
// spelled as it is on disk.
std::string AttachPath(const std::string& word) {
  std::string path = platform::SlashPath(word);
  if (path.empty() || path[0] != '/') {
    const std::string here = platform::CurrentDirectory();
    path = (here == "/" ? "" : here) + "/" + path;
  }
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

// Mail left unsent, as a message that could not be packed is: reported,
// and counted in the exit code.
void LeaveUnsent(ScanState& scan, const std::string& text) {
  ReportFileProblem(scan, text);
  scan.context.run.RaiseExitLevel(kExitWriteError);
  scan.code = kOutboundPackFailed;
}

// Mail for a zone the outbound can't name stays unsent.
void RefuseUnnamedZone(ScanState& scan, const FidoAddress& address) {
  if (scan.code == kOutboundZoneUnnamed) LeaveUnsent(scan, UnnamedZoneText(address));
}

// A name with a line break in it can't be a flow or request line. The
// whole message stays unsent before any of its lines is written, so the
// next run does not write the others twice.
bool RefuseLineBreaks(ScanState& scan, const std::vector<std::string>& names,
                      const std::string& what) {
  for (const std::string& name : names) {
    if (name.find_first_of("\r\n") == std::string::npos) continue;
    LeaveUnsent(scan, "Can't " + what + " file " + name +
                          ": a line break in the name, the message stays unsent");
    return true;
  }
  return false;
}

void StartFileWork(MessageWork& work) {
  work.to_pack = false;
  work.route.flavour = work.requested;
}

}  // namespace

void ProcessAttaches(ScanState& scan, MessageWork& work) {
  StartFileWork(work);
  const FidoAddress& h = work.facts.h;
  const LinkChoice link = FindLink(scan.context.settings, h);
  const std::string root = OutboundRootForZone(scan.context.settings, h.zone);
  std::vector<std::string> files;
  for (const std::string& word : SubjectFiles(work.subject)) files.push_back(AttachPath(word));
  if (RefuseLineBreaks(scan, files, "attach")) return;
  for (const std::string& file : files) {
    if (scan.code != 0) break;
    work.attached += (work.attached.empty() ? "" : " ") + file;
    const int32_t size = FileSizeByName(file);
    scan.code = AttachFile(scan.context, scan.context.settings.addresses.front(), h, file,
                           work.requested, work.facts.kill_file, work.facts.truncate_file, root,
                           link.link->file_box, link.link->busy_box, &work.mark);
    if (scan.code == kOutboundBusy) scan.busy_node = h;
    if (scan.code == 0 && !scan.area->stat_file.empty()) {
      CountStatistics(scan.context.settings, scan.statistics, StatKind::kFile, work.facts.o, h, h,
                      static_cast<uint32_t>(size));
    }
    // The flow file names it anyway (the file may still come), but the
    // mailer would drop it without a word.
    if (scan.code == 0 && size < 0) ReportFileProblem(scan, "File " + file + " not found");
    RefuseUnnamedZone(scan, h);
    if (scan.code == kFileNotFound) {
      ReportFileProblem(scan, "File " + file + " not found");
      scan.code = 0;
    } else if (scan.code == kNoFileBoxName) {
      ReportFileProblem(scan, "Can't attach file " + file);
      scan.code = 0;
    }
  }
}

namespace {

// Writes one request line per subject word; `line_of` makes the line.
void RequestSubjectFiles(ScanState& scan, MessageWork& work,
                         std::string (*line_of)(const Settings& settings, const RunState& run,
                                                const std::string& file)) {
  StartFileWork(work);
  const FidoAddress& h = work.facts.h;
  const LinkChoice link = FindLink(scan.context.settings, h);
  const std::string root = OutboundRootForZone(scan.context.settings, h.zone);
  const std::vector<std::string> files = SubjectFiles(work.subject);
  if (scan.code != 0 || RefuseLineBreaks(scan, files, "request")) return;
  for (const std::string& file : files) {
    if (scan.code != 0) break;
    scan.code = RequestFile(scan.context, scan.context.settings.addresses.front(), h,
                            line_of(scan.context.settings, scan.context.run, file), work.requested,
                            root, link.link->file_box, link.link->busy_box, &work.mark);
    if (scan.code == kOutboundBusy) scan.busy_node = h;
    RefuseUnnamedZone(scan, h);
  }
}

std::string RequestLineAsWritten(const Settings&, const RunState&, const std::string& file) {
  return file;
}

}  // namespace

void ProcessUpdateRequests(ScanState& scan, MessageWork& work) {
  RequestSubjectFiles(scan, work, UpdateRequestLine);
}

void ProcessFileRequests(ScanState& scan, MessageWork& work) {
  RequestSubjectFiles(scan, work, RequestLineAsWritten);
}

}  // namespace kv
