// Listing the outbound roots.
#include "router/outbound/outbound_roots.h"

#include "common/platform/platform.h"
#include "common/text.h"

namespace kv {

// Finds the outbound roots on disk by scanning OUTBOUND's parent and keeping the directories that
// OutboundRootZone accepts, with OUTBOUND and each entry split by the same function so that their
// extensions can be compared.
void SplitFileName(const std::string& file, std::string* name, std::string* extension) {
  size_t dot = file.rfind('.');
  *name = dot == std::string::npos ? file : file.substr(0, dot);
  *extension = dot == std::string::npos ? "" : file.substr(dot);
  if (*extension == ".") extension->clear();
}

std::vector<OutboundRoot> ListOutboundRoots(const OutboundLayout& layout) {
  std::string outbound = StripTrailing(platform::SlashPath(layout.outbound), '/');
  std::string out_name, out_extension;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken.
  SplitFileName(outbound.substr(outbound.rfind('/') + 1), &out_name, &out_extension);
  const std::string parent = OutboundParent(layout);

  std::vector<OutboundRoot> roots;
  platform::DirSearch search;
  platform::DirEntry entry;
  for (uint16_t rc = search.First(parent + "*", platform::kAttrDirectory, &entry); rc == 0;
       rc = search.Next(&entry)) {
    OutboundRoot root;
    if ((entry.attributes & platform::kAttrDirectory) == 0) continue;
    if (!OutboundRootZone(layout, entry.name, &root.zone)) continue;
    std::string name, extension;
    SplitFileName(entry.name, &name, &extension);
    root.path = parent + entry.name + "/";
    root.name = entry.name;
    // With OUTBOUND named OUT, a directory othernet is marked, since both extensions are empty,
    // but othernet.007 is not.
    root.main_extension = SameText(extension, out_extension);
    roots.push_back(root);
  }
  return roots;
}

}  // namespace kv
