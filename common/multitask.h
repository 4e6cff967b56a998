// Multitasker support. On Linux there is no multitasker to detect: the
// description is the operating system's name and release, and an idle wait
// sleeps, which gives the processor to the other programs of the node.
#ifndef KV_COMMON_MULTITASK_H_
#define KV_COMMON_MULTITASK_H_

#include <cstdint>
#include <string>

namespace kv {

// Sets the description; called once at program start.
void DetectMultitasker();
// The description logged after "Using " (e.g. "Linux 6.1.0").
const std::string& MultitaskerDescription();
// The environment type; always 0 (plain system) here.
int MultitaskerType();
// Returns after `ms` milliseconds.
void WaitIdle(uint32_t ms);
// "6.22" from 6, 22; "7.1" from 7, 10; "5.0" from 5, 0.
std::string VersionText(int major, int minor);

}  // namespace kv

#endif  // KV_COMMON_MULTITASK_H_
