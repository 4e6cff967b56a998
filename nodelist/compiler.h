// The compiling core of tamreld: deciding whether the index is current,
// reading every configured file in 32000-byte pieces into the boss record
// list while NODEF.KVN is written, and writing NODEX.KVN from the list.
// Both index files are written under a temporary name and renamed into
// place only when complete; an old index file that a router holds open is
// waited for.
#ifndef KV_NODELIST_COMPILER_H_
#define KV_NODELIST_COMPILER_H_

#include <cstddef>
#include <cstdint>

#include "nodelist/boss_list.h"
#include "nodelist/compiler_settings.h"
#include "nodelist/fatal_stop.h"

namespace kv {

inline constexpr size_t kReadPieceSize = 32000;

// Returns a stop with code 1 and "Index was already compiled." when the
// index is current; an unset request when compiling is needed.
StopRequest CheckAlreadyCompiled(const CompilerSettings& settings);

class NodelistCompiler {
 public:
  explicit NodelistCompiler(const CompilerSettings& settings, size_t piece_size = kReadPieceSize)
      : settings_(settings), piece_size_(piece_size) {}

  // Writes the new NODEF.KVN beside the old one and fills the record list.
  StopRequest CompileNodelists();
  // Writes the new NODEX.KVN from the record list, then puts both new files
  // in place of the old pair.
  StopRequest WriteBossIndex();

  const BossList& records() const { return records_; }
  uint32_t total_nodes() const { return total_nodes_; }

 private:
  StopRequest CompileFile(const FileListEntry& entry, uint8_t file_number);
  // Reads one file's boss lines into the record list.
  StopRequest ScanFile(const FileListEntry& entry, int kind, uint8_t file_number);
  void AddBossLine(const struct BossLine& line, int file_kind, uint8_t file_number);
  void ShowStatus();

  const CompilerSettings& settings_;
  size_t piece_size_;
  BossList records_;
  BossRecord current_;
  uint32_t file_nodes_ = 0;
  uint32_t total_nodes_ = 0;
  // The status line of SCREEN; carries over from file to file.
  uint16_t shown_zone_ = 0;
  uint16_t shown_region_ = 0;
  uint16_t shown_host_ = 0;
};

// Deletes an old index file, waiting while a router holds it open. Returns
// 0 or the DOS error that ended the attempts.
uint16_t DeleteOldIndex(const std::string& path);

}  // namespace kv

#endif  // KV_NODELIST_COMPILER_H_
