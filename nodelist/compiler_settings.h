// What tamreld knows after reading Tamrel.cfg and its command line: the
// switches, the base directory, and the list of nodelist and override
// files in configuration order with the stamp and size each had then.
#ifndef KV_NODELIST_COMPILER_SETTINGS_H_
#define KV_NODELIST_COMPILER_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "nodelist/index_format.h"

namespace kv {

// Kinds of configured files.
inline constexpr uint16_t kListNodelist = 0;
inline constexpr uint16_t kListNetwork = 1;
inline constexpr uint16_t kListRegion = 2;
inline constexpr uint16_t kListZone = 3;

struct FileListEntry {
  std::string name;    // without directory, as it is on disk
  uint16_t kind = 0;   // kList*
  uint16_t zone = 0;   // network and region lists only
  uint32_t stamp = 0;  // DOS packed date-time when the configuration was read
  uint32_t size = 0;
};

struct CompilerSettings {
  std::string base_dir;  // full path ending with "/", or empty: current directory
  bool forced = false;
  bool screen = false;
  bool debug = false;
  bool number = false;      // choose candidates by extension number, not stamp
  std::string config_path;  // the Tamrel.cfg that was read
  std::vector<FileListEntry> files;
  uint8_t name_form = kShortNames;  // by the length of the last name found

  std::string IndexPath(const std::string& name) const { return base_dir + name; }
};

}  // namespace kv

#endif  // KV_NODELIST_COMPILER_SETTINGS_H_
