// The keywords of the [MAIN], [LINK] and [STAT] sections of the main
// configuration file. Each handler takes the upper-cased key and the value
// of one line, stores the result in the settings, and returns false for an
// unknown keyword or a value it cannot accept.
#ifndef KV_ROUTER_CONFIG_CONFIG_KEYWORDS_H_
#define KV_ROUTER_CONFIG_CONFIG_KEYWORDS_H_

#include <string>

#include "router/config/config_context.h"

namespace kv {

bool HandleMainKeyword(const ConfigContext& config, const std::string& key,
                       const std::string& value);
bool HandleLinkKeyword(const ConfigContext& config, const std::string& key,
                       const std::string& value);
bool HandleStatKeyword(const ConfigContext& config, const std::string& key,
                       const std::string& value);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_CONFIG_KEYWORDS_H_
