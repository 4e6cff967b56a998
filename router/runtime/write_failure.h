// Reports of files the router could not write. Mail that could not be
// written stays where it was, so the run goes on, but the run's exit code
// tells the batch file to try again later.
#ifndef KV_ROUTER_RUNTIME_WRITE_FAILURE_H_
#define KV_ROUTER_RUNTIME_WRITE_FAILURE_H_

#include <cstdint>
#include <string>

namespace kv {

struct RunState;

// The report text: "Can't write to " file ": " and the system's error text
// for the DOS code.
std::string WriteFailureText(const std::string& file, uint16_t code);

// Prints the report (with a bell) on the run's console, logs it with "!" and
// raises the exit level to kExitWriteError.
void ReportWriteFailure(RunState& run, const std::string& file, uint16_t code);

// ReportWriteFailure with `file` spelled as it is on disk: another program
// may have made it in another case.
void ReportWriteFailureOnDisk(RunState& run, const std::string& file, uint16_t code);

// Prints `text` (and a bell when asked) and logs it with "!", and raises
// the exit level to kExitWriteError: for failures with a text of their own,
// and for mail left unsent for a reason the text gives.
void ReportWriteFailureText(RunState& run, const std::string& text, bool bell);

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_WRITE_FAILURE_H_
