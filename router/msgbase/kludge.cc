// The kludge parser: takes the routing and identification facts the router
// needs from the ^A lines of the message being opened. Names are matched
// upper-cased, each in the forms "NAME " and "NAME: "; the first matching
// name handles the line. Field tests use the comma/blank field lists of the
// text helpers, so a field's text is exactly what the line holds there.
#include "router/msgbase/kludge.h"

#include "common/text.h"

namespace kv {
namespace {

// True when `line` begins, upper-cased, with `name` followed by a blank or
// by ": ".
bool BeginsWithName(const std::string& line, const std::string& name) {
  const std::string head = UpperText(line.substr(0, name.size() + 2));
  return head.compare(0, name.size() + 1, name + " ") == 0 ||
         head.compare(0, name.size() + 2, name + ": ") == 0;
}

// The line from the start of field k (1-based) to its end.
std::string FromField(const std::string& line, const std::string& starts, int k) {
  const size_t start = static_cast<uint8_t>(starts[k - 1]);
  return start >= 1 && start <= line.size() ? line.substr(start - 1) : std::string();
}

// A field holding a kludge address: optional "#" or ">" prefix, zone:net/node,
// optional point, optional "@domain" without a prefix.
bool FieldAddress(const std::string& field, FidoAddress* a) {
  return ParseEmbeddedAddress(field, a);
}

void ParseIntlLine(const std::string& line, KludgeInfo* info) {
  const std::string starts = FieldStarts(line);
  if (FieldCount(starts) != 3) return;
  const std::string dest = FieldAt(line, starts, 2);
  if (!IsAddress3D(FieldAt(line, starts, 3)) || !IsAddress3D(dest)) return;
  info->intl_found = true;
  ParseAddress(dest, FidoAddress(), &info->intl_dest);
}

void ParseDomainLine(const std::string& line, KludgeInfo* info) {
  const std::string starts = FieldStarts(line);
  if (FieldCount(starts) != 5) return;
  const std::string dest = FieldAt(line, starts, 3);
  const std::string orig = FieldAt(line, starts, 5);
  if (!IsAddress4D(dest) || !IsAddress4D(orig)) return;
  ParseAddress(dest, FidoAddress(), &info->domain_dest);
  ParseAddress(orig, FidoAddress(), &info->domain_orig);
  info->domain_found = true;
}

bool IsOwn(const FidoAddress& a, const KludgeOptions& options) {
  if (options.own_addresses == nullptr) return false;
  for (const FidoAddress& own : *options.own_addresses) {
    if (SameAddress(own, a)) return true;
  }
  return false;
}

bool IsOwnNetNode(uint16_t net, uint16_t node, const KludgeOptions& options) {
  if (options.own_addresses == nullptr) return false;
  for (const FidoAddress& own : *options.own_addresses) {
    if (own.point == 0 && own.net == net && own.node == node) return true;
  }
  return false;
}

// A Via line whose address is not ours, or that names none we can read,
// was written by another system.
void ParseViaLine(const std::string& line, const KludgeOptions& options, KludgeInfo* info) {
  if (!options.check_loops && !info->foreign_trace.empty()) return;
  const std::string starts = FieldStarts(line);
  for (int k = 2; k <= FieldCount(starts); ++k) {
    FidoAddress a;
    if (FieldAddress(FieldAt(line, starts, k), &a)) {
      if (options.check_loops) info->via_list.push_back(a);
      if (info->foreign_trace.empty() && !IsOwn(a, options)) {
        info->foreign_trace = "Via " + FormatAddress(a);
      }
      return;
    }
  }
  if (info->foreign_trace.empty()) info->foreign_trace = Cut255(line);
}

bool ParseNumber16(const std::string& text, uint16_t* value) {
  int32_t n = 0;
  if (text.empty() || text[0] < '0' || text[0] > '9' || !ParseInt32(text, &n) || n > 0xFFFF) {
    return false;
  }
  *value = static_cast<uint16_t>(n);
  return true;
}

// PATH entries are net/node, a bare node keeping the net before it; a zone
// or point written with one is passed over, since PATH is two-dimensional.
void ParsePathLine(const std::string& line, const KludgeOptions& options, KludgeInfo* info) {
  if (!info->foreign_trace.empty()) return;
  const int words = WordCount(line);
  bool have_net = false;
  uint16_t net = 0;
  for (int n = 2; n <= words; ++n) {
    std::string word = ExtractWord(line, n);
    const size_t colon = word.find(':');
    if (colon != std::string::npos) word.erase(0, colon + 1);
    word = word.substr(0, word.find_first_of(".@"));
    const size_t slash = word.find('/');
    uint16_t node = 0;
    if (slash != std::string::npos) {
      uint16_t new_net = 0;
      if (!ParseNumber16(word.substr(0, slash), &new_net) ||
          !ParseNumber16(word.substr(slash + 1), &node)) {
        continue;
      }
      net = new_net;
      have_net = true;
    } else if (!have_net || !ParseNumber16(word, &node)) {
      continue;
    }
    if (!IsOwnNetNode(net, node, options)) {
      info->foreign_trace = "PATH " + std::to_string(net) + "/" + std::to_string(node);
      return;
    }
  }
}

void ParseMsgIdLine(const std::string& line, KludgeInfo* info) {
  const std::string starts = FieldStarts(line);
  if (FieldCount(starts) != 3) return;
  info->msg_id_text = Cut255(FromField(line, starts, 2));
}

void ParseReplyToLine(const std::string& line, KludgeInfo* info) {
  const std::string starts = FieldStarts(line);
  FidoAddress a;
  if (FieldCount(starts) < 3 || !FieldAddress(FieldAt(line, starts, 2), &a)) return;
  info->reply_to_addr = a;
  info->reply_to_name = Cut255(FromField(line, starts, 3));
}

void ParseUnpackedFrom(const std::string& line, KludgeInfo* info) {
  const std::string prefix = kUnpackedFromPrefix;
  if (line.compare(0, prefix.size(), prefix) != 0) return;
  FidoAddress a;
  if (!ParseAddress(line.substr(prefix.size()), FidoAddress(), &a)) return;
  info->unpacked_from = a;
  info->unpacked = true;
}

}  // namespace

std::string UnpackedFromKludge(const FidoAddress& a) {
  return std::string("\x01") + kUnpackedFromPrefix + FormatAddress(a);
}

bool IsInternalKludge(const std::string& line) {
  return line.size() >= 5 && line.compare(0, 5, "\x01KVN\xF9") == 0;
}

void ParseRouteLine(const std::string& line, KludgeInfo* info) {
  if (info->route_found) return;
  const std::string starts = FieldStarts(line);
  for (int k = 2; k <= FieldCount(starts); ++k) {
    FidoAddress a;
    if (!ParseAddress(FieldAt(line, starts, k), FidoAddress(), &a)) return;
  }
  info->route_found = true;
  info->route_line = Cut255(line);
}

void ParseKludge(const std::string& line, const KludgeOptions& options, KludgeInfo* info) {
  if (BeginsWithName(line, "#ROUTE")) {
    ParseRouteLine(line, info);
  } else if (BeginsWithName(line, "FLAGS")) {
    info->flags_found = true;
    info->flags_line = Cut255("\x01" + line);
  } else if (BeginsWithName(line, "INTL")) {
    ParseIntlLine(line, info);
  } else if (BeginsWithName(line, "DOMAIN")) {
    ParseDomainLine(line, info);
  } else if (BeginsWithName(line, "VIA")) {
    ParseViaLine(line, options, info);
  } else if (BeginsWithName(line, "PATH")) {
    ParsePathLine(line, options, info);
  } else if (BeginsWithName(line, "MSGID")) {
    ParseMsgIdLine(line, info);
  } else if (BeginsWithName(line, "REPLYADDR")) {
    info->reply_addr_text = Cut255(line.substr(line.find(' ') + 1));
  } else if (BeginsWithName(line, "REPLYTO")) {
    ParseReplyToLine(line, info);
  } else {
    ParseUnpackedFrom(line, info);
  }
}

void ParseFlagsTokens(const std::string& line, FlagsTokens* set) {
  const std::string head = UpperText(line.substr(0, 7));
  if (head != "FLAGS: " && head.compare(0, 6, "FLAGS ") != 0) return;
  const int words = WordCount(line);
  for (int n = 2; n <= words; ++n) {
    const std::string word = UpperText(ExtractWord(line, n).substr(0, 4));
    if (word.size() != 3) continue;
    for (int k = 0; k <= kTokenArq; ++k) {
      if (word.compare(0, 3, kFlagsTokenTable + 3 * k, 3) == 0) set->Add(FlagsToken(k));
    }
  }
}

void ClearViaList(KludgeInfo* info) {
  info->via_list.clear();
  info->via_list.shrink_to_fit();
}

}  // namespace kv
