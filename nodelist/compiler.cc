// Compiling nodelists into NODEF.KVN and NODEX.KVN.
#include "nodelist/compiler.h"

#include <cstdio>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/multitask.h"
#include "common/text.h"
#include "common/timezone.h"
#include "nodelist/nodelist_scan.h"

namespace kv {
namespace {

constexpr uint8_t kWriteMode = platform::kAccessReadWrite | platform::kDenyWrite;
constexpr uint8_t kReadMode = platform::kAccessRead | platform::kDenyNone;

// An old index file held by a router answers 32 until the router ends; we
// wait for that as long as it takes. 5 (read-only, or a directory) would
// never pass by waiting, so it gets a limited number of attempts.
constexpr uint32_t kDeleteWait = 500;
constexpr int kAccessDeniedAttempts = 20;

// A file variable that is closed when it goes out of scope, so that a stop
// request carried up to the program finds the temporary index closed and
// can delete it.
struct ScopedFile : DosFile {
  ~ScopedFile() { (void)CloseFile(this); }
};

std::string Count8(uint32_t n) { return PadLeft(NumText(int32_t(n)), '0', 8); }

// The directory of `path`, "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Makes a finished temporary index file complete on disk and closes it.
StopRequest FinishTemporary(DosFile* temp) {
  if (platform::Commit(temp->handle) != 0) return StopWith(kExitIo, "Can't write to " + temp->name);
  if (CloseFile(temp) != 0) return StopWith(kExitIo, "Can't close " + temp->name);
  return {};
}

// Puts both finished temporary files in place of the old pair. The old
// NODEX.KVN goes first and the new one comes last, so that at no moment do
// both names hold files of different compilations: an interrupted
// replacement leaves no pair, and the next run compiles again.
StopRequest ReplaceIndexPair(const CompilerSettings& settings) {
  const std::string list = settings.IndexPath("nodef.kvn");
  const std::string boss = settings.IndexPath("nodex.kvn");
  // Both new files are durable under their temporary names before an old
  // one goes.
  if (platform::CommitDirectory(DirectoryOf(list)) != 0)
    return StopWith(kExitIo, "Can't write to " + settings.IndexPath("nodex.$$$"));
  for (const std::string& old : {boss, list}) {
    if (FileExists(old) && DeleteOldIndex(old) != 0)
      return StopWith(kExitIo, "Can't delete old index " + old);
  }
  if (platform::Rename(settings.IndexPath("nodef.$$$"), list) != 0)
    return StopWith(kExitIo, "Can't create " + list);
  if (platform::Rename(settings.IndexPath("nodex.$$$"), boss) != 0)
    return StopWith(kExitIo, "Can't create " + boss);
  ClearTemporaryIndexes();
  // The new names last a power failure too.
  if (platform::CommitDirectory(DirectoryOf(list)) != 0)
    return StopWith(kExitIo, "Can't create " + list);
  return {};
}

bool NameConfigured(const CompilerSettings& settings, const std::string& name) {
  for (const FileListEntry& f : settings.files)
    if (SameText(f.name, name)) return true;
  return false;
}

// Whether the entries of an open NODEF.KVN still describe the files.
bool FileListCurrent(const CompilerSettings& settings, DosFile* list) {
  uint8_t header[kFileListHeaderSize];
  size_t got = 0;
  if (!ReadRetry(list, header, sizeof header, &got) || got != sizeof header) return false;
  uint8_t form = header[1] == kShortNames ? kShortNames : kLongNames;
  std::vector<uint8_t> raw(EntrySize(form));
  for (;;) {
    if (!ReadRetry(list, raw.data(), raw.size(), &got)) return false;
    if (got == 0) return true;
    if (got != raw.size()) return false;
    NodelistFileEntry e = DecodeFileEntry(raw.data(), form);
    std::string path = settings.IndexPath(e.name);
    if (!FileExists(path) || FileStampByName(path) != e.stamp) return false;
    if (!NameConfigured(settings, e.name)) return false;
  }
}

}  // namespace

uint16_t DeleteOldIndex(const std::string& path) {
  int denied = 0;
  for (;;) {
    uint16_t rc = DeleteFile(path);
    if (rc == platform::kDosSharingViolation ||
        (rc == platform::kDosAccessDenied && ++denied < kAccessDeniedAttempts)) {
      WaitIdle(kDeleteWait);
      continue;
    }
    return rc;
  }
}

StopRequest CheckAlreadyCompiled(const CompilerSettings& settings) {
  std::printf("\n");
  std::string boss = settings.IndexPath("nodex.kvn");
  std::string list_path = settings.IndexPath("nodef.kvn");
  if (!FileExists(boss) || FileSizeByName(boss) < kBossRecordSize || !FileExists(list_path))
    return {};
  // NODEX.KVN is written after NODEF.KVN; an older one, or one that is not
  // whole records, belongs to another compilation.
  if (FileSizeByName(boss) % kBossRecordSize != 0 ||
      LocalToSeconds(FileStampByName(boss)) < LocalToSeconds(FileStampByName(list_path)))
    return {};
  int64_t config = LocalToSeconds(FileStampByName(settings.config_path));
  if (config > LocalToSeconds(FileStampByName(boss)) &&
      config > LocalToSeconds(FileStampByName(list_path)))
    return {};
  DosFile list;
  AssignName(&list, list_path);
  if (!ResetRetry(&list, platform::kModeReadDenyNone)) return {};
  bool current = FileListCurrent(settings, &list);
  CloseFile(&list);
  if (!current) return {};
  return StopWith(kExitAlreadyCompiled, "Index was already compiled.");
}

StopRequest NodelistCompiler::CompileNodelists() {
  if (settings_.forced) std::printf("\n");
  CompilerLogLine("Processing nodelists: ", 1, 0);
  ScopedFile out;
  AssignName(&out, settings_.IndexPath("nodef.$$$"));
  AddTemporaryIndex(out.name);
  if (!RewriteRetry(&out, kWriteMode)) return StopWith(kExitIo, "Can't write to " + out.name);
  const uint8_t header[kFileListHeaderSize] = {kFileListFormat, settings_.name_form};
  if (!WriteRetry(&out, header, sizeof header))
    return StopWith(kExitIo, "Can't write to " + out.name);
  std::vector<uint8_t> raw(EntrySize(settings_.name_form));
  int file_number = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const FileListEntry& f : settings_.files) {
      if ((f.kind == kListNodelist) != (pass == 0)) continue;
      NodelistFileEntry e;
      e.kind = uint8_t(pass);
      e.name = f.name;
      e.stamp = f.stamp;
      e.size = f.size;
      EncodeFileEntry(e, settings_.name_form, raw.data());
      if (!WriteRetry(&out, raw.data(), raw.size()))
        return StopWith(kExitIo, "Can't write to " + out.name);
      StopRequest stop = CompileFile(f, uint8_t(file_number++));
      if (stop.set) return stop;
    }
  }
  return FinishTemporary(&out);
}

StopRequest NodelistCompiler::CompileFile(const FileListEntry& entry, uint8_t file_number) {
  int kind = entry.kind;
  records_.BeginFile(kind);
  current_ = BossRecord();
  if (kind == kListNetwork || kind == kListRegion) {
    current_.zone = entry.zone;
    shown_zone_ = entry.zone;
  }
  CompilerLogLine(kind == kListNodelist ? "nodelist " : "override ", 1, 9);
  CompilerLogLine(entry.name, 1, 13);
  if (settings_.screen) std::printf("    Zone:%31s", "");
  std::fflush(stdout);

  StopRequest stop = ScanFile(entry, kind, file_number);
  if (stop.set) {
    // The file's line is still open on the console.
    std::printf("\n");
    return stop;
  }
  records_.EndFile();
  total_nodes_ += file_nodes_;
  if (settings_.screen)
    std::printf("%s", std::string(36, '\b').c_str());
  else
    std::printf("    ");
  CompilerLogLine("Nodes read: " + Count8(file_nodes_) + " Nodes total: " + Count8(total_nodes_), 1,
                  0);
  file_nodes_ = 0;
  return {};
}

StopRequest NodelistCompiler::ScanFile(const FileListEntry& entry, int kind, uint8_t file_number) {
  std::string full = settings_.IndexPath(entry.name);
  ScopedFile in;
  AssignName(&in, full);
  if (!ResetRetry(&in, kReadMode)) {
    return StopWith(kExitIo, "Can't open " + full + ": " + platform::ErrorText(LastIoError()));
  }
  int64_t size = 0;
  (void)platform::FileSize(in.handle, &size);
  std::vector<uint8_t> piece(piece_size_);
  std::vector<BossLine> boss;
  ScanState state;
  int64_t offset = 0;
  for (;;) {
    size_t got = 0;
    bool read = ReadRetry(&in, piece.data(), piece.size(), &got);
    if (!read || (got == 0 && offset < size)) {
      return StopWith(kExitIo, "Can't read from " + full + " (" + NumText(int32_t(got)) + ")");
    }
    bool final = offset + int64_t(got) >= size;
    boss.clear();
    PieceResult r = ScanPiece(piece.data(), got, uint32_t(offset), final, &state, &boss);
    file_nodes_ += r.nodes;
    for (const BossLine& line : boss) {
      if (line.position > size) {
        return StopWith(kExitInternal2, "Internal error 2");
      }
      if (line.position > kMaxLinePosition) {
        // Positions have 24 bits; a cut position would point elsewhere.
        return StopWith(kExitIo, "Nodelist too large to index: " + full);
      }
      AddBossLine(line, kind, file_number);
    }
    if (final) break;
    offset += int64_t(r.consumed);
    if (!SeekTo(&in, offset)) {
      return StopWith(kExitIo, "I/O error on " + full);
    }
  }
  CloseFile(&in);
  return {};
}

void NodelistCompiler::AddBossLine(const BossLine& line, int file_kind, uint8_t file_number) {
  int kind = kKindNodelist;
  switch (line.type) {
    case BossLineType::kZone:
      current_.zone = line.number;
      shown_zone_ = line.number;
      kind = file_kind;
      break;
    case BossLineType::kRegion:
      current_.region = line.number;
      shown_region_ = line.number;
      kind = kKindRegion;
      break;
    case BossLineType::kHost:
      current_.net = line.number;
      shown_host_ = line.number;
      kind = kKindHost;
      break;
    case BossLineType::kHub:
      current_.hub = line.number;
      kind = kKindHub;
      break;
  }
  if (kind != kKindHost && kind != kKindHub) current_.net = 0;
  if (kind != kKindHub) current_.hub = 0;
  if (kind != kKindRegion) current_.region = 0;
  current_.file = file_number;
  current_.position = line.position;
  if (settings_.screen) ShowStatus();
  records_.Insert(current_, kind);
}

void NodelistCompiler::ShowStatus() {
  std::printf("%s%5u Region: %5u Host: %5u", std::string(31, '\b').c_str(), unsigned(shown_zone_),
              unsigned(shown_region_), unsigned(shown_host_));
}

StopRequest NodelistCompiler::WriteBossIndex() {
  std::printf("\n");
  ScopedFile out;
  AssignName(&out, settings_.IndexPath("nodex.$$$"));
  AddTemporaryIndex(out.name);
  if (!RewriteRetry(&out, kWriteMode)) return StopWith(kExitIo, "Can't write to " + out.name);
  std::vector<uint8_t> chunk;
  chunk.reserve(kBossRecordSize * 2048);
  uint32_t written = 0;
  auto flush = [&]() {
    bool ok = chunk.empty() || WriteRetry(&out, chunk.data(), chunk.size());
    chunk.clear();
    return ok;
  };
  uint8_t raw[kBossRecordSize];
  for (const BossRecord& r : records_.records()) {
    EncodeBossRecord(r, raw);
    chunk.insert(chunk.end(), raw, raw + kBossRecordSize);
    if (++written > total_nodes_) return StopWith(kExitInternal1, "Internal error 1");
    if (chunk.size() == chunk.capacity() && !flush())
      return StopWith(kExitIo, "Can't write to " + out.name);
  }
  EncodeBossRecord(BossRecord(), raw);
  chunk.insert(chunk.end(), raw, raw + kBossRecordSize);
  if (!flush()) return StopWith(kExitIo, "Can't write to " + out.name);
  StopRequest stop = FinishTemporary(&out);
  if (stop.set) return stop;
  return ReplaceIndexPair(settings_);
}

}  // namespace kv
