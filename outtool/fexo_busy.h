// The node lock of fexo: the busy flag beside the node's outbound files,
// taken by renaming a ".$$$" file holding fexo's process id (which fails
// while a flag exists in any case) and tried as often as configured, with a
// wait between the attempts. The flag stays open with an owner lock while
// held, so that one left by a killed fexo or korvane is known as dead and
// removed when met. The flag held at the moment is remembered, so that every end of
// the program removes it.
#ifndef KV_OUTTOOL_FEXO_BUSY_H_
#define KV_OUTTOOL_FEXO_BUSY_H_

#include <string>

#include "outtool/fexo_settings.h"

namespace kv {

// The busy flag fexo holds now; empty when none.
const std::string& HeldBusyFlag();

// Takes the busy flag of base path `base`. Stores true in *free when the
// node is free (also when busy flags are off), false when it stayed busy;
// prints "Busy flag for node <text> exist." for every failed attempt. The
// status stops with 203 when the temporary flag cannot be written and with
// 10 when it cannot be deleted again.
FexoStatus TakeBusyFlag(const FexoSettings& settings, const std::string& base,
                        const std::string& address_text, bool* free);

// Deletes the held busy flag, if any, and forgets it.
void ReleaseBusyFlag();

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_BUSY_H_
