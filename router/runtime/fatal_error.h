// The fatal end of the router: a crash signal, an unexpected end or memory
// exhaustion. Unlike Terminate it keeps the task semaphore, since the run
// did not finish.
#ifndef KV_ROUTER_RUNTIME_FATAL_ERROR_H_
#define KV_ROUTER_RUNTIME_FATAL_ERROR_H_

namespace kv {

// Prints the fatal message, logs it and exits with 16 (log closed,
// semaphore kept). Memory exhaustion gives "Out of memory".
[[noreturn]] void FatalError(int number);
[[noreturn]] void FatalOutOfMemory();
// Installs the handlers for std::bad_alloc and std::terminate.
void InstallFatalErrorHandler();

// Whether SMALLMEMORY is on (set by the configuration reader).
void SetSmallMemory(bool on);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_FATAL_ERROR_H_
