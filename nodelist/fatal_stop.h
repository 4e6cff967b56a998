// Every end of a tamreld run, orderly or not, goes through Stop: it removes
// a temporary index file that is being written, logs the message ("!" for
// a failure, "*" otherwise, on the console too), closes the compiler log
// and ends the program with the exit code. The compiling code does not
// stop by itself; it hands a StopRequest back up to the program.
#ifndef KV_NODELIST_FATAL_STOP_H_
#define KV_NODELIST_FATAL_STOP_H_

#include <string>

namespace kv {

// Exit codes of tamreld.
inline constexpr int kExitDone = 0;
inline constexpr int kExitAlreadyCompiled = 1;
inline constexpr int kExitUsage = 5;
inline constexpr int kExitConfig = 10;
inline constexpr int kExitIo = 15;
inline constexpr int kExitMemory = 200;
inline constexpr int kExitInternal1 = 201;
inline constexpr int kExitInternal2 = 202;

// An end of the run asked for by the code below the program: set means
// "stop now with code and message". The detail, when there is one, is a
// line after the message that says where or why ("In line 4 of ...").
struct StopRequest {
  bool set = false;
  int code = 0;
  std::string message;
  std::string detail;
};
inline StopRequest StopWith(int code, std::string message) {
  return {true, code, std::move(message), ""};
}

// The temporary index files being written; Stop deletes them.
void AddTemporaryIndex(const std::string& path);
void ClearTemporaryIndexes();

[[noreturn]] void Stop(int code, const std::string& message, const std::string& detail = "");
[[noreturn]] inline void Stop(const StopRequest& request) {
  Stop(request.code, request.message, request.detail);
}

}  // namespace kv

#endif  // KV_NODELIST_FATAL_STOP_H_
