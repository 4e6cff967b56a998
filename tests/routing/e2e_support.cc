// Support for the end-to-end tests. Programs are started through the shell
// with std::system; its result carries the exit code in its second byte.
#include "tests/routing/e2e_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kv::e2e {
namespace {

// Runs a built program in a scratch directory and handles the bytes that go in and come out. A
// test writes its input with WriteFile and MsgBytes, calls RunProgram, then checks the result
// through ReadFile, MsgAttributes or ParsePacket. Words are put together byte by byte, low byte
// first, so the host's byte order does not matter. Word and PutWord check no bounds; their callers
// make sure the buffer is long enough.
uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// For example, 5020 is 0x139C and is stored as 9C 13.
void PutWord(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Copies at most room - 1 characters and writes no zero, so the buffer must be zero-filled: a
// 72-byte subject field holds up to 71 characters.
void PutText(std::string& b, size_t at, const std::string& s, size_t room) {
  for (size_t i = 0; i < s.size() && i + 1 < room; ++i) b[at + i] = s[i];
}

// Reads a zero-ended string at *pos, moving past its zero; false at the end.
bool ReadZ(const std::string& b, size_t* pos, std::string* out) {
  const size_t zero = b.find('\0', *pos);
  if (zero == std::string::npos) return false;
  *out = b.substr(*pos, zero - *pos);
  *pos = zero + 1;
  return true;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& name) {
  // Short, so that file names under it still fit a *.MSG subject.
  std::random_device random;
  path_ = fs::temp_directory_path() / ("kvr" + std::to_string(random() % 100000000));
  // Clears what an earlier run with the same number may have kept.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Setting KV_KEEP_SCRATCH to any value, even an empty one, keeps the directory. The error code
  // stops a failed removal from throwing out of the destructor.
  if (std::getenv("KV_KEEP_SCRATCH") == nullptr) fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory gives an empty list. The iterator has no fixed order, hence the sort.
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ProgramRun RunProgram(const std::string& program, const std::string& args, const std::string& cwd,
                      const std::string& env) {
  const char* bin = std::getenv("KV_BIN");
  const std::string exe = std::string(bin != nullptr ? bin : "build/bin") + "/" + program;
  const std::string out = cwd + "/console.txt";
  // The output path is opened after the cd, so cwd must be absolute. args and env are unquoted, so
  // the shell splits them into words.
  const std::string cmd =
      "cd '" + cwd + "' && " + env + " '" + exe + "' " + args + " >'" + out + "' 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  ProgramRun run;
  run.exit_code = (status >> 8) & 0xFF;
  run.output = ReadFile(out);
  return run;
}

StoredMessage NetmailMessage(const std::string& orig, const std::string& dest, uint16_t attr,
                             const std::string& body) {
  StoredMessage m;
  m.attributes = attr;
  // The zone is skipped, as the header fields filled here have no place for it; it travels in the
  // INTL line. "2:5030/7" gives net 5030 and node 7.
  auto parse = [](const std::string& a, uint16_t* net, uint16_t* node) {
    const size_t colon = a.find(':'), slash = a.find('/');
    *net = static_cast<uint16_t>(std::stoi(a.substr(colon + 1, slash - colon - 1)));
    *node = static_cast<uint16_t>(std::stoi(a.substr(slash + 1)));
  };
  parse(orig, &m.orig_net, &m.orig_node);
  parse(dest, &m.dest_net, &m.dest_node);
  m.text = "\x01INTL " + dest + " " + orig + "\r\x01MSGID: " + orig + " 1a2b3c4d\r" + body;
  return m;
}

std::string MsgBytes(const StoredMessage& m) {
  std::string b(190, '\0');
  PutText(b, 0, m.from, 36);
  PutText(b, 36, m.to, 36);
  PutText(b, 72, m.subject, 72);
  PutText(b, 144, m.date, 20);
  // The node words run destination first, the net words origin first.
  PutWord(b, 166, m.dest_node);
  PutWord(b, 168, m.orig_node);
  PutWord(b, 172, m.orig_net);
  PutWord(b, 174, m.dest_net);
  PutWord(b, 186, m.attributes);
  return b + m.text + std::string(1, '\0');
}

uint16_t MsgAttributes(const std::string& path) {
  const std::string b = ReadFile(path);
  // A missing or short file also gives 0.
  return b.size() >= 190 ? Word(b, 186) : 0;
}

Packet ParsePacket(const std::string& b) {
  Packet p;
  // 58 bytes of header and the 2-byte terminator are the least a packet can have.
  if (b.size() < 60) {
    p.error = "shorter than 60 bytes";
    return p;
  }
  p.orig_node = Word(b, 0);
  p.dest_node = Word(b, 2);
  p.orig_net = Word(b, 20);
  p.dest_net = Word(b, 22);
  p.orig_zone = Word(b, 34);
  p.dest_zone = Word(b, 36);
  if (Word(b, 18) != 2) {
    p.error = "packet type is not 2";
    return p;
  }
  size_t pos = 58;
  while (pos + 2 <= b.size()) {
    const uint16_t type = Word(b, pos);
    if (type == 0) {
      // The terminator must be the last two bytes.
      p.ok = pos + 2 == b.size();
      if (!p.ok) p.error = "bytes after the terminator";
      return p;
    }
    // 34 bytes are the fixed part: 14 of words and 20 of date with its zero. The strings of a
    // first message at 58 thus start at 92.
    if (type != 2 || pos + 34 > b.size()) {
      p.error = "bad message at " + std::to_string(pos);
      return p;
    }
    PackedMessage m;
    m.orig_node = Word(b, pos + 2);
    m.dest_node = Word(b, pos + 4);
    m.orig_net = Word(b, pos + 6);
    m.dest_net = Word(b, pos + 8);
    m.attributes = Word(b, pos + 10);
    m.date = b.substr(pos + 14, 19);
    pos += 34;
    // The receiver's name comes before the sender's. Messages read before an error stay in the
    // result, with ok false.
    if (!ReadZ(b, &pos, &m.to) || !ReadZ(b, &pos, &m.from) || !ReadZ(b, &pos, &m.subject) ||
        !ReadZ(b, &pos, &m.text)) {
      p.error = "message fields not ended";
      return p;
    }
    p.messages.push_back(m);
  }
  p.error = "no terminator";
  return p;
}

}  // namespace kv::e2e
