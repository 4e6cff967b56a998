// Outbound roots from the settings. The root of a foreign domain keeps
// OUTBOUND's parent and extension and takes the domain name as written.
#include "router/outbound/outbound_root.h"

#include "common/text.h"
#include "router/config/settings.h"
#include "router/outbound/outbound_names.h"

namespace kv {

// Works out from the settings which directory a zone's outbound mail lives under, and gathers the
// names and main zone by which such directories are recognised when the tree is scanned.
std::string OutboundRootForZone(const Settings& settings, uint16_t zone) {
  std::string root = AddBackslash(settings.outbound);
  if (!settings.multiply_outbounds) return root;
  std::string domain = DomainForZone(settings, zone);
  if (SameText(domain, settings.domain)) return root;
  std::string path = root;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Drops the closing separator; otherwise rfind would find that one and leave the last component
  // empty.
  path.pop_back();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : last.substr(dot);
  return parent + domain + extension + "/";
}

OutboundLayout ConfiguredLayout(const Settings& settings) {
  OutboundLayout layout;
  layout.outbound = settings.outbound;
  layout.domains.push_back(settings.domain);
  for (const DomainKludgeEntry& entry : settings.domain_kludges) {
    layout.domains.push_back(entry.domain);
  }
  layout.main_zone = settings.addresses.empty() ? 0 : settings.addresses[0].zone;
  return layout;
}

}  // namespace kv
