// The value syntaxes of configuration keywords: booleans, numbers,
// directories, paths, files, addresses and masks (missing parts from the
// main address), domain names, packet types, statistics selectors, area
// kinds, and the half-hour times of ZMH lines. Each returns false when the
// value is not acceptable; the caller reports the line.
#ifndef KV_ROUTER_CONFIG_VALUES_H_
#define KV_ROUTER_CONFIG_VALUES_H_

#include <cstdint>
#include <string>

#include "common/address.h"
#include "router/config/settings.h"

namespace kv {

bool ParseBoolean(const std::string& value, bool* result);
bool ParseNumber(const std::string& value, int32_t* result);
bool ParseSmallNumber(const std::string& value, int16_t* result);
// One pair of enclosing quotes removed, "/" appended unless empty.
bool ParseDirectory(const std::string& value, std::string* result);
// One pair of enclosing quotes removed; must not be empty.
bool ParsePath(const std::string& value, std::string* result);
// A path that is not an existing directory (a missing file is fine).
bool ParseFile(const std::string& value, std::string* result);

// The default for missing parts: the main address, 0:0/0.0 before any.
FidoAddress MainAddress(const Settings& settings);
bool ParseConfigAddress(const Settings& settings, const std::string& value, FidoAddress* result);
// Mask dialect: "#" allowed as node and point.
bool ParseConfigMask(const Settings& settings, const std::string& value, FidoAddress* result);

// Case kept; no blank, ".", "," or "@"; cut to 8 characters.
bool ParseDomainName(const std::string& value, std::string* result);
bool ParsePacketType(const std::string& value, PacketType* result);
bool ParseStatSelector(const std::string& value, StatSelector* result);
bool ParseAreaKind(const std::string& value, AreaKind* result);

// [*]H[:00|:30] to the half-hour slot of the UTC day; without "*" the time
// is local and shifted by the UTC offset in force.
bool ParseHalfHour(const std::string& text, int32_t utc_offset, uint8_t* slot);

// Removes one pair of enclosing double quotes.
std::string RemoveQuotes(const std::string& value);
// True when the path names a directory part ("/", "\" or a drive).
bool HasDirectoryPart(const std::string& path);

}  // namespace kv

#endif  // KV_ROUTER_CONFIG_VALUES_H_
