// Names in a link's file box, the directory that replaces the outbound for
// that link: free names for boxed files, whose extension is counted up until
// a name is free or holds the very same file, and random packet names.
#ifndef KV_ROUTER_OUTBOUND_FILE_BOX_H_
#define KV_ROUTER_OUTBOUND_FILE_BOX_H_

#include <cstdint>
#include <string>

namespace kv {

// Returns `path` when no file of that name exists or the existing one has
// exactly DOS date-time `stamp` and `size` (the same file boxed before);
// otherwise the first such path along the extension sequence .TXT, .TXU ..
// .TXZ, .T10 .. .T19, .T1a .. .T1z, .T20 .. .T9z. Returns "" when the
// sequence ends or cannot go on (a last character that is no digit or
// letter).
std::string FreeFileBoxName(const std::string& path, uint32_t stamp, int32_t size);

// The next extension of the sequence above (with its dot), or "" at its end.
std::string NextBoxExtension(const std::string& extension);

// A packet name for the file box: eight upper-case hexadecimal digits from
// two random numbers 0..65534, and ".PKT".
std::string FileBoxPacketName();

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_FILE_BOX_H_
