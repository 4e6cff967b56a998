// The state of one fexo run: the command word, the settings read from the
// configuration file and the command line, and the lists of addresses and
// file arguments. Everything is filled once at start and then read by the
// commands. FexoStatus is how every step reports an ending: a non-zero code
// or a message makes the program end through FexoExit.
#ifndef KV_OUTTOOL_FEXO_SETTINGS_H_
#define KV_OUTTOOL_FEXO_SETTINGS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/address.h"

namespace kv {

enum class FexoCommand : int {
  kFreq = 0,
  kPoll = 1,
  kSend = 2,
  kUsage = 3,
  kKill = 4,
  kRest = 5,
  kBack = 6,
  kAddr = 7,
  kFile = 8,
  kChan = 9,
};

inline constexpr int kFexoMaxAddresses = 15;
inline constexpr int kFexoMaxFiles = 25;

// Exit codes of the program.
inline constexpr int kFexoOk = 0;
inline constexpr int kFexoConfigError = 5;
inline constexpr int kFexoIoError = 10;
inline constexpr int kFexoBusyBase = 100;
inline constexpr int kFexoInternalBase = 200;

// How a step ends. `stop` false means: go on. Otherwise the program prints
// `message` (when not empty) and ends with `code`.
struct FexoStatus {
  bool stop = false;
  int code = 0;
  std::string message;
  std::string detail;  // a line after the message: where ("In line 4 of ...")
};

inline FexoStatus FexoContinue() { return {}; }
inline FexoStatus FexoStop(int code, std::string message) {
  return {true, code, std::move(message), ""};
}

// One address of the command line, with its text zone:net/node.point.
struct FexoTarget {
  FidoAddress address;
  std::string text;
};

struct FexoSettings {
  // Configuration.
  FidoAddress main_address{2, 0, 0, 0};  // only the zone matters to the names
  bool have_address = false;             // an ADDRESS line was read
  std::string flavour = "f";             // default flavour letter, lower case
  std::string outbound = "d:\\bbs\\echo\\out";
  std::string inbound = "d:\\bbs\\echo\\in";
  std::string protected_inbound = "d:\\bbs\\echo\\in";
  bool inbound_seen = false;  // outside [FEXO]: later INBOUNDs are protected
  bool create_lo = true;      // CREATELO
  bool use_busy = true;       // busy flags in use
  int busy_attempts = 1;
  int busy_wait_seconds = 0;              // BSYTIME
  bool recover = false;                   // RECOVER
  bool xenia = false;                     // Xenia mode
  char switch_char = '-';                 // "/" with SLASH
  std::string backup_extension = ".bac";  // BACKEXT, lower case
  std::string rescan;                     // RESCAN; empty = none
  bool rest_poll = false;                 // RESTPOLL
  int mail_days = 0;
  int file_days = 0;
  bool del_bad_pkt = true;
  bool sync = true;  // SYNC: new outbound data made durable before the old goes

  // Command line.
  FexoCommand command = FexoCommand::kUsage;
  std::vector<std::string> args;    // every argument after the command
  std::vector<FexoTarget> targets;  // addresses in the order given
  std::vector<std::string> files;   // file arguments in the order given
  std::string from_flavour;         // CHAN: empty until a flavour switch
  std::string to_flavour;           // the flavour of every other command
  bool direct_from = false;
  bool direct_to = false;
  bool flavour_given = false;  // a C, F, H, I or Q switch was seen
  bool netmail = false;        // -n
  bool request = false;        // -r
};

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_SETTINGS_H_
