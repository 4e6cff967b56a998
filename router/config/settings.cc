// The configuration and route records of this run, and the domain lookups
// that other parts of the router make on them.
#include "router/config/settings.h"

#include "common/text.h"

namespace kv {

namespace {
Settings g_settings;
RouteSet g_routes;
}  // namespace

const Settings& GetSettings() { return g_settings; }
Settings& MutableSettings() { return g_settings; }

void ResetSettings(Settings& settings) {
  settings = Settings();
  ResetFlavourExtensions();
}

std::string DomainForZone(const Settings& settings, uint16_t zone) {
  for (const DomainKludgeEntry& e : settings.domain_kludges) {
    if (e.zone == zone) return e.domain;
  }
  return settings.domain;
}

bool IsKnownDomain(const Settings& settings, const std::string& name) {
  if (SameText(name, settings.domain)) return true;
  for (const DomainKludgeEntry& e : settings.domain_kludges) {
    if (SameText(name, e.domain)) return true;
  }
  return false;
}

const RouteSet& GetRoutes() { return g_routes; }
RouteSet& MutableRoutes() { return g_routes; }
void ResetRoutes() { g_routes = RouteSet(); }

}  // namespace kv
