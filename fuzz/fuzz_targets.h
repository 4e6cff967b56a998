// The fuzz targets: each takes one fuzz input, turns it into the files or
// lines its reader expects, and drives the reader through opening, walking
// and reading, the way the router or tamreld would. The same functions run
// under libFuzzer (fuzz_main.cc) and in the regression test over the saved
// corpus. A target returns 0; a fault shows as a crash, a sanitizer report
// or, for a reader that stops making progress, an abort.
#ifndef KV_FUZZ_FUZZ_TARGETS_H_
#define KV_FUZZ_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace kv::fuzz {

// One *.MSG area: the input's parts (at most four) are 1.MSG, 2.MSG, 3.MSG
// and 32001.MSG.
int FuzzMsg(const uint8_t* data, size_t size);
// One JAM base: parts .JHR, .JDT, .JDX.
int FuzzJam(const uint8_t* data, size_t size);
// One nodelist compiled in pieces whose size the first byte picks; the
// second input part, when present, is an override list whose kind and zone
// the second byte picks.
int FuzzNodelist(const uint8_t* data, size_t size);
// The main configuration file through the line pipeline and the section
// and keyword handlers, every value also through the value parsers.
int FuzzConfig(const uint8_t* data, size_t size);
// The route file through the line pipeline and the statement handler.
int FuzzRoute(const uint8_t* data, size_t size);
// One outbound packet unpacked into an empty dynamic *.MSG area.
int FuzzUnpack(const uint8_t* data, size_t size);
// Kludge lines (split at CR and LF) through the kludge parser.
int FuzzKludge(const uint8_t* data, size_t size);

// Ends the process with a message on stderr: a reader that stops making
// progress, or a result that breaks an invariant of the reader.
[[noreturn]] void Fault(const char* what);

}  // namespace kv::fuzz

#endif  // KV_FUZZ_FUZZ_TARGETS_H_
