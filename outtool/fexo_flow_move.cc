// CHAN's move of flow file lines. See fexo_flow_move.h.
#include "outtool/fexo_flow_move.h"

#include <vector>

#include "common/files.h"
#include "common/platform/platform.h"
#include "outtool/fexo_files.h"
#include "outtool/fexo_move_record.h"

namespace kv {
namespace {

namespace pf = platform;

// Lines are written in pieces of about this size, each ending at a line
// end, so that a move stopped between two writes leaves whole lines.
constexpr size_t kPieceSize = 64 * 1024;

std::string AsideName(const std::string& flow) { return flow.substr(0, flow.size() - 1) + "$"; }

FexoStatus WriteFailure(const std::string& file, uint16_t code) {
  return FexoStop(kFexoIoError, "Can't write to " + file + ": " + FailureReason(code, file));
}

// Removes what a finished or given-back move leaves: its aside file, then
// its record, and makes that durable.
FexoStatus RemoveMoveFiles(const std::string& aside, const std::string& record) {
  if (FileExists(aside) && DeleteFileRetry(aside) != 0) {
    return FexoStop(kFexoIoError, "Can't delete file " + aside);
  }
  if (FileExists(record) && DeleteFileRetry(record) != 0) {
    return FexoStop(kFexoIoError, "Can't delete file " + record);
  }
  (void)pf::CommitDirectory(DirectoryOrCurrent(aside));
  return FexoContinue();
}

// Gives the lines of the aside file back to `flow`: by renaming it back,
// or, when a new flow file appeared meanwhile, by appending them to it.
FexoStatus PutBack(const std::string& aside, const std::string& flow) {
  const std::string record = MoveRecordName(aside);
  if (pf::Rename(aside, flow) == 0) return RemoveMoveFiles(aside, record);
  FexoLineReader reader;
  if (reader.Open(aside, pf::kModeReadDenyWrite) != 0) {
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  FexoAppender writer;
  if (writer.Open(flow) != 0) return FexoStop(kFexoIoError, "Can't write to " + flow);
  std::string line;
  while (reader.ReadLine(&line)) {
    if (writer.WriteLine(line) != 0) {
      writer.Rollback();
      return FexoStop(kFexoIoError, "Can't write to " + flow);
    }
  }
  if (reader.Error() != 0) {
    writer.Rollback();
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  if (writer.Close() != 0) return FexoStop(kFexoIoError, "Can't write to " + flow);
  reader.Close();
  return RemoveMoveFiles(aside, record);
}

// The lines still to move: those of the aside file after the ones already
// in the target, the first of them perhaps read already (`pending`).
struct RestOfAside {
  explicit RestOfAside(FexoLineReader* from) : reader(from) {}

  FexoLineReader* reader;
  std::string pending;
  bool has_pending = false;

  bool Next(std::string* line) {
    if (has_pending) {
      has_pending = false;
      *line = pending;
      return true;
    }
    return reader->ReadLine(line);
  }
};

// Appends the rest of the aside file to `writer` in pieces that end at line
// ends. 0, or the DOS error of the write; a read error is in the reader.
uint16_t AppendRest(RestOfAside* rest, FexoAppender* writer) {
  std::string piece;
  std::string line;
  while (rest->Next(&line)) {
    piece += line;
    piece += "\r\n";
    if (piece.size() >= kPieceSize) {
      if (uint16_t rc = writer->Write(piece); rc != 0) return rc;
      piece.clear();
    }
  }
  return writer->Write(piece);
}

// Reads the target's bytes from an offset on.
class TargetBytes {
 public:
  explicit TargetBytes(DosFile* file) : file_(file), buffer_(kPieceSize) {}
  // 1 and *c, 0 at the end, -1 on a read error.
  int Get(char* c) {
    if (pos_ == length_) {
      if (!ReadRetry(file_, buffer_.data(), buffer_.size(), &length_)) return -1;
      pos_ = 0;
      if (length_ == 0) return 0;
    }
    *c = buffer_[pos_++];
    return 1;
  }

 private:
  DosFile* file_;
  std::vector<char> buffer_;
  size_t length_ = 0;
  size_t pos_ = 0;
};

// What the target holds of the rest of a move.
struct TargetMatch {
  int64_t lines = 0;  // lines of the move found whole, in order
  int64_t end = 0;    // the target's offset after them
  bool torn = false;  // after them only a torn piece of this move, or bytes lost
                      // in a power failure (zeros): cut off
  bool read_error = false;
};

// Compares the target from `start` on with the next lines of the aside
// file; the first line that is not there whole stays pending in `rest`.
TargetMatch MatchTarget(DosFile* target, int64_t start, RestOfAside* rest) {
  TargetMatch m;
  m.end = start;
  if (!SeekTo(target, start)) {
    m.read_error = true;
    return m;
  }
  TargetBytes bytes(target);
  std::string line;
  while (rest->reader->ReadLine(&line)) {
    const std::string expected = line + "\r\n";
    size_t same = 0;
    char c = 0;
    int got = 0;
    while (same < expected.size() && (got = bytes.Get(&c)) == 1 && c == expected[same]) ++same;
    if (same == expected.size()) {
      ++m.lines;
      m.end += static_cast<int64_t>(expected.size());
      continue;
    }
    rest->pending = line;
    rest->has_pending = true;
    if (got < 0) {
      m.read_error = true;
    } else if (got == 0) {
      m.torn = same != 0;
    } else {
      // Lines another program added after ours are kept; zeros are what a
      // power failure leaves of data that never reached the disk.
      bool zero = c == '\0';
      while (!zero && (got = bytes.Get(&c)) == 1) zero = c == '\0';
      m.read_error = got < 0;
      m.torn = zero;
    }
    return m;
  }
  m.read_error = rest->reader->Error() != 0;
  return m;
}

// Looks at the target of a stopped move: how many more lines are in it,
// with a torn piece cut off. A target that is gone or shorter than at the
// last step was taken by the mailer; what it held cannot be told, so the
// rest is added again rather than lost.
FexoStatus CheckTarget(const MoveStep& step, RestOfAside* rest, int64_t* lines_in) {
  *lines_in = 0;
  DosFile target;
  AssignName(&target, step.target);
  if (!ResetRetry(&target, pf::kModeReadWriteDenyWrite)) {
    if (LastIoError() == pf::kDosFileNotFound) return FexoContinue();
    return FexoStop(kFexoIoError, "Can't read from " + step.target);
  }
  int64_t size = 0;
  if (pf::FileSize(target.handle, &size) != 0 || size < step.target_size) {
    CloseFile(&target);
    return FexoContinue();
  }
  const TargetMatch m = MatchTarget(&target, step.target_size, rest);
  if (m.read_error) {
    CloseFile(&target);
    return FexoStop(kFexoIoError, "Can't read from " + step.target);
  }
  if (m.torn) {
    uint16_t rc = pf::Truncate(target.handle, m.end);
    if (rc == 0) rc = pf::CommitData(target.handle);
    if (rc != 0) {
      CloseFile(&target);
      return WriteFailure(step.target, rc);
    }
  }
  CloseFile(&target);
  *lines_in = m.lines;
  return FexoContinue();
}

// Adds the rest of the aside file to `target`, recording first where it
// begins. On a failure the target keeps only what it had.
FexoStatus AppendWithRecord(RestOfAside* rest, int64_t lines_done, const std::string& target,
                            const std::string& record, const std::string& aside) {
  FexoAppender writer;
  if (uint16_t rc = writer.Open(target); rc != 0) return WriteFailure(target, rc);
  if (uint16_t rc = WriteMoveStep(record, {lines_done, writer.OpenedSize(), NameOnDisk(target)});
      rc != 0) {
    return WriteFailure(record, rc);
  }
  // A cut-back target is made durable too before the lines go back.
  if (uint16_t rc = AppendRest(rest, &writer); rc != 0) {
    writer.Rollback();
    (void)writer.Close();
    return WriteFailure(target, rc);
  }
  if (rest->reader->Error() != 0) {
    writer.Rollback();
    (void)writer.Close();
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  if (uint16_t rc = writer.Close(); rc != 0) return WriteFailure(target, rc);
  return FexoContinue();
}

// Finishes the move recorded in `step`.
FexoStatus FinishMove(const std::string& aside, const std::string& record, const MoveStep& step) {
  FexoLineReader reader;
  if (reader.Open(aside, pf::kModeReadDenyWrite) != 0) {
    return FexoStop(kFexoIoError, "Can't read from " + aside);
  }
  RestOfAside rest{&reader};
  std::string skipped;
  for (int64_t i = 0; i < step.lines_done; ++i) {
    if (!reader.ReadLine(&skipped)) break;
  }
  int64_t lines_in = 0;
  FexoStatus status = CheckTarget(step, &rest, &lines_in);
  if (status.stop) return status;
  if (!rest.has_pending) rest.has_pending = reader.ReadLine(&rest.pending);
  if (reader.Error() != 0) return FexoStop(kFexoIoError, "Can't read from " + aside);
  if (rest.has_pending) {
    status = AppendWithRecord(&rest, step.lines_done + lines_in, step.target, record, aside);
    if (status.stop) return status;
  }
  reader.Close();
  return RemoveMoveFiles(aside, record);
}

// A move that failed: the target loses what it got, the lines go back.
FexoStatus GiveBack(const std::string& aside, const std::string& from, FexoStatus failure) {
  FexoStatus back = PutBack(aside, from);
  return back.stop ? back : failure;
}

}  // namespace

FexoStatus MoveFlowLines(const std::string& from, const std::string& to) {
  const std::string aside = AsideName(from);
  const std::string record = MoveRecordName(aside);
  if (pf::Rename(from, aside) != 0) return FexoStop(kFexoIoError, "Can't read from " + from);
  FexoLineReader reader;
  // Deny-write: a writer that opened the old name before the rename must
  // finish before we read.
  if (reader.Open(aside, pf::kModeReadDenyWrite) != 0) {
    return GiveBack(aside, from, FexoStop(kFexoIoError, "Can't read from " + from));
  }
  RestOfAside rest{&reader};
  FexoStatus status = AppendWithRecord(&rest, 0, to, record, aside);
  reader.Close();
  if (status.stop) return GiveBack(aside, from, status);
  return RemoveMoveFiles(aside, record);
}

FexoStatus RecoverStoppedMove(const std::string& flow) {
  const std::string aside = AsideName(flow);
  const std::string record = MoveRecordName(aside);
  if (!FileExists(aside)) {
    // Killed after the aside file went: only the record is left.
    return FileExists(record) ? RemoveMoveFiles(aside, NameOnDisk(record)) : FexoContinue();
  }
  MoveStep step;
  if (!ReadMoveRecord(record, &step)) {
    // Stopped before the target changed.
    return PutBack(NameOnDisk(aside), NameOnDisk(flow));
  }
  return FinishMove(NameOnDisk(aside), NameOnDisk(record), step);
}

}  // namespace kv
