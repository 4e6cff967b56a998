// fexo's command line. See fexo_cmdline.h.
#include "outtool/fexo_cmdline.h"

#include "common/text.h"
#include "outtool/fexo_address.h"

namespace kv {
namespace {

bool IsFlavourLetter(char c) { return std::string("CFHIQ").find(c) != std::string::npos; }

// The busy switch: "B" alone or "B" and a decimal count.
FexoStatus BusySwitch(const std::string& arg, FexoSettings* s) {
  std::string count = arg.substr(2);
  if (count.empty()) {
    s->use_busy = false;
    return FexoContinue();
  }
  int32_t n;
  // The digit test comes first to keep out signs and trailing text, so "-B-5" and "-B3x" both stop
  // with the error.
  if (count.find_first_not_of("0123456789") != std::string::npos || !ParseInt32(count, &n) ||
      n > 32767) {
    return FexoStop(kFexoConfigError, "Incorrect use -B parametr");
  }
  s->busy_attempts = n;
  // "-B0" turns the flags off like a bare "-B", and a later "-B5" turns them on again: the last
  // switch wins.
  s->use_busy = n > 0;
  return FexoContinue();
}

// A flavour switch; `seen` tells whether one came before.
void FlavourSwitch(char letter, bool* seen, FexoSettings* s) {
  // For CHAN the first flavour switch names the source and later ones the target. For other
  // commands each switch overwrites the target, so the last one counts.
  bool chan = s->command == FexoCommand::kChan;
  bool direct = letter == 'D';
  // Direct has no letter of its own in the settings: it is kept as "f" plus a direct flag.
  std::string l(1, static_cast<char>(direct ? 'f' : LowerChar(letter)));
  if (chan && !*seen) {
    s->from_flavour = l;
    s->direct_from = direct;
    // The target is set to the same letter, so CHAN with a lone "-c" ends as c to c and is refused
    // after the loop. After a lone "-d" the target stays the default flavour.
    if (!direct) {
      s->to_flavour = l;
      s->direct_to = false;
    }
  } else {
    s->to_flavour = l;
    s->direct_to = direct;
  }
  // "-D" alone does not count as a given flavour.
  if (!direct) s->flavour_given = true;
  *seen = true;
}

// Whether a non-switch argument is an address: it parses, and its form or
// place or the command says so.
bool IsAddressArgument(const std::string& arg, bool last, const FexoSettings& s, FidoAddress* a) {
  // Text that does not parse is a file or name in any place. *a may be filled even when the answer
  // is false, so it has meaning only on true.
  if (!ParseFexoAddress(arg, s.main_address, a)) return false;
  // A bare "123" or "99.4" could also be a file name. In "send 123 2:5020/1" the 123 is a file,
  // while in "send x.zip 123" it is last and so an address.
  if (arg.find_first_of(":/") != std::string::npos || arg[0] == '.' || last) return true;
  switch (s.command) {
    case FexoCommand::kKill:
    case FexoCommand::kPoll:
    case FexoCommand::kFile:
    case FexoCommand::kChan:
      return true;
    default:
      return false;
  }
}

// Whether the lists fit the command.
bool ArgumentsFit(const FexoSettings& s, bool had_files) {
  // Takes had_files rather than looking at s.files, because the parser drops the non-address
  // arguments of FILE without storing them.
  bool any = !s.targets.empty() || had_files;
  switch (s.command) {
    case FexoCommand::kRest:
    case FexoCommand::kBack:
      return !any;
    case FexoCommand::kAddr:
      // Either list will do: a last name such as "123" parses as an address and lands in targets,
      // not in files.
      return any;
    case FexoCommand::kKill:
    case FexoCommand::kPoll:
    case FexoCommand::kChan:
      return !had_files && !s.targets.empty();
    case FexoCommand::kFile:
      return !s.targets.empty();
    case FexoCommand::kSend:
    case FexoCommand::kFreq:
      return had_files && !s.targets.empty();
    default:
      return false;
  }
}

}  // namespace

FexoCommand CommandFromWord(const std::string& word) {
  // Only the first four letters count, in any case, so "change" and "CHAN" are the same command.
  // Shorter or unknown words, "help" among them, give kUsage.
  std::string w = UpperText(word.substr(0, 4));
  if (w == "FREQ") return FexoCommand::kFreq;
  if (w == "POLL") return FexoCommand::kPoll;
  if (w == "SEND") return FexoCommand::kSend;
  if (w == "KILL") return FexoCommand::kKill;
  if (w == "REST") return FexoCommand::kRest;
  if (w == "BACK") return FexoCommand::kBack;
  if (w == "ADDR") return FexoCommand::kAddr;
  if (w == "FILE") return FexoCommand::kFile;
  if (w == "CHAN") return FexoCommand::kChan;
  return FexoCommand::kUsage;
}

// Sorts the arguments in one pass, then checks them as a whole, since switches may also follow
// addresses. *usage stays true until everything has passed, so a stop status also comes back with
// it true.
FexoStatus ParseFexoCommandLine(const std::vector<std::string>& args, FexoSettings* s,
                                bool* usage) {
  *usage = true;
  s->command = args.empty() ? FexoCommand::kUsage : CommandFromWord(args[0]);
  if (s->command == FexoCommand::kUsage) return FexoContinue();
  s->args.assign(args.begin() + 1, args.end());
  // The default flavour goes in before the loop so that any flavour switch can replace it.
  s->to_flavour = s->flavour;
  bool flavour_seen = false;
  bool had_files = false;
  for (size_t i = 0; i < s->args.size(); ++i) {
    const std::string& arg = s->args[i];
    // Skipped before arg[0] is compared with the switch character or looked at by
    // IsAddressArgument.
    if (arg.empty()) continue;
    if (arg[0] == s->switch_char) {
      // A switch character on its own gives '\0', which matches no switch and ends in usage.
      // Except for "B", letters after the first are ignored, so "-crash" reads as "-c".
      char letter = arg.size() > 1 ? UpperChar(arg[1]) : '\0';
      if (letter == 'B') {
        FexoStatus status = BusySwitch(arg, s);
        if (status.stop) return status;
      } else if (IsFlavourLetter(letter) || letter == 'D') {
        FlavourSwitch(letter, &flavour_seen, s);
      } else if (letter == 'N') {
        s->netmail = true;
      } else if (letter == 'R') {
        s->request = true;
      } else {
        s->command = FexoCommand::kUsage;
        return FexoContinue();
      }
      continue;
    }
    FidoAddress a;
    // The place is counted over all arguments, switches included: in "send x.zip 123 -c" the 123
    // is not last and is taken as a file.
    if (IsAddressArgument(arg, i + 1 == s->args.size(), *s, &a)) {
      // Tested before adding, so exactly kFexoMaxAddresses targets are accepted and the next one
      // stops the program.
      if (static_cast<int>(s->targets.size()) == kFexoMaxAddresses) {
        return FexoStop(kFexoConfigError, "Maximum number of addresses reached");
      }
      s->targets.push_back({a, FexoAddressText(a)});
    } else {
      had_files = true;
      // FILE ignores what is not an address.
      if (s->command == FexoCommand::kFile) continue;
      if (static_cast<int>(s->files.size()) == kFexoMaxFiles) {
        return FexoStop(kFexoConfigError, "Maximum number of files reached");
      }
      s->files.push_back(arg);
    }
  }
  if (s->command == FexoCommand::kFile) had_files = false;
  if (!ArgumentsFit(*s, had_files)) {
    s->command = FexoCommand::kUsage;
    return FexoContinue();
  }
  // Compares letters only, not the direct flags, so "-d -f" is refused as well: both are stored as
  // "f".
  if (s->command == FexoCommand::kChan &&
      (s->from_flavour.empty() || SameText(s->from_flavour, s->to_flavour))) {
    return FexoStop(kFexoConfigError, "For change you must use 2 different flavours");
  }
  *usage = false;
  return FexoContinue();
}

const std::vector<std::string>& FexoUsageText() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> text = {
      "Usage: Fexo send|freq [-flav] file address {file|address}",
      "       Fexo kill [-flav] [-n] [-r] {address}",
      "       Fexo chan[ge] -flav -flav address {address}",
      "       Fexo rest[ore]|back[up]|help  Fexo poll [-flav] {address}",
      "       Fexo addr[ess] name {name}    Fexo file address {address}",
      "Where: kill - delete ?lo or netmail (if -n used) or request (if -r).",
      "       rest - try to recover bad transmit requests.",
      "       back - create backup for requests, which wasn't made by Fexo.",
      "       addr - say address by filename in binkstyle outbound.",
      "       file - say filename by address.",
      "       chan - change first flavour on second for address.",
      "       flav - flavour of mail, can be {c, f, h, i, d, q}",
      "       address - correct 5D fidonet address. You can use, of course,",
      "       short address, defaults from your address will be used. Domain",
      "       will be ignored anyway.",
      "       files - filename(s) to send or freq, wildcards allowed, if it",
      "       prefixed by \"+\", then kill/sent status will be added.",
  };
  return text;
}

}  // namespace kv
