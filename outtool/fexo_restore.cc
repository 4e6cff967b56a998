// REST and BACK. REST walks the request backups: after a failed transfer it
// puts the requests (and the poll) back, and it deletes backups nobody
// needs any longer. BACK makes backups of request files other programs
// wrote, and with RESTPOLL empty backups for pending polls.
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "outtool/fexo_address.h"
#include "outtool/fexo_busy.h"
#include "outtool/fexo_commands.h"
#include "outtool/fexo_console.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_names.h"
#include "outtool/fexo_recover.h"

namespace kv {
namespace {

// A dot counts only when it comes after the last slash, so a dot in a directory name never cuts
// the path: "/out.1/00010002" comes back whole, while "/out.1/00010002.bac" loses its extension.
std::string WithoutExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The node's base path of an outbound file found in any case, with the
// base name in lower case: the flow and request files made from it, and
// above all the busy flag, must be the names the mailer opens.
std::string NodeBaseOf(const std::string& found) {
  const std::string base = WithoutExtension(found);
  const size_t slash = base.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  // Only the part after the last slash is lowered. The directories keep the case they were found
  // in, since on a case-sensitive disk a lowered one could name another place: "/Out/00AB00CD.BAC"
  // gives "/Out/00ab00cd".
  return base.substr(0, name) + LowerText(base.substr(name));
}

// A file that can't be opened gives the same answer as an empty one; the open error itself is not
// passed on.
bool HasNoLines(const std::string& file) {
  FexoLineReader reader;
  std::string line;
  return reader.Open(file) != 0 || !reader.ReadLine(&line);
}

// Merges the lines of the backup into the request file. MergeLines tells by 1, 2 or 3 whether
// reading the source, reading the target or writing the target failed; CheckRequest uses the same
// codes with the two files swapped.
FexoStatus RestoreRequest(const std::string& base, const std::string& backup) {
  std::string request = NameOnDisk(RequestFileName(base));
  bool added;
  switch (MergeLines(backup, request, &added)) {
    case 1:
      return FexoStop(kFexoIoError, "Can't read from backup file " + backup);
    case 2:
      return FexoStop(kFexoIoError, "Can't read from request file " + request);
    case 3:
      return FexoStop(kFexoIoError, "Can't write to request file " + request);
    default:
      break;
  }
  // Both texts start with a comma because they continue the console line that CheckBackup has
  // begun.
  FexoPrint(added ? ", restore request" : ", request already created");
  return FexoContinue();
}

// Settles one backup while holding the node's busy flag. After a failed transfer the flow file and
// the request lines are put back; otherwise the backup is kept or deleted, depending on whether
// the file it stands for still exists.
FexoStatus CheckBackup(const FexoSettings& settings, const std::string& backup) {
  std::string base = NodeBaseOf(backup);
  FidoAddress address;
  if (!FexoNameToAddress(settings, backup, &address)) {
    return FexoStop(kFexoInternalBase, "Internal program error 0 (" + backup + ")");
  }
  std::string text = FexoAddressText(address);
  FexoPrint("Process backup for " + text + ",");
  bool free;
  FexoStatus status = TakeBusyFlag(settings, base, text, &free);
  // A busy node is no error: the status then says go on, and nothing of that node is touched.
  if (status.stop || !free) return status;

  // These names are looked up only once the flag is held; earlier, a program that honours the flag
  // could still change the files after the look.
  std::string flow_name = NameOnDisk(FlowFileName(base, settings.flavour));
  bool flow = FileExists(flow_name);
  bool request = FileExists(RequestFileName(base));
  bool failed;
  status = FailedTransfer(settings, base, address, &failed);
  if (status.stop) return status;
  bool empty = HasNoLines(backup);
  if (failed) {
    if (!flow) {
      FexoPrint(" restore poll");
      if (TouchForAppend(flow_name) != 0) {
        return FexoStop(kFexoIoError, "Can't open file " + flow_name);
      }
    }
    if (empty) {
      FexoPrint(", ok");
    } else {
      status = RestoreRequest(base, backup);
      if (status.stop) return status;
    }
  } else {
    // Nothing failed, but a request waits without a flow file. With CREATELO on, one is made, and
    // `flow` is updated so that the test below sees it and keeps an empty backup.
    if (!flow && settings.create_lo && request) {
      FexoPrint(" restore poll,");
      if (TouchForAppend(flow_name) != 0) {
        return FexoStop(kFexoIoError, "Can't open file " + flow_name);
      }
      flow = true;
    }
    // An empty backup stands for a poll and lives as long as the flow file; one with lines lives
    // as long as the request. A backup with lines and no request file left is deleted even when a
    // flow file exists.
    if ((empty && !flow) || (!empty && !request)) {
      FexoPrint(" delete old backup");
      if (DeleteFileRetry(backup) != 0) {
        return FexoStop(kFexoIoError, "Can't delete file " + backup);
      }
    } else {
      FexoPrint(" ok");
    }
  }
  FexoPrintLine("");
  ReleaseBusyFlag();
  return FexoContinue();
}

// The reverse of RestoreRequest: the request is the source and the backup the target. When the
// merge adds nothing, the backup is reported as already created.
FexoStatus CheckRequest(const FexoSettings& settings, const std::string& request) {
  std::string base = NodeBaseOf(request);
  FidoAddress address;
  if (!FexoNameToAddress(settings, request, &address)) {
    return FexoStop(kFexoInternalBase + 4, "Internal program error 4 (" + request + ")");
  }
  std::string text = FexoAddressText(address);
  FexoPrint("Process request for address " + text + ", ");
  bool free;
  FexoStatus status = TakeBusyFlag(settings, base, text, &free);
  if (status.stop || !free) return status;
  std::string backup = NameOnDisk(BackupFileName(base, settings));
  bool added;
  switch (MergeLines(request, backup, &added)) {
    case 1:
      return FexoStop(kFexoIoError, "Can't read from request file " + request);
    case 2:
      return FexoStop(kFexoIoError, "Can't read from backup file " + backup);
    case 3:
      return FexoStop(kFexoIoError, "Can't write to backup file " + backup);
    default:
      break;
  }
  FexoPrintLine(added ? "create from request." : "backup already created.");
  ReleaseBusyFlag();
  return FexoContinue();
}

}  // namespace

FexoStatus RestoreRequests(const FexoSettings& settings) {
  // The clean-up that MAILDAYS, FILEDAYS and DELBADPKT ask for has no
  // defined behaviour; it belongs here, before the recovery.
  bool handled = false;
  FexoStatus status =
      ScanOutbound(settings, "????????" + settings.backup_extension, [&](const std::string& b) {
        // Set before the check, so the closing empty line is printed even when the node turned out
        // to be busy.
        handled = true;
        return CheckBackup(settings, b);
      });
  if (status.stop) return status;
  if (handled) FexoPrintLine("");
  return FexoContinue();
}

FexoStatus BackupRequests(const FexoSettings& settings) {
  bool handled = false;
  FexoStatus status = ScanOutbound(settings, "????????.req", [&](const std::string& r) {
    handled = true;
    return CheckRequest(settings, r);
  });
  if (status.stop) return status;
  if (settings.rest_poll) {
    status =
        ScanOutbound(settings, "????????." + settings.flavour + "lo", [&](const std::string& flow) {
          handled = true;
          std::string backup = NameOnDisk(BackupFileName(NodeBaseOf(flow), settings));
          // The first pass may already have put request lines into this backup, so it is opened
          // for append and not started anew.
          if (TouchForAppend(backup) != 0) {
            return FexoStop(kFexoIoError, "Can't open file " + backup);
          }
          return FexoContinue();
        });
    if (status.stop) return status;
  }
  if (handled) FexoPrintLine("");
  return FexoContinue();
}

}  // namespace kv
