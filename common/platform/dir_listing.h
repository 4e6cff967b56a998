// Directory listings kept exact with inotify, internal to the platform
// layer. A directory the resolver has to scan a second time gets a watch,
// set before its scan, and from then on its names are answered from memory:
// the events queued since are applied before every lookup, so a name made
// or removed by any program is seen as a scan would see it. An overflow of
// the event queue, or the directory itself going away, drops the listing;
// the next scan starts over. Network file systems report no changes made
// by other machines, so their directories are never listed. The queue is
// read only after the kernel signalled an event, and names that are
// numbers ("1234.msg", "139c0064.cut") cost a bit each, so a listing of the
// whole outbound or of a million-message area stays small.
#ifndef KV_COMMON_PLATFORM_DIR_LISTING_H_
#define KV_COMMON_PLATFORM_DIR_LISTING_H_

#include <cstddef>
#include <string>

namespace kv::platform::listing {

// How a listed directory answers a name.
enum class Answer { kNotListed, kMissing, kFound };

// Looks `name` up in the listing of directory `dir` (as resolved, "." for
// the current one), without regard to case: the name as given, then its
// all-lower and all-upper forms; kNotListed also when only other
// spellings of it exist (a scan settles those). Stores the spelling on disk
// in `real` when found.
Answer Find(const std::string& dir, const std::string& name, std::string* real);

// Called before a directory scan of `dir`; true when the scan is the
// second of that directory, or the first of a `large` one (whose one scan
// costs more than the watch ever could), and a watch is now set, so the
// caller passes each scanned name to Add and then calls Complete, with
// false when the scan could not be made.
bool BeginScan(const std::string& dir, bool large);
void Add(const std::string& dir, const std::string& name);
void Complete(const std::string& dir, bool scanned);

// True when `dir` is listed now (tests).
bool Listed(const std::string& dir);

// Reads of the event queue so far (tests).
size_t QueueReads();

// Drops every listing and watch (tests; after fork).
void Reset();

}  // namespace kv::platform::listing

#endif  // KV_COMMON_PLATFORM_DIR_LISTING_H_
