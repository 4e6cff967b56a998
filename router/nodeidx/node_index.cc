// The nodelist index of the router: opening and checking NODEF.KVN, the
// nodelist files it lists and NODEX.KVN, the node lookup, and the region
// and hub tests. The boss index is small (one record per zone, region, net
// and hub) and cannot change while the router holds it, so it is read once
// into memory with a map from zone and net to the record a lookup starts
// from; a lookup then reads the nodelist forward from that boss line, never
// a whole nodelist. A nodelist is read whole into memory the first time a
// lookup needs it, so lookups of random nodes all over it read nothing
// more; every answer of the run is kept (a few bytes each: where the line
// is, its region and hub), since a hub's run asks for thousands of nodes,
// many of them again and again.
#include "router/nodeidx/node_index.h"

#include <array>
#include <memory>
#include <unordered_map>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/timezone.h"
#include "nodelist/index_format.h"
#include "router/nodeidx/nodelist_lines.h"

namespace kv {
namespace {

// Where FindNode starts for a zone and net: the boss record and the region
// in force at it.
struct NetStart {
  uint32_t record = 0;
  uint16_t region = 0;
};

// A nodelist up to this size is read whole; a larger one is read through
// its window.
constexpr int64_t kMaxWholeNodelist = 64 << 20;

// A lookup's answer: where its line starts, for a node that is listed.
struct Answer {
  int64_t position = 0;
  uint16_t region = 0;
  uint16_t hub = 0;
  uint8_t file = 0;
  bool listed = false;
};

// A nodelist's bytes, whole when they could be read so.
struct NodelistText {
  std::string bytes;
  bool tried = false;  // the read was made (or refused)
  bool whole = false;
};

struct IndexState {
  bool open = false;
  std::array<std::unique_ptr<BufferedFile>, kMaxIndexedFiles> files;  // null: unused entry
  std::array<NodelistText, kMaxIndexedFiles> texts;
  bool small_memory = false;
  int entries = 0;
  std::unique_ptr<BufferedFile> boss;
  std::vector<std::string> names;
  std::vector<BossRecord> bosses;  // up to the terminator, which is left out
  std::unordered_map<uint32_t, NetStart> net_starts;  // by zone << 16 | net
  std::unordered_map<uint64_t, Answer> answers;       // by zone, net and node
  // The lines of answers from nodelists not held whole, which would have
  // to be read again.
  std::unordered_map<uint64_t, std::string> answer_lines;
  uint64_t last_key = 0;                              // the last lookup, whole
  NodeRecord last;
};

IndexState& State() {
  static IndexState state;
  return state;
}

// A lookup reads one net's lines from its host line on: a window that
// holds a large net whole, and less for the rarely used later files.
size_t NodelistBufferSize(int file_number, bool small_memory) {
  if (small_memory) return 16;
  if (file_number < 2) return 32768;
  if (file_number < 8) return 16384;
  return 1024;
}

// The file an OpenIndex failure concerns, and the system's reason, taken
// when it failed.
std::string& OpenFailureText() {
  static std::string text;
  return text;
}

// Notes that `path` could not be opened; `code` is the DOS code of the
// failed open, 0 when the file was not found as a file at all.
void NoteOpenFailure(const std::string& path, uint16_t code) {
  std::string shown = path;
  platform::DirEntry entry;
  if (code == 0) code = platform::GetEntry(path, &entry);
  // Found, but as a directory or device.
  const std::string why = code == 0 ? "not a file" : platform::ErrorText(code);
  std::string real;
  if (platform::ResolvePath(path, &real) == platform::kDosOk) shown = real;
  OpenFailureText() = "Can't open " + shown + ": " + why;
}

// Drops whatever an earlier OpenIndex left, open or not.
void ResetState() {
  IndexState& s = State();
  s.open = false;
  s.boss.reset();
  for (auto& f : s.files) f.reset();
  for (auto& t : s.texts) t = NodelistText();
  s.entries = 0;
  s.names.clear();
  s.bosses.clear();
  s.net_starts.clear();
  s.answers.clear();
  s.answer_lines.clear();
  s.last_key = 0;
  s.last = NodeRecord();
}

std::string JoinDirectory(const std::string& directory) {
  std::string d = platform::SlashPath(directory);
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

bool ReadRecord(BufferedFile* boss, BossRecord* record) {
  uint8_t raw[kBossRecordSize];
  size_t got = 0;
  if (!boss->Read(raw, sizeof raw, &got) || got != sizeof raw) return false;
  *record = DecodeBossRecord(raw);
  return true;
}

// Reads the boss records from the start up to the terminator or a read
// failure into memory.
void LoadBossIndex() {
  IndexState& s = State();
  BufferedFile* boss = s.boss.get();
  s.bosses.clear();
  if (!boss->Seek(0)) return;
  uint8_t chunk[kBossRecordSize * 340];
  for (;;) {
    size_t got = 0;
    if (!boss->Read(chunk, sizeof chunk, &got) || got < kBossRecordSize) return;
    for (size_t at = 0; at + kBossRecordSize <= got; at += kBossRecordSize) {
      BossRecord r = DecodeBossRecord(chunk + at);
      if (r.zone == 0) return;
      s.bosses.push_back(r);
    }
    if (got % kBossRecordSize != 0) return;
  }
}

uint32_t NetKey(uint16_t zone, uint16_t net) { return uint32_t{zone} << 16 | net; }

// The first record a lookup of zone:net stops at, with the region in force
// there: for zone:zone the Zone record, else the host or region record of
// that number that is not a hub.
void MapNetStarts() {
  IndexState& s = State();
  s.net_starts.clear();
  uint16_t region = 0;
  for (uint32_t i = 0; i < s.bosses.size(); ++i) {
    const BossRecord& r = s.bosses[i];
    if (r.region != 0)
      region = r.region;
    else if (r.net == 0)
      region = r.zone;
    const NetStart start{i, region};
    if (r.region == 0 && r.net == 0) s.net_starts.emplace(NetKey(r.zone, r.zone), start);
    if (r.hub != 0) continue;
    if (r.net != 0 && r.net != r.zone) s.net_starts.emplace(NetKey(r.zone, r.net), start);
    if (r.region != 0 && r.region != r.zone) s.net_starts.emplace(NetKey(r.zone, r.region), start);
  }
}

// Calls visit(record) for every record in order; visit returns false to stop.
template <typename Visit>
void ScanBossIndex(Visit visit) {
  for (const BossRecord& r : State().bosses) {
    if (!visit(r)) return;
  }
}

// Reads lines from one nodelist: from its bytes in memory, or through its
// reader when they could not be had whole.
struct NodelistSource {
  BufferedFile* file = nullptr;
  const std::string* text = nullptr;

  bool ReadLine(int64_t* position, std::string* line) const {
    return text != nullptr ? ReadNodelistLine(*text, position, line)
                           : ReadNodelistLine(file, position, line);
  }
};

// Reads the whole nodelist once; a failed or refused read leaves the
// reader as its source.
void LoadWhole(BufferedFile* file, NodelistText* text) {
  text->tried = true;
  const int64_t size = file->Size();
  if (State().small_memory || size <= 0 || size > kMaxWholeNodelist) return;
  text->bytes.resize(static_cast<size_t>(size));
  size_t got = 0;
  if (platform::ReadAt(file->Handle(), 0, text->bytes.data(), text->bytes.size(), &got) != 0) {
    text->bytes = std::string();
    return;
  }
  text->bytes.resize(got);
  text->whole = true;
}

// The lines of nodelist `number`; no file when it is not used.
NodelistSource NodelistOf(int number) {
  IndexState& s = State();
  NodelistSource source;
  if (number < 0 || number >= s.entries || !s.files[number]) return source;
  source.file = s.files[number].get();
  NodelistText& text = s.texts[number];
  if (!text.tried) LoadWhole(source.file, &text);
  if (text.whole) source.text = &text.bytes;
  return source;
}

NodelistSource NodelistOf(const BossRecord& r) { return NodelistOf(r.file); }

// Opens one listed nodelist: deny none, else compatibility mode. On
// failure logs what a plain open in each mode answered.
bool OpenNodelist(BufferedFile* reader, const std::string& path) {
  if (FileExists(path)) {
    if (reader->OpenExisting(path, platform::kAccessRead | platform::kDenyNone)) return true;
    if (reader->OpenExisting(path, platform::kAccessRead | platform::kShareCompat)) return true;
  }
  platform::FileHandle h = platform::kNoFile;
  uint16_t first = platform::Open(path, platform::kAccessRead | platform::kDenyNone, &h);
  if (first == 0) (void)platform::Close(h);
  uint16_t second = platform::Open(path, platform::kAccessRead | platform::kShareCompat, &h);
  if (second == 0) (void)platform::Close(h);
  NoteOpenFailure(path, first == 0 ? second : first);
  LogLine(kMarkDebug, "Opening nodelist 1st error code: " + NumText(first));
  LogLine(kMarkDebug, "Opening nodelist 2nd error code: " + NumText(second));
  return false;
}

// tamreld packs a nodelist's stamp in the zone of the environment, which
// the TZ keyword may have left for another; an index compiled in the
// keyword's zone is current too.
bool StampMatches(const std::string& path, uint32_t stored) {
  return FileStampInZone(path, EnvironmentZone()) == stored || FileStampByName(path) == stored;
}

// Reads the entries of NODEF.KVN after its header and opens every listed
// nodelist. Returns 0 or the OpenIndex code.
uint16_t ReadFileList(DosFile* list, int64_t size, uint8_t name_form, const std::string& dir,
                      bool small_memory) {
  IndexState& s = State();
  int entry_size = EntrySize(name_form);
  int64_t count = (size - kFileListHeaderSize) / entry_size;
  std::vector<uint8_t> raw(entry_size);
  for (int64_t i = 0; i < count && s.entries < kMaxIndexedFiles; ++i) {
    size_t got = 0;
    if (!ReadRetry(list, raw.data(), raw.size(), &got) || got != raw.size()) return kIndexListRead;
    int number = s.entries++;
    NodelistFileEntry e = DecodeFileEntry(raw.data(), name_form);
    if (e.kind > 1) continue;
    std::string path = dir + e.name;
    if (!StampMatches(path, e.stamp) || FileSizeByName(path) != int32_t(e.size))
      return kIndexOutOfDate;
    auto reader = BufferedFile::Make(NodelistBufferSize(number, small_memory));
    if (!reader || !OpenNodelist(reader.get(), path)) return kIndexNodelistOpen;
    s.files[number] = std::move(reader);
    s.names.push_back(e.name);
  }
  return 0;
}

uint16_t OpenBossIndex(const std::string& dir, bool small_memory) {
  IndexState& s = State();
  std::string path = dir + "NODEX.KVN";
  s.boss = BufferedFile::Make(small_memory ? kBossRecordSize : 32768);
  if (!s.boss) return kIndexBossOpen;
  if (!FileExists(path)) {
    NoteOpenFailure(path, 0);
    return kIndexBossOpen;
  }
  if (!s.boss->OpenExisting(path, platform::kAccessRead | platform::kDenyWrite)) {
    NoteOpenFailure(path, s.boss->LastError());
    return kIndexBossOpen;
  }
  int64_t size = s.boss->Size();
  if (size <= 0 || size % kBossRecordSize != 0) return kIndexBossSize;
  BossRecord last;
  if (!s.boss->Seek(size - kBossRecordSize) || !ReadRecord(s.boss.get(), &last) || last.zone != 0)
    return kIndexBossEnd;
  LoadBossIndex();
  MapNetStarts();
  return 0;
}

uint16_t CheckAndOpen(const IndexOptions& options) {
  std::string dir = JoinDirectory(options.directory);
  DosFile list;
  AssignName(&list, dir + "NODEF.KVN");
  if (!FileExists(list.name) || !ResetRetry(&list, platform::kModeReadDenyWrite))
    return kIndexNotFound;
  int64_t size = 0;
  uint16_t rc = platform::FileSize(list.handle, &size);
  if (rc != 0 || size < kFileListHeaderSize) {
    CloseFile(&list);
    return rc != 0 ? kIndexListRead : kIndexIncorrect;
  }
  if (options.max_age_seconds > 0) {
    uint32_t stamp = 0;
    (void)platform::GetFileStamp(list.handle, &stamp);
    int64_t age = LocalToSeconds(NowPackedStable()) - LocalToSeconds(stamp);
    if (age > options.max_age_seconds) {
      CloseFile(&list);
      return kIndexTooOld;
    }
  }
  uint8_t header[kFileListHeaderSize];
  size_t got = 0;
  if (!ReadRetry(&list, header, sizeof header, &got) || got != sizeof header)
    rc = kIndexListRead;
  else if (header[0] != kFileListFormat || header[1] > kShortNames)
    rc = kIndexIncorrect;
  else if ((size - kFileListHeaderSize) % EntrySize(header[1]) != 0)
    rc = kIndexListSize;
  else
    rc = ReadFileList(&list, size, header[1], dir, options.small_memory);
  if (CloseFile(&list) != 0 && rc == 0) rc = kIndexListRead;
  if (rc != 0) return rc;
  if (State().entries == 0) return kIndexNoEntries;
  return OpenBossIndex(dir, options.small_memory);
}

// The boss record FindNode starts from, and the region in force there.
bool FindNetRecord(const FidoAddress& a, BossRecord* found, uint16_t* region) {
  const IndexState& s = State();
  auto it = s.net_starts.find(NetKey(a.zone, a.net));
  if (it == s.net_starts.end()) return false;
  *found = s.bosses[it->second.record];
  *region = it->second.region;
  return true;
}

// True when the node number of a line that starts with "," is `node`. A
// number field of plain digits is read in place; anything else goes through
// the general number rule.
bool PlainNodeNumberIs(std::string_view line, uint16_t node) {
  size_t end = line.find(',', 1);
  if (end == std::string::npos) end = line.size();
  if (end == 1 || end - 1 > 9) return NumberEquals(std::string(line.substr(1, end - 1)), node);
  uint32_t value = 0;
  for (size_t i = 1; i < end; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return NumberEquals(std::string(line.substr(1, end - 1)), node);
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value == node;
}

// Reads forward from the net's boss line to the node's line; *start gets
// where that line can be read again.
bool FindNodeLine(const FidoAddress& a, const BossRecord& net, NodeRecord* out, int64_t* start) {
  const NodelistSource source = NodelistOf(net);
  if (source.file == nullptr) return false;
  int64_t position = net.position;
  std::string line;
  *start = position;
  if (!source.ReadLine(&position, &line)) return false;
  out->hub = 0;
  if (a.node == 0) {
    out->line = line;
    return true;
  }
  for (;;) {
    *start = position;
    // Most lines are plain node lines (",123,..."): settle those without
    // splitting the line into strings, and in memory without copying them.
    if (source.text != nullptr) {
      std::string_view view;
      if (!ReadNodelistLine(*source.text, &position, &view)) return false;
      if (view[0] == ',') {
        if (PlainNodeNumberIs(view, a.node)) {
          out->line = view;
          return true;
        }
        continue;
      }
      line.assign(view);
    } else {
      if (!source.ReadLine(&position, &line)) return false;
      if (line[0] == ',') {
        if (PlainNodeNumberIs(line, a.node)) {
          out->line = line;
          return true;
        }
        continue;
      }
    }
    NodelistFields f = SplitNodelistLine(line);
    if (f.commas == 0 || f.keyword == "HOST" || f.keyword == "REGION" || f.keyword == "ZONE")
      return false;
    if (f.keyword == "HUB") out->hub = NumberValue(f.number);
    if (NumberEquals(f.number, a.node)) {
      out->line = line;
      return true;
    }
  }
}

}  // namespace

uint16_t OpenIndex(const IndexOptions& options) {
  ResetState();
  OpenFailureText().clear();
  uint16_t rc = CheckAndOpen(options);
  if (rc != 0) {
    ResetState();
    return rc;
  }
  State().open = true;
  State().small_memory = options.small_memory;
  return 0;
}

uint16_t CloseIndex() {
  IndexState& s = State();
  if (!s.open) return 0;
  s.open = false;
  uint16_t rc = 0;
  if (!s.boss->Close()) rc = kIndexBossClose;
  s.boss.reset();
  for (auto& f : s.files) {
    if (rc == 0 && f && !f->Close()) rc = kIndexNodelistClose;
    f.reset();
  }
  ResetState();
  return rc;
}

bool IndexIsOpen() { return State().open; }

const std::vector<std::string>& NodelistNames() { return State().names; }

NodeRecord FindNode(const FidoAddress& address) {
  IndexState& s = State();
  if (!s.open || address.point != 0 || address.zone == 0 || address.net == 0) return NodeRecord();
  const uint64_t key = uint64_t{NetKey(address.zone, address.net)} << 16 | address.node;
  if (key == s.last_key) return s.last;
  if (auto it = s.answers.find(key); it != s.answers.end()) {
    const Answer& known = it->second;
    NodeRecord result;
    int64_t position = known.position;
    const NodelistSource source = NodelistOf(known.file);
    if (known.listed && source.text == nullptr) {
      result.line = s.answer_lines[key];
      result.region = known.region;
      result.hub = known.hub;
    } else if (!known.listed || !source.ReadLine(&position, &result.line)) {
      result = NodeRecord();
    } else {
      result.region = known.region;
      result.hub = known.hub;
    }
    s.last_key = key;
    s.last = result;
    return result;
  }
  NodeRecord result;
  BossRecord net;
  uint16_t region = 0;
  int64_t start = 0;
  Answer answer;
  if (!FindNetRecord(address, &net, &region) || !FindNodeLine(address, net, &result, &start)) {
    result = NodeRecord();
  } else {
    result.region = region;
    answer = Answer{start, region, result.hub, static_cast<uint8_t>(net.file), true};
    if (NodelistOf(net).text == nullptr) s.answer_lines.emplace(key, result.line);
  }
  s.answers.emplace(key, answer);
  s.last_key = key;
  s.last = result;
  return result;
}

bool InRegion(const FidoAddress& mask, const FidoAddress& address) {
  if (!State().open || mask.zone != address.zone || mask.zone == 0 || mask.net == 0) return false;
  if (mask.zone == mask.net && address.zone == address.net) return true;
  bool in_region = false;
  bool region_seen = false;
  ScanBossIndex([&](const BossRecord& r) {
    if (!region_seen) {
      if (r.region != mask.net || r.zone != mask.zone) return true;
      region_seen = true;
      in_region = r.region == address.net;
      return !in_region;
    }
    if (r.net == 0) return false;
    in_region = r.net == address.net;
    return !in_region;
  });
  return in_region;
}

bool UnderHub(const FidoAddress& mask, const FidoAddress& address) {
  if (!State().open || mask.zone != address.zone || mask.net != address.net || mask.zone == 0 ||
      mask.net == 0)
    return false;
  if (mask.node == address.node) return true;
  BossRecord hub;
  bool found = false;
  ScanBossIndex([&](const BossRecord& r) {
    found = r.zone == mask.zone && r.net == mask.net && r.hub == mask.node;
    if (found) hub = r;
    return !found;
  });
  if (!found) return false;
  const NodelistSource source = NodelistOf(hub);
  if (source.file == nullptr) return false;
  int64_t position = hub.position;
  std::string line;
  if (!source.ReadLine(&position, &line)) return false;
  while (source.ReadLine(&position, &line)) {
    NodelistFields f = SplitNodelistLine(line);
    if (f.commas < 2 || f.keyword == "HUB" || f.keyword == "HOST" || f.keyword == "REGION" ||
        f.keyword == "ZONE")
      return false;
    if (NumberEquals(f.number, address.node)) return true;
  }
  return false;
}

std::string OpenIndexFailure() { return OpenFailureText(); }

std::string OpenIndexMessage(uint16_t code) {
  switch (code) {
    case kIndexNotFound:
      return "No nodelist index found";
    case kIndexTooOld:
      return "Nodelist is too old";
    case kIndexOutOfDate:
      return "Nodelist index is out of date";
    case kIndexIncorrect:
      return "Nodelist index is incorrect";
    default:
      return "Nodelist opening error " + NumText(code);
  }
}

}  // namespace kv
