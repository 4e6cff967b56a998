// Test helper run as a second process: opens a file read-only with deny
// none, locks its first byte the way another mail program locks a JAM base,
// reports that it holds the lock by creating a flag file, and keeps the lock
// until a release file appears (or ten seconds pass).
#include <string>

#include "common/platform/platform.h"

int main(int argc, char** argv) {
  namespace p = kv::platform;
  if (argc != 4) return 2;
  p::FileHandle h = p::kNoFile;
  if (p::Open(argv[1], p::kModeReadDenyNone, &h) != 0) return 3;
  if (p::LockRegion(h, 0, 1) != 0) return 4;
  p::FileHandle flag = p::kNoFile;
  if (p::Create(argv[2], p::kDenyNone, &flag) != 0) return 5;
  p::Close(flag);
  const std::string release = argv[3];
  for (int waited = 0; waited < 10000; waited += 10) {
    p::FileHandle probe = p::kNoFile;
    if (p::Open(release, p::kModeReadDenyNone, &probe) == 0) {
      p::Close(probe);
      break;
    }
    p::SleepMs(10);
  }
  p::Close(h);
  return 0;
}
