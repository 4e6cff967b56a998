// Test support: a small hand-written nodelist with two zones, a net right
// under its Zone line, a region, hubs, Pvt, Hold and Down lines, and a node
// line longer than 255 characters. The
// lookup tests and the compiler tests share it.
#ifndef KV_NODELIST_SAMPLE_NODELIST_H_
#define KV_NODELIST_SAMPLE_NODELIST_H_

#include <string>

namespace kv {

// A node line of 560 characters, 2:5030/8 in the sample. The 256th
// character starts what reads like a node line of its own (",12,Fake,"),
// and characters 511 on hold no comma, as a reader that cuts lines into
// pieces of 255 would see them.
inline std::string LongNodeLine() {
  std::string line = ",8,Long_Line,City,Sysop,7-2-8,9600,CM";
  auto flag_up_to = [&line](size_t size) {
    line += ',';
    line.resize(size, 'Z');
  };
  flag_up_to(255);
  line += ",12,Fake,City,Sysop,7-2-12,9600";
  flag_up_to(560);
  return line;
}

inline std::string SampleNodelist() {
  const char* lines[] = {
      ";A Sample nodelist for Friday, May 3, 2024 -- Day number 123",
      ";",
      "Zone,2,Europe,Nowhere,Zone_Coord,-Unpublished-,300,CM",
      ",1,Zone_Node,Nowhere,Sysop,7-0-1,9600",
      "Host,20,Net_Twenty,City,Host20,7-20-0,9600",
      ",1,Twenty_One,City,Sysop,7-20-1,9600,CM",
      "Region,50,Region_Fifty,City,RC,7-50-0,9600",
      ",5,Region_Node,City,Sysop,7-50-5,9600",
      "Host,5020,Moscow,City,Host,7-5020-0,9600",
      ",1,Before_Hub,City,Sysop,7-1-1,9600",
      "Hub,100,Hub_Hundred,City,Sysop,7-1-100,9600",
      ",101,Under_Hub,City,Sysop,7-1-101,9600,CM",
      "Pvt,102,Private,City,Sysop,-Unpublished-,9600",
      "Hold,103,Held,City,Sysop,7-1-103,9600",
      "Down,104,Down,City,Sysop,7-1-104,9600",
      "Hub,200,Hub_Two,City,Sysop,7-1-200,9600",
      ",201,Under_Two,City,Sysop,7-1-201,9600",
      "Host,5030,Other_Net,City,Sysop,7-5030-0,9600",
      ",7,Seven,City,Sysop,7-2-7,9600",
      "LONG",
      ",9,After_Long,City,Sysop,7-2-9,9600",
      "ZONE,9,Capitals,Are,Not,Boss,Lines",
      "Zone,3,Africa,Somewhere,Zone_Coord,-Unpublished-,300",
      "Host,30,Net_Thirty,City,Sysop,27-30-0,9600",
      ",1,Thirty_One,City,Sysop,27-30-1,9600",
  };
  std::string text;
  for (const std::string line : lines) text += (line == "LONG" ? LongNodeLine() : line) + "\r\n";
  return text + "\x1a";
}

// Node and boss lines the compiler counts in the sample.
inline constexpr unsigned kSampleNodes = 19;

}  // namespace kv

#endif  // KV_NODELIST_SAMPLE_NODELIST_H_
