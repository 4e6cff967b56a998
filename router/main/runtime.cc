// The router's process-wide run state, its orderly end and its fatal end.
#include "router/main/runtime.h"

#include <cstdio>
#include <exception>
#include <new>
#include <random>

#include "common/files.h"
#include "common/log.h"
#include "common/owned_file.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "common/timezone.h"

namespace kv {
namespace {

bool g_small_memory = false;
std::mt19937 g_random;

// Our task semaphore, open with its owner lock while the run holds it.
OwnedFile& Semaphore() {
  static OwnedFile semaphore;
  return semaphore;
}

// A run that never took its semaphore (it ended at the configuration)
// still removes a leftover of its task number, but never one a live task
// of the same number holds.
void RemoveLeftoverSemaphore() {
  int32_t pid = 0;
  if (ProbeOwner(TaskSemaphorePath(), &pid) == OwnerState::kLive) return;
  (void)DeleteFile(TaskSemaphorePath());
}

// The name as it is on disk, for texts that show it.
std::string NameOnDisk(const std::string& path) {
  std::string real;
  return platform::ResolvePath(path, &real) == platform::kDosOk ? real : path;
}

// Kept so that the fatal handler of memory exhaustion has room to print and
// log.
char* g_memory_reserve = nullptr;

}  // namespace

RunOptions& Options() {
  static RunOptions options;
  return options;
}

RunState& Run() {
  static RunState state;
  return state;
}

void RaiseExitLevel(uint16_t level) {
  if (Run().exit_level < level) Run().exit_level = level;
}

void RaiseExitLevelBusy() { RaiseExitLevel(kExitBusy); }

namespace {
void (*g_terminate_hook)() = nullptr;
}  // namespace

void SetTerminateHook(void (*hook)()) { g_terminate_hook = hook; }

void Terminate(uint16_t code) {
  if (g_terminate_hook != nullptr) g_terminate_hook();
  LogLine(kMarkRun, "end");
  LogClose();
  // A node query takes no semaphore and leaves every one alone.
  if (Run().task_number != 0 && !Options().node_query) {
    if (Semaphore().Held()) {
      Semaphore().Remove();
    } else {
      RemoveLeftoverSemaphore();
    }
  }
  platform::ExitProcess(Run().exit_level > code ? Run().exit_level : code);
}

std::string FindHomeDirectory() {
  std::string home;
  if (platform::GetEnv("KORVANE", &home) && !home.empty()) {
    home = platform::SlashPath(home);
    return home.back() == '/' ? home : home + "/";
  }
  std::string exe = platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

void SetHomeDirectory(const std::string& dir) { Run().home_directory = dir; }

std::string TaskExtension(int32_t task_number) {
  return HexWord(static_cast<uint16_t>(task_number & 0xFFFF)).substr(1);
}

std::string TaskExtension() { return TaskExtension(Run().task_number); }

std::string TaskSemaphorePath() { return HomeDirectory() + "KORSTART." + TaskExtension(); }

int SlotOf(int local_minutes, int32_t utc_offset) {
  int utc_minutes = (local_minutes + utc_offset / 60 + 1440) % 1440;
  return utc_minutes / 30;
}

void RefreshClock() {
  int32_t before, after;
  uint32_t now;
  do {
    before = UtcOffsetNow();
    now = NowPacked();
    after = UtcOffsetNow();
  } while (before != after);
  RunState& run = Run();
  run.utc_offset = after;
  run.now_packed = now;
  DateTime dt = UnpackDateTime(now);
  run.current_slot = SlotOf(dt.hour * 60 + dt.minute, after);
}

void ConsoleGap() {
  if (!Run().console_header_shown) return;
  std::printf("\n");
  Run().console_header_shown = false;
}

void AcquireTaskSemaphore() {
  if (Run().task_number == 0) return;
  // Errors are ignored: a semaphore that cannot be made stops nobody.
  (void)Semaphore().Create(TaskSemaphorePath(), OwnerLine("korvane"));
  std::string own = TaskExtension();
  platform::DirSearch search;
  platform::DirEntry e;
  for (uint16_t rc = search.First(HomeDirectory() + "KORSTART.*", 0, &e); rc == 0;
       rc = search.Next(&e)) {
    size_t dot = e.name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : UpperText(e.name.substr(dot + 1));
    if (ext == own) continue;
    const std::string path = HomeDirectory() + e.name;
    int32_t pid = 0;
    if (RemoveIfDead(path, &pid)) {
      const std::string text = "Removed stale task semaphore " + path + " of process " +
                               std::to_string(pid) + ", which is gone";
      std::printf("%s\n", text.c_str());
      LogLine(kMarkNotable, text);
      continue;
    }
    std::printf("Other task is running! (%s)\n\n", NameOnDisk(path).c_str());
    LogLine(kMarkError, "Other task is running (" + NameOnDisk(path) + ")");
    Terminate(kExitOtherTask);
  }
}

void SetSmallMemory(bool on) { g_small_memory = on; }

void FatalError(int number) {
  std::printf("\nFatal error %d.\a\n", number);
  LogLine(kMarkError, "Fatal error " + std::to_string(number));
  LogClose();
  platform::ExitProcess(kExitFatal);
}

void FatalOutOfMemory() {
  delete[] g_memory_reserve;
  g_memory_reserve = nullptr;
  std::set_new_handler(nullptr);
  std::printf("\nOut of memory.%s\n", g_small_memory ? "\a" : " Use SmallMemory=Yes.\a");
  LogLine(kMarkError, "Out of memory");
  LogClose();
  platform::ExitProcess(kExitFatal);
}

namespace {

// Internal error numbers: 1 an unexpected end (std::terminate), otherwise
// the number of the crash signal.
constexpr int kFatalTerminate = 1;

void OnNewFailure() { FatalOutOfMemory(); }

void OnTerminate() {
  // An escaped std::bad_alloc is memory exhaustion as well.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      FatalOutOfMemory();
    } catch (...) {
    }
  }
  FatalError(kFatalTerminate);
}

void OnCrash(int signal_number) { FatalError(signal_number); }

}  // namespace

void InstallFatalErrorHandler() {
  g_memory_reserve = new char[64 * 1024];
  std::set_new_handler(OnNewFailure);
  std::set_terminate(OnTerminate);
  platform::OnCrashSignal(OnCrash);
  platform::ReportFileSizeLimitAsError();
}

void SeedRandom() {
  g_random.seed(static_cast<uint32_t>(platform::UnixNow()) ^
                (static_cast<uint32_t>(platform::ReadLocalClock().hundredths) << 16) ^
                static_cast<uint32_t>(platform::ProcessId()));
}

uint32_t RandomNumber(uint32_t range) {
  if (range == 0) return 0;
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(g_random);
}

}  // namespace kv
