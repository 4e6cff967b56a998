// Busy flags: the lock on one node's outbound shared with other router
// tasks, the outbound utility and the mailer. A flag is taken by renaming a
// freshly written temporary file onto the flag's name, which the platform
// refuses when a flag of that name exists in any case, so exactly one
// program wins. Our flags carry the process id and stay open with an owner
// lock while held (owned_file.h): a flag of ours left by a killed run is
// removed, with a log line, when it is met. Other programs' flags are never
// judged by their age or content.
#ifndef KV_ROUTER_OUTBOUND_BUSY_FLAG_H_
#define KV_ROUTER_OUTBOUND_BUSY_FLAG_H_

#include <cstdint>
#include <string>

#include "common/owned_file.h"

namespace kv {

// The content of our flag: the task number and CR LF, then the owner line.
std::string BusyFlagContent(int32_t task_number);

// Takes the busy flag of the node whose files are `stem` + extension
// (OutboundFile::Stem). Writes BusyFlagContent into stem + ".$$$", then
// renames it to stem + ".bsy". Returns true when the flag is now ours, held
// open in *held (when given) until RemoveBusyFlag (without it the owner
// lock goes at once, and the flag then counts as dead); false when a live or
// foreign flag exists (the node is busy) or the flag could not be written,
// and then leaves no temporary file behind. A dead flag of ours is
// removed first (logged with "*").
// *took_over_dead (when given) tells whether a dead flag of ours was
// removed on the way: what the node's files hold behind it may be cut short.
// *write_error (when given) is the DOS code when false means not busy but
// that the flag could not be written (a full disk, a directory without
// write permission); 0 when the node is busy or the flag was taken.
bool CreateBusyFlag(const std::string& stem, int32_t task_number, OwnedFile* held = nullptr,
                    bool* took_over_dead = nullptr, uint16_t* write_error = nullptr);

// Deletes stem + ".bsy", waiting out sharing errors (5 and 32) for at most
// about five seconds; other failures are ignored. Then releases *held.
void RemoveBusyFlag(const std::string& stem, OwnedFile* held = nullptr);

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_BUSY_FLAG_H_
