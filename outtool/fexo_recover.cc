// Request recovery. See fexo_recover.h; REST and BACK themselves are in
// fexo_restore.cc.
#include "outtool/fexo_recover.h"

#include <vector>

#include "common/files.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "outtool/fexo_address.h"
#include "outtool/fexo_files.h"
#include "router/outbound/outbound_names.h"

namespace kv {
namespace {

namespace pf = platform;

// Tells whether a requested file failed to arrive, and supplies the outbound scan and the line
// merge that recovery is built from. ScanOutbound nests two directory helpers, which hand a
// stopping status straight up to the caller. FailedTransfer picks one mailer's records, and both
// of its readers use Words, IsMailFile and InInbound to drop lines that don't count. MergeLines
// compares and appends line by line and tells its failures apart by number.
constexpr uint8_t kAnyFile = pf::kAttrReadOnly | pf::kAttrHidden | pf::kAttrArchive;

// Directories matching `pattern`, by full path.
FexoStatus ForEachDirectory(const std::string& pattern,
                            const std::function<FexoStatus(const std::string&)>& each) {
  std::string dir = DirectoryPart(pattern);
  pf::DirSearch search;
  pf::DirEntry e;
  for (uint16_t rc = search.First(pattern, pf::kAttrDirectory | pf::kAttrHidden, &e); rc == 0;
       rc = search.Next(&e)) {
    // The attribute mask of a DOS search admits directories beside plain files instead of
    // selecting them, so plain files are skipped here.
    if (!(e.attributes & pf::kAttrDirectory)) continue;
    FexoStatus status = each(dir + "/" + e.name);
    if (status.stop) return status;
  }
  return FexoContinue();
}

FexoStatus ForEachFile(const std::string& pattern,
                       const std::function<FexoStatus(const std::string&)>& each) {
  std::string dir = DirectoryPart(pattern);
  pf::DirSearch search;
  pf::DirEntry e;
  for (uint16_t rc = search.First(pattern, kAnyFile, &e); rc == 0; rc = search.Next(&e)) {
    if (e.attributes & pf::kAttrDirectory) continue;
    FexoStatus status = each(dir + "/" + e.name);
    if (status.stop) return status;
  }
  return FexoContinue();
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) break;
    size_t end = line.find_first_of(" \t", pos);
    // For the last word `end` is npos, and the oversized length makes substr take the rest of the
    // line.
    words.push_back(line.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end;
  }
  return words;
}

bool InInbound(const FexoSettings& settings, const std::string& file) {
  // Just the name part is looked up, so a log entry with the mailer's own path still matches.
  std::string name = NamePart(pf::SlashPath(file));
  return FileExists(settings.inbound + "/" + name) ||
         FileExists(settings.protected_inbound + "/" + name);
}

// Reads one Xenia bad-xfer.log. `internal` is 1 for the inbound's log, 2
// for the protected inbound's.
FexoStatus ReadXeniaLog(const FexoSettings& settings, const std::string& dir,
                        const FidoAddress& address, int internal, bool* failed) {
  FexoLineReader reader;
  // A log that can't be opened counts as no failure recorded.
  if (reader.Open(dir + "/bad-xfer.log") != 0) return FexoContinue();
  std::string line;
  while (reader.ReadLine(&line)) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    // "2:5020/1041@fidonet" becomes "2:5020/1041"; without an "@" find gives npos and the word
    // stays whole.
    std::string word = words.back().substr(0, words.back().find('@'));
    FidoAddress a;
    // Parsing comes before the filters below, so a last word that is no address stops the run even
    // on a mail file's line. The main address fills in missing parts: "1041" is read as
    // 2:5020/1041.
    if (!ParseFexoAddress(word, settings.main_address, &a)) {
      return FexoStop(kFexoInternalBase + internal,
                      "Internal error " + std::to_string(internal) + " (" + word + ")");
    }
    if (!SameAddress(a, address) || IsMailFile(words[0], settings.rest_poll)) continue;
    // A file that arrived after all clears its line in the inbound's log; in the protected
    // inbound's log the line counts regardless.
    if (internal == 1 && InInbound(settings, words[0])) continue;
    *failed = true;
    return FexoContinue();
  }
  return FexoContinue();
}

// The file belongs to one node through its base path, so no address is compared and the first word
// of each line is enough.
FexoStatus ReadBinkleyFile(const FexoSettings& settings, const std::string& base, bool* failed) {
  FexoLineReader reader;
  if (reader.Open(base + kTransferExtension) != 0) return FexoContinue();
  std::string line;
  while (reader.ReadLine(&line)) {
    std::vector<std::string> words = Words(line);
    if (words.empty() || IsMailFile(words[0], settings.rest_poll)) continue;
    if (InInbound(settings, words[0])) continue;
    *failed = true;
    break;
  }
  return FexoContinue();
}

// Whether `file` holds `line`, compared without regard to case. False with
// *error set when it cannot be read.
bool HoldsLine(const std::string& file, const std::string& line, bool* error) {
  FexoLineReader reader;
  if (reader.Open(file) != 0) {
    *error = true;
    return false;
  }
  std::string have;
  while (reader.ReadLine(&have)) {
    if (SameText(have, line)) return true;
  }
  *error = reader.Error() != 0;
  return false;
}

}  // namespace

FexoStatus ScanOutbound(const FexoSettings& settings, const std::string& pattern,
                        const std::function<FexoStatus(const std::string&)>& each) {
  std::string root = settings.outbound;
  std::string name = NamePart(root);
  // An outbound of "/bbs/out" gives the pattern "/bbs/out.*", which must match "out" itself as
  // well as "out.003".
  std::string stem = name.substr(0, name.find('.'));
  std::string parent = DirectoryPart(root);
  if (parent.empty()) parent = ".";
  return ForEachDirectory(parent + "/" + stem + ".*", [&](const std::string& zone_dir) {
    FexoStatus status = ForEachDirectory(zone_dir + "/????????.pnt", [&](const std::string& p) {
      return ForEachFile(p + "/" + pattern, each);
    });
    if (status.stop) return status;
    return ForEachFile(zone_dir + "/" + pattern, each);
  });
}

bool IsMailFile(const std::string& name, bool rest_poll) {
  std::string file = NamePart(pf::SlashPath(name));
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = UpperText(file.substr(dot));
  if (ext == ".PKT") return true;
  if (rest_poll) return false;
  // Three characters are compared, the dot among them, so ".SU9" is found as ".SU" whatever its
  // last character.
  return std::string(".MO.TU.WE.TH.FR.SA.SU").find(ext.substr(0, 3)) != std::string::npos;
}

FexoStatus FailedTransfer(const FexoSettings& settings, const std::string& base,
                          const FidoAddress& address, bool* failed) {
  *failed = false;
  if (!settings.xenia) return ReadBinkleyFile(settings, base, failed);
  FexoStatus status = ReadXeniaLog(settings, settings.inbound, address, 1, failed);
  if (status.stop || *failed) return status;
  // With one directory for both, a second reading would skip the test for arrived files and report
  // them as failed.
  if (SameText(settings.inbound, settings.protected_inbound)) return status;
  return ReadXeniaLog(settings, settings.protected_inbound, address, 2, failed);
}

int MergeLines(const std::string& source, const std::string& target, bool* added) {
  *added = false;
  FexoAppender out;
  // Opening the target first creates it when missing, so HoldsLine can read it; this happens even
  // if the source then can't be opened.
  if (out.Open(target) != 0) return 3;
  FexoLineReader in;
  if (in.Open(source) != 0) return 1;
  std::string line;
  while (in.ReadLine(&line)) {
    if (line.empty()) continue;
    bool error = false;
    if (HoldsLine(target, line, &error)) continue;
    // HoldsLine also returns false when it can't read the target, so this test must come before
    // the write, or a line already there could be added twice.
    if (error) return 2;
    if (out.WriteLine(line) != 0) return 3;
    *added = true;
  }
  if (in.Error() != 0) return 1;
  // A failing close counts as a write error, so 0 means the target was closed without one.
  if (out.Close() != 0) return 3;
  return 0;
}

}  // namespace kv
