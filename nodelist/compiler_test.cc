// Tests of the compiling core: the index files byte for byte, a boss line
// across the 32000-byte piece boundary, override lists, and the check
// whether the index is current.
#include "nodelist/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/testing/scratch_dir.h"
#include "nodelist/sample_nodelist.h"

namespace kv {
namespace {

// Writes nodelist texts into a scratch directory, compiles them and compares the index files with
// bytes put together here, without the encoder under test. The fixture holds the directory and the
// settings: AddFile fills both, Compile runs the two stages, and the tests then read the results
// back. The order of the AddFile calls gives the file number in the boss records. The last two
// tests cover the check for a current index and the deletion of an old one.
std::string Le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The 12 bytes of a boss record, written out independently of the encoder.
std::string Record(unsigned region, unsigned zone, unsigned net, unsigned hub, uint32_t position,
                   unsigned file) {
  // The last four bytes are the 24-bit position, low byte first, and then the file number.
  // Position 31990 (7CF6h) in file 0 gives F6 7C 00 00.
  return Le16(region) + Le16(zone) + Le16(net) + Le16(hub) +
         std::string{char(position & 0xFF), char((position >> 8) & 0xFF),
                     char((position >> 16) & 0xFF), char(file)};
}

// The sizes add up to the 23 bytes of a short entry: 2 + 13 + 4 + 4. The name may have at most 12
// characters, or the field would grow and shift the stamp and size.
std::string ShortEntry(unsigned kind, const std::string& name, uint32_t stamp, uint32_t size) {
  std::string field(13, '\0');
  field[0] = char(name.size());
  field.replace(1, name.size(), name);
  return std::string{char(kind), '\0'} + field + Le32(stamp) + Le32(size);
}

class CompilerTest : public ::testing::Test {
 protected:
  void AddFile(const std::string& name, const std::string& text, uint16_t kind = 0,
               uint16_t zone = 0) {
    dir_.Write(name, text);
    FileListEntry e;
    e.name = name;
    e.kind = kind;
    e.zone = zone;
    // The stamp is read back from the disk after the write, so the settings agree with the file
    // until a test stamps it anew.
    e.stamp = FileStampByName(dir_ / name);
    e.size = uint32_t(text.size());
    settings_.files.push_back(e);
  }
  // The index can be written only after the lists are compiled. A failed ASSERT leaves just this
  // function, and the calling test goes on.
  void Compile(NodelistCompiler* compiler) {
    StopRequest stop = compiler->CompileNodelists();
    ASSERT_FALSE(stop.set) << stop.message;
    stop = compiler->WriteBossIndex();
    ASSERT_FALSE(stop.set) << stop.message;
  }
  // "zone:region/net.hub@file" of every record in NODEX.KVN.
  std::string DumpIndex() {
    std::string bytes = dir_.Read("nodex.kvn");
    std::string out;
    // The terminator is dumped like any other record, as 0:0/0.0@0.
    for (size_t i = 0; i + 12 <= bytes.size(); i += 12) {
      BossRecord r = DecodeBossRecord(reinterpret_cast<const uint8_t*>(bytes.data() + i));
      if (!out.empty()) out += ' ';
      out += std::to_string(r.zone) + ":" + std::to_string(r.region) + "/" + std::to_string(r.net) +
             "." + std::to_string(r.hub) + "@" + std::to_string(r.file);
    }
    return out;
  }

  CompilerTest() { settings_.base_dir = dir_.Path(); }

  testing::ScratchDir dir_;
  CompilerSettings settings_;
};

TEST_F(CompilerTest, SampleNodelistGivesTheIndexFilesByteForByte) {
  std::string text = SampleNodelist();
  AddFile("NODELIST.123", text);
  NodelistCompiler compiler(settings_);
  Compile(&compiler);
  EXPECT_EQ(compiler.total_nodes(), kSampleNodes);

  auto at = [&](const std::string& line_start) {
    // Looking for the newline as well finds the text only at the start of a line, and p + 1 steps
    // over that newline. The first line of the text cannot be found this way.
    size_t p = text.find("\n" + line_start);
    EXPECT_NE(p, std::string::npos) << line_start;
    return uint32_t(p + 1);
  };
  // The region number stands only in the record of the Region line itself; the hosts below it
  // carry 0.
  std::string expected =
      Record(0, 2, 0, 0, at("Zone,2,"), 0) + Record(0, 2, 20, 0, at("Host,20,"), 0) +
      Record(50, 2, 0, 0, at("Region,50,"), 0) + Record(0, 2, 5020, 0, at("Host,5020,"), 0) +
      Record(0, 2, 5020, 100, at("Hub,100,"), 0) + Record(0, 2, 5020, 200, at("Hub,200,"), 0) +
      Record(0, 2, 5030, 0, at("Host,5030,"), 0) + Record(0, 3, 0, 0, at("Zone,3,"), 0) +
      Record(0, 3, 30, 0, at("Host,30,"), 0) + std::string(12, '\0');
  EXPECT_EQ(dir_.Read("nodex.kvn"), expected);
  uint32_t stamp = settings_.files[0].stamp;
  // The header is format 16 and name form 1. The length 2 is given explicitly to state how many
  // bytes belong to it.
  EXPECT_EQ(
      dir_.Read("nodef.kvn"),
      std::string("\x10\x01", 2) + ShortEntry(0, "NODELIST.123", stamp, uint32_t(text.size())));
  EXPECT_FALSE(dir_.Exists("nodef.$$$"));
  EXPECT_FALSE(dir_.Exists("nodex.$$$"));
}

TEST_F(CompilerTest, BossLineAcrossThePieceBoundaryIsIndexedOnceWhereItStarts) {
  std::string text = "Zone,2,Z,Z,Z,Z,300\r\nHost,1,H,H,H,H,300\r\n";
  const std::string node = ",1,Node,City,Sysop,1-2-3,9600\r\n";  // 31 bytes
  unsigned nodes = 2;
  // The 2 in the condition keeps room for the CR LF of the filler line, so the length computed
  // after the loop cannot go below zero. With a piece of 32000 bytes, 1030 node lines bring the
  // text to 31970 bytes, and 18 filler characters and CR LF make 31990.
  while (text.size() + node.size() + 2 <= kReadPieceSize - 10) {
    text += node;
    ++nodes;
  }
  text += std::string(kReadPieceSize - 10 - text.size() - 2, 'x') + "\r\n";  // a Pvt-like line
  ASSERT_EQ(text.size(), kReadPieceSize - 10);
  // Only "Host,777,S" lies in the first piece; the rest of the line has to come from the second.
  text += "Host,777,Straddling,City,Sysop,1-2-3,9600\r\n,5,Node\r\n";
  AddFile("NODELIST.001", text);
  NodelistCompiler compiler(settings_);
  Compile(&compiler);
  std::string bytes = dir_.Read("nodex.kvn");
  // The records are the zone, host 1, host 777 and the terminator, so host 777 starts at byte 24.
  ASSERT_EQ(bytes.size(), 4u * 12);
  EXPECT_EQ(bytes.substr(24, 12), Record(0, 2, 777, 0, kReadPieceSize - 10, 0));
  // The two added are the straddling host and the node after it; the filler line does not count.
  EXPECT_EQ(compiler.total_nodes(), nodes + 2);
}

TEST_F(CompilerTest, OverrideListsReplaceNetsAndRegionsInPlace) {
  AddFile("NODELIST.123", SampleNodelist());
  // Net 5020 with other hubs; net 9999 is in no nodelist and is dropped.
  AddFile("NETLIST.TXT",
          "Host,5020,Moscow,City,Host,7-5020-0,9600\r\nHub,300,New_Hub,City,S,1,9600\r\n"
          ",301,Node,City,S,1,9600\r\nHost,9999,Unknown,City,S,1,9600\r\nHub,1,X,X,X,X,300\r\n",
          kListNetwork, 2);
  // Region 50 gets a net of its own instead of 5020 and 5030.
  AddFile("REGLIST.TXT",
          "Region,50,Region_Fifty,City,RC,7-50-0,9600\r\nHost,6000,New_Net,City,S,1,9600\r\n",
          kListRegion, 2);
  NodelistCompiler compiler(settings_);
  Compile(&compiler);
  // Replacing region 50 removes nets 5020 and 5030 with it. The network list for 5020 then has no
  // place to go, so no record of file 1 appears.
  EXPECT_EQ(DumpIndex(),
            "2:0/0.0@0 2:0/20.0@0 2:50/0.0@2 2:0/6000.0@2 3:0/0.0@0 3:0/30.0@0 0:0/0.0@0");
  std::string list = dir_.Read("nodef.kvn");
  ASSERT_EQ(list.size(), 2u + 3 * 23);
  // Entry n starts at 2 + 23 * n. The network and region kinds, 1 and 2 in the settings, are both
  // stored as 1.
  EXPECT_EQ(list[2 + 23], 1);  // override lists are kind 1
  EXPECT_EQ(list[2 + 46], 1);
  EXPECT_EQ(list.substr(2 + 23 + 3, 11), "NETLIST.TXT");
}

TEST_F(CompilerTest, NetworkListAloneReplacesTheHostAndItsHubs) {
  AddFile("NODELIST.123", SampleNodelist());
  AddFile("NETLIST.TXT",
          "Host,5020,Moscow,City,Host,7-5020-0,9600\r\nHub,300,New_Hub,City,S,1,9600\r\n",
          kListNetwork, 2);
  NodelistCompiler compiler(settings_);
  Compile(&compiler);
  // Hubs 100 and 200 go with the old host, while net 5030 behind them stays.
  EXPECT_EQ(DumpIndex(),
            "2:0/0.0@0 2:0/20.0@0 2:50/0.0@0 2:0/5020.0@1 2:0/5020.300@1 2:0/5030.0@0 "
            "3:0/0.0@0 3:0/30.0@0 0:0/0.0@0");
}

TEST_F(CompilerTest, AlreadyCompiledUnlessSomethingChanged) {
  AddFile("NODELIST.123", SampleNodelist());
  dir_.Write("Tamrel.cfg", "NODELIST NODELIST.123\r\n");
  // An old stamp keeps the configuration older than the index files compiled below.
  dir_.Stamp("Tamrel.cfg", 2020, 1, 1);
  settings_.config_path = dir_ / "Tamrel.cfg";
  EXPECT_FALSE(CheckAlreadyCompiled(settings_).set);  // no index yet
  NodelistCompiler compiler(settings_);
  Compile(&compiler);
  StopRequest stop = CheckAlreadyCompiled(settings_);
  EXPECT_TRUE(stop.set);
  EXPECT_EQ(stop.code, kExitAlreadyCompiled);
  EXPECT_EQ(stop.message, "Index was already compiled.");

  // A configuration newer than both index files.
  dir_.Stamp("Tamrel.cfg", 2035, 1, 1);
  EXPECT_FALSE(CheckAlreadyCompiled(settings_).set);
  // The old stamp is put back so that the next checks can fail only through their own change.
  dir_.Stamp("Tamrel.cfg", 2020, 1, 1);
  // A nodelist that is no longer configured.
  CompilerSettings other = settings_;
  other.files[0].name = "NODELIST.124";
  EXPECT_FALSE(CheckAlreadyCompiled(other).set);
  // A nodelist with another stamp.
  dir_.Stamp("NODELIST.123", 2021, 2, 3);
  EXPECT_FALSE(CheckAlreadyCompiled(settings_).set);
}

TEST(DeleteOldIndex, GivesUpOnAMissingFileAtOnce) {
  testing::ScratchDir dir;
  EXPECT_EQ(DeleteOldIndex(dir / "nodex.kvn"), platform::kDosFileNotFound);
  dir.Write("nodex.kvn", std::string(12, '\0'));
  // The file was written in lower case, so the name is matched without regard to case.
  EXPECT_EQ(DeleteOldIndex(dir / "NODEX.KVN"), 0);
  EXPECT_FALSE(dir.Exists("nodex.kvn"));
}

}  // namespace
}  // namespace kv
