// Flow file, request file and poll operations. A missing flow file is made
// with an exclusive create, so a file another program creates at the same
// moment is never truncated.
#include "router/outbound/flow_files.h"

#include <algorithm>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/commit_record.h"
#include "router/outbound/file_box.h"
#include "router/outbound/node_lock.h"
#include "router/outbound/outbound_names.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

// Creates `path` empty unless a file of that name exists in any case.
bool EnsureFileExists(RunState& run, const std::string& path) {
  platform::FileHandle handle = platform::kNoFile;
  uint16_t code = platform::CreateNew(path, platform::kDenyNone, &handle);
  if (code == platform::kDosFileExists) return true;
  if (code == platform::kDosOk) code = platform::Close(handle);
  if (code == platform::kDosOk) return true;
  ReportWriteFailureOnDisk(run, path, code);
  return false;
}

// Names the line to the run journal before it is appended, so that a run
// cut off before `owner` is marked takes it out again; false (reported)
// when the journal cannot be written.
bool JournalLine(const RunContext& context, const std::string& path, const std::string& line,
                 const PendingMark& owner) {
  LineRecord record;
  record.mark = owner;
  record.size = std::max<int32_t>(FileSizeByName(path), 0);
  const std::string written = line + "\r\n";
  record.length = static_cast<int64_t>(written.size());
  record.crc = BytesCrc(written.data(), written.size());
  record.path = path;
  const uint16_t code = context.journal.Append(FormatLineRecord(record));
  context.journal.NoteArea(owner);
  if (code == 0) return true;
  ReportWriteFailure(context.run, context.journal.Path(), code);
  return false;
}

// Appends one line to a flow or request file, reporting a failure.
bool AppendFlowLine(const RunContext& context, const std::string& path, const std::string& line,
                    const PendingMark* owner) {
  if (owner != nullptr && !JournalLine(context, path, line, *owner)) return false;
  const uint16_t code = AppendLine(path, line);
  if (code == 0) return true;
  ReportWriteFailureOnDisk(context.run, path, code);
  return false;
}

// A line break inside a name would make the rest of it a line of its own.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool TruncateToZero(const std::string& path) {
  DosFile file;
  AssignName(&file, path);
  if (!RewriteRetry(&file, platform::kDenyWrite)) return false;
  return CloseFile(&file) == platform::kDosOk;
}

// Copies the file into the file box under a free name, keeps its stamp and
// then treats the source as its flow line would have asked the mailer to.
uint16_t BoxFile(const RunContext& context, const std::string& file_path, bool kill_after_sending,
                 bool truncate_after_sending, const std::string& file_box) {
  if (!FileExists(file_path)) return kOutboundFileMissing;
  const uint32_t stamp = FileStampByName(file_path);
  const int32_t size = FileSizeByName(file_path);
  const std::string box = AddBackslash(file_box);
  const std::string target = FreeFileBoxName(box + LastComponent(file_path), stamp, size);
  if (target.empty()) return kOutboundNoFreeName;
  if (!context.directories.Make(box) || !CopyFile(file_path, target)) {
    ReportWriteFailureOnDisk(context.run, target, LastIoError());
    return kOutboundWriteFailed;
  }
  if (platform::SetFileStampByPath(target, stamp) != platform::kDosOk) {
    return kOutboundWriteFailed;
  }
  if (kill_after_sending) {
    if (DeleteFile(file_path) != platform::kDosOk) return kOutboundWriteFailed;
  } else if (truncate_after_sending) {
    if (!TruncateToZero(file_path)) return kOutboundWriteFailed;
  }
  return kOutboundDone;
}

}  // namespace

uint16_t AttachFile(const RunContext& context, const FidoAddress& main_address,
                    const FidoAddress& address, const std::string& file_path, Flavour flavour,
                    bool kill_after_sending, bool truncate_after_sending, const std::string& root,
                    const std::string& file_box, bool busy_box, const PendingMark* owner) {
  if (HasLineBreak(file_path)) return kOutboundBadName;
  const bool box_only = !file_box.empty() && !busy_box;
  if (!box_only) {
    OutboundFile flow;
    uint16_t code = OutboundName(context.directories, main_address, address, flavour, root,
                                 OutboundKind::kFlow, true, &flow);
    if (code != kOutboundDone) return code;
    NodeLock lock(context, flow.Stem());
    if (lock.WriteFailed()) return kOutboundWriteFailed;
    if (lock.Free()) {
      std::string line = file_path;
      if (kill_after_sending) {
        line = "^" + file_path;
      } else if (truncate_after_sending) {
        line = "#" + file_path;
      }
      return AppendFlowLine(context, flow.Path(), line, owner) ? kOutboundDone
                                                               : kOutboundWriteFailed;
    }
    if (file_box.empty()) {
      return kOutboundBusy;
    }
  }
  return BoxFile(context, file_path, kill_after_sending, truncate_after_sending, file_box);
}

uint16_t RequestFile(const RunContext& context, const FidoAddress& main_address,
                     const FidoAddress& address, const std::string& request_line, Flavour flavour,
                     const std::string& root, const std::string& file_box, bool busy_box,
                     const PendingMark* owner) {
  if (HasLineBreak(request_line)) return kOutboundBadName;
  bool use_box = !file_box.empty() && !busy_box;
  OutboundFile flow;
  uint16_t code = OutboundName(context.directories, main_address, address, flavour, root,
                               OutboundKind::kFlow, !use_box, &flow);
  if (code != kOutboundDone) return code;
  std::optional<NodeLock> lock;
  if (!use_box) {
    lock.emplace(context, flow.Stem());
    if (lock->WriteFailed()) return kOutboundWriteFailed;
    if (!lock->Free()) {
      if (!busy_box || file_box.empty()) {
        return kOutboundBusy;
      }
      use_box = true;
    }
  }
  if (use_box) {
    flow.directory = AddBackslash(file_box);
    if (!context.directories.Make(flow.directory)) return kOutboundWriteFailed;
  }
  if (!EnsureFileExists(context.run, flow.Path())) return kOutboundWriteFailed;
  if (!AppendFlowLine(context, flow.Stem() + kRequestExtension, request_line, owner)) {
    return kOutboundWriteFailed;
  }
  return kOutboundDone;
}

uint16_t TouchFlowFile(const RunContext& context, const FidoAddress& main_address,
                       const FidoAddress& address, Flavour flavour, const std::string& root) {
  OutboundFile flow;
  uint16_t code = OutboundName(context.directories, main_address, address, flavour, root,
                               OutboundKind::kFlow, true, &flow);
  if (code != kOutboundDone) return code;
  NodeLock lock(context, flow.Stem());
  if (lock.WriteFailed()) return kOutboundWriteFailed;
  if (!lock.Free()) {
    return kOutboundBusy;
  }
  return EnsureFileExists(context.run, flow.Path()) ? kOutboundDone : kOutboundWriteFailed;
}

}  // namespace kv
