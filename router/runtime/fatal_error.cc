// The fatal end of the router. See fatal_error.h.
#include "router/runtime/fatal_error.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "common/log.h"
#include "common/platform/platform.h"
#include "router/runtime/exit_codes.h"

namespace kv {
namespace {

bool g_small_memory = false;

// Kept so that the fatal handler of memory exhaustion has room to print and
// log.
char* g_memory_reserve = nullptr;

}  // namespace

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

}  // namespace kv
