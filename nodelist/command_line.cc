// Command-line options of tamreld.
#include "nodelist/command_line.h"

#include <cstdio>

#include "common/text.h"

namespace kv {
namespace {

// Turns the program's arguments into settings or a stop request. ApplyCommandLine lets
// CommandTokens rejoin and split the arguments, then handles the tokens in order until a bad one
// or a usage request ends the run; flags set by earlier tokens stay set. Options only switch flags
// on, so none can undo what the settings already hold.
constexpr char kHelpHint[] = ". Use Tamrel/DOS /? for help";

}  // namespace

void PrintUsage() {
  std::printf(
      "Usage: tamreld [-parms]\n"
      "\n"
      "       -F       forced mode, compile anyway\n"
      "       -D       some debug info\n"
      "       -S       write to screen zone/region/host (SLOW!)\n"
      "       -H, -?   this message\n");
}

std::vector<std::string> CommandTokens(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  bool in_token = false;
  for (char c : joined) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone opens a token, so "" gives an empty one, which ApplyCommandLine rejects.
      in_token = true;
    } else if (c == ' ' && !quoted) {
      if (in_token) tokens.push_back(token);
      token.clear();
      in_token = false;
    } else {
      token.push_back(c);
      in_token = true;
    }
  }
  // After an unclosed quote, the rest of the line, blanks included, is this last token.
  if (in_token) tokens.push_back(token);
  return tokens;
}

StopRequest ApplyCommandLine(const std::vector<std::string>& args, CompilerSettings* settings) {
  for (const std::string& token : CommandTokens(args)) {
    if (token.empty() || (token[0] != '/' && token[0] != '-'))
      return StopWith(kExitUsage, "Unrecognized command: " + token + kHelpHint);
    // A lone "-" gives 0 and so reaches the default case.
    char option = token.size() > 1 ? UpperChar(token[1]) : 0;
    switch (option) {
      case 'F':
        settings->forced = true;
        break;
      case 'D':
        settings->debug = true;
        break;
      case 'S':
        settings->screen = true;
        break;
      case 'H':
      case '?':
        PrintUsage();
        return StopWith(kExitUsage, "");
      default:
        return StopWith(kExitUsage, "Unrecognized option: " + token + kHelpHint);
    }
  }
  return {};
}

}  // namespace kv
