// The persistence model of the replayer, case by case, and the checker as a
// whole on a planted fault: a trace that deletes a message before its packet
// is durable must give a crash state that loses it, and the same trace with
// the sync in place none.
#include "tests/crash/crash_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "tests/faults/conservation.h"
#include "tests/faults/test_node.h"

namespace kv::crash {
namespace {

// Checks the crash model on short hand-built traces, then end to end on a real node directory. The
// small builders here make Op values directly, without a trace file. ImagesOfF replays such a
// trace to its end and collects the contents one file can have over all variants, which the table
// test compares with the expected set. The last test writes every variant to disk and lets the
// conservation check count lost and duplicated messages.
Op Open(int fd, const std::string& path, int flags) { return {'O', 0, fd, flags, path, "", ""}; }
Op Write(int fd, int64_t at, const std::string& data) { return {'W', 0, fd, at, "", "", data}; }
Op Simple(char kind, int fd, int64_t number = 0) { return {kind, 0, fd, number, "", "", ""}; }
// The descriptor is -1 because these operations find their files by path.
Op OnPaths(char kind, const std::string& a, const std::string& b = "") {
  return {kind, 0, -1, 0, a, b, ""};
}

// Tells a missing file from an empty one, which are different outcomes of a crash; no case may use
// this text as real content.
const std::string kAbsent = "<absent>";

// Every content "/n/f" can have after a crash at the end of `ops`.
std::set<std::string> ImagesOfF(const std::string& before, const std::vector<Op>& ops) {
  TreeImage tree;
  tree.dirs = {"/n"};
  // With kAbsent the tree starts with the directory alone, so a file must come from the trace.
  if (before != kAbsent) tree.files["/n/f"].bytes = before;
  Replay replay(tree, &ops);
  replay.AdvanceTo(ops.size());
  // A set, because different variants can leave the same bytes in this one file, as when only
  // another file differs.
  std::set<std::string> images;
  for (const Variant& v : replay.Variants()) {
    const TreeImage t = replay.Materialize(v);
    auto it = t.files.find("/n/f");
    images.insert(it == t.files.end() ? kAbsent : it->second.bytes);
  }
  return images;
}

TEST(CrashState, WhatACrashLeavesOfAFile) {
  const std::string page(kPage, 'a');
  // Two pages and these 904 bytes make 9096, so the file ends inside its third page. The cuts fall
  // at 4096 and 8192, which gives the one-page and two-page images of the last case.
  const std::string more(904, 'b');
  struct Case {
    const char* name;
    std::string before;
    std::vector<Op> ops;
    std::set<std::string> images;
  } cases[] = {
      {"an unsynced append may be lost",
       "old",
       {Open(3, "/n/f", O_WRONLY), Write(3, 3, "new")},
       {"oldnew", "old"}},
      {"fsync makes it durable",
       "old",
       {Open(3, "/n/f", O_WRONLY), Write(3, 3, "new"), Simple('S', 3)},
       {"oldnew"}},
      {"syncfs makes it durable",
       "old",
       {Open(3, "/n/f", O_WRONLY), Write(3, 3, "new"), Simple('F', 9)},
       {"oldnew"}},
      {"sync_file_range does not",
       "old",
       {Open(3, "/n/f", O_WRONLY), Write(3, 3, "new"), Simple('Q', 3)},
       {"oldnew", "old"}},
      {"writes after the sync are at risk again",
       "",
       {Open(3, "/n/f", O_WRONLY), Write(3, 0, "one"), Simple('S', 3), Write(3, 3, "two")},
       {"onetwo", "one"}},
      {"a rename over a file makes the data durable",
       "old",
       {Open(4, "/n/g", O_CREAT | O_WRONLY), Write(4, 0, "new"), OnPaths('R', "/n/g", "/n/f")},
       {"new"}},
      {"a rename to a new name does not",
       kAbsent,
       {Open(4, "/n/g", O_CREAT | O_WRONLY), Write(4, 0, "new"), OnPaths('R', "/n/g", "/n/f")},
       {"new", ""}},
      {"a truncate persists in order",
       "old",
       {Open(3, "/n/f", O_WRONLY), Simple('T', 3, 0), Write(3, 0, "x")},
       {"x", ""}},
      {"so does an open that truncates",
       "old",
       {Open(3, "/n/f", O_WRONLY | O_TRUNC), Write(3, 0, "x")},
       {"x", ""}},
      {"a write through another name reaches the same file",
       "old",
       {OnPaths('L', "/n/f", "/n/h"), Open(3, "/n/h", O_WRONLY), Write(3, 0, "NEW"),
        OnPaths('U', "/n/h")},
       {"NEW", "old"}},
      {"an unlink persists in order", "old", {OnPaths('U', "/n/f")}, {kAbsent}},
      {"an append is cut at a page boundary",
       "",
       {Open(3, "/n/f", O_CREAT | O_WRONLY), Write(3, 0, page + page + more)},
       {page + page + more, "", page, page + page}},
  };
  for (const Case& c : cases) {
    // The sets must be equal, so a state the model should not allow fails the case just as a
    // missing one does.
    EXPECT_EQ(ImagesOfF(c.before, c.ops), c.images) << c.name;
  }
}

TEST(CrashState, TheCheckerFindsAMessageDeletedBeforeItsPacketIsDurable) {
  const std::string root =
      ::testing::TempDir() + "kv_planted_" + std::to_string(std::random_device{}()) + "/";
  const faults::MessageSet one{1, 3, 0};
  ASSERT_TRUE(faults::MakeNode(root, false, one));
  // Taken before the loop, because WriteTree replaces the tree under root; both rounds replay from
  // this same image.
  const TreeImage before = TakeSnapshot(root);
  const std::string packet = root + "out/139c0064.cut";
  const faults::NodeLayout layout{root, root + "netmail", false, root + "dyn", root + "out"};
  for (bool synced : {false, true}) {
    std::vector<Op> ops = {Open(5, packet, O_CREAT | O_RDWR),
                           Write(5, 0, faults::PacketWith(100, 1, 1, one))};
    if (synced) ops.push_back(Simple('S', 5));
    // The unlink comes last and persists in order, so the message is gone from every state built
    // below, and only the packet can still carry it.
    ops.push_back(OnPaths('U', root + "netmail/1.msg"));
    Replay replay(before, &ops);
    replay.AdvanceTo(ops.size());
    int lost = 0, states = 0;
    for (const Variant& v : replay.Variants()) {
      // Each state starts from a cleared root, so nothing from the previous variant reaches the
      // check.
      ASSERT_TRUE(WriteTree(root, replay.Materialize(v)));
      const faults::Conservation c = faults::CheckNode(layout, 1);
      lost += c.lost;
      ++states;
      EXPECT_EQ(c.duplicated, 0) << v.name;
    }
    // Synced, no file is at risk and "all kept" is the sole state. Unsynced, the packet is the one
    // file at risk, which adds the state with its data lost; the count of 2 also means that no
    // page cut is expected.
    EXPECT_EQ(states, synced ? 1 : 2);
    // The one loss comes from the state where the packet exists but is empty: its creation
    // persisted, its data did not.
    EXPECT_EQ(lost, synced ? 0 : 1) << (synced ? "synced" : "unsynced");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kv::crash
