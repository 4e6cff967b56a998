// The nodelist compiler target: a nodelist (and, in a second part, an
// override list) compiled into NODEF.KVN and NODEX.KVN the way tamreld
// does it, once in small pieces whose size the first input byte picks and
// once in the program's 32000-byte pieces. The piece size is a buffer
// size, not a meaning: when no line is as long as the small piece, both
// compiles must give the same records and node count.
#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_targets.h"
#include "nodelist/compiler.h"

namespace kv::fuzz {
namespace {

struct CompileResult {
  std::list<BossRecord> records;
  uint32_t nodes = 0;
  bool stopped = false;  // an orderly stop, for instance a file that would not open
};

bool SameRecord(const BossRecord& a, const BossRecord& b) {
  return a.region == b.region && a.zone == b.zone && a.net == b.net && a.hub == b.hub &&
         a.position == b.position && a.file == b.file;
}

CompileResult Compile(const CompilerSettings& settings, size_t piece_size) {
  NodelistCompiler compiler(settings, piece_size);
  StopRequest stop = compiler.CompileNodelists();
  if (!stop.set) stop = compiler.WriteBossIndex();
  if (stop.set && (stop.code == kExitInternal1 || stop.code == kExitInternal2)) {
    Fault(stop.message.c_str());
  }
  return {compiler.records().records(), compiler.total_nodes(), stop.set};
}

// The longest run of bytes that are not line ends.
size_t LongestLine(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = static_cast<uint8_t>(c) < 32 ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

int FuzzNodelist(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  PrepareProcess();
  const size_t piece_size = 8 + size_t{data[0]} * 4;
  const uint16_t override_kind = static_cast<uint16_t>(kListNetwork + data[1] % 3);
  const uint16_t override_zone = static_cast<uint16_t>(data[1] / 3);
  const std::vector<std::string> parts = SplitParts(data + 2, size - 2, 2);

  const std::string dir = FreshScratchDir();
  CompilerSettings settings;
  settings.base_dir = dir;
  const char* const names[] = {"NODELIST.001", "NET5020.001"};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && parts[i].empty()) continue;
    WriteScratchFile(dir + names[i], parts[i]);
    FileListEntry entry;
    entry.name = names[i];
    entry.kind = i == 0 ? kListNodelist : override_kind;
    entry.zone = i == 0 ? 0 : override_zone;
    entry.size = static_cast<uint32_t>(parts[i].size());
    settings.files.push_back(entry);
  }

  const CompileResult small = Compile(settings, piece_size);
  const CompileResult whole = Compile(settings, kReadPieceSize);
  if (small.stopped || whole.stopped) return 0;
  if (std::max(LongestLine(parts[0]), LongestLine(parts[1])) >= piece_size) return 0;
  if (small.nodes != whole.nodes) Fault("node count depends on the piece size");
  if (!std::equal(small.records.begin(), small.records.end(), whole.records.begin(),
                  whole.records.end(), SameRecord)) {
    Fault("boss records depend on the piece size");
  }
  return 0;
}

}  // namespace kv::fuzz
