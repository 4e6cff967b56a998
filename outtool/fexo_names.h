// Outbound names as fexo writes and reads them: the node's base path (zone
// directory, point directory, eight hex digits), the flavour letters with
// their flow, packet, request, backup and busy flag names, and the reverse
// reading of an outbound file name into an address. fexo knows no domains
// and takes every zone directory from the configured outbound root; names
// it creates are lower case, so the mailer opens them.
#ifndef KV_OUTTOOL_FEXO_NAMES_H_
#define KV_OUTTOOL_FEXO_NAMES_H_

#include <string>

#include "common/address.h"
#include "outtool/fexo_settings.h"

namespace kv {

// Why `address` has no outbound directory (a zone above 4095 other than the
// main zone); "" when it has one.
std::string RefusedZoneText(const FexoSettings& settings, const FidoAddress& address);

// The base path P of `address` (directory + "/" + base name). With `create`
// missing zone and point directories are made; failing that, the status
// stops with "Can't create dir " + path and code 10.
FexoStatus FexoBasePath(const FexoSettings& settings, const FidoAddress& address, bool create,
                        std::string* base);

std::string FlowFileName(const std::string& base, const std::string& letter);
std::string PacketFileName(const std::string& base, const std::string& letter, bool direct);
std::string RequestFileName(const std::string& base);
std::string BackupFileName(const std::string& base, const FexoSettings& settings);
std::string BusyFlagName(const std::string& base);
std::string TempBusyFlagName(const std::string& base);

// "direct", "normal", "hold", "crash", "imm" or "?".
std::string FlavourWord(const std::string& letter, bool direct);

// Reads the address back from an outbound file name: eight hex digits, in a
// zone directory (zone from its extension, or the main zone for the root)
// or in a point directory in one. True and *address when it is an address.
bool FexoNameToAddress(const FexoSettings& settings, const std::string& path, FidoAddress* address);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_NAMES_H_
