// Generated messages. One message is under construction at a time, in a
// *.MSG base opened on DYNAMICPATH from GenerateMessage to FinishMessage.
// Messages answering mail that came through a gateway go to the gateway's
// REPLYTO address, with a "TO:" line for the postmaster of the mail domain.
#include "router/routing/generated_message.h"

#include <memory>

#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "router/config/settings.h"
#include "router/msgbase/msg_base.h"
#include "router/nodeidx/node_index.h"
#include "router/routing/summary_lines.h"
#include "router/runtime/console.h"
#include "router/runtime/run_state.h"

namespace kv {
namespace {

std::unique_ptr<MsgBase> generated;
uint32_t message_serial = 0;
bool serial_set = false;
GeneratedFailure last_failure;

uint16_t FailGenerated(const std::string& file, uint16_t code) {
  last_failure.file = file;
  last_failure.code = code;
  return kDynamicBaseError;
}

// Why no message can be made in `dir`: 2 when it is missing, 3 when it is
// not a directory, else `otherwise`.
uint16_t DirectoryProblem(const std::string& dir, uint16_t otherwise) {
  platform::DirEntry entry;
  std::string name = dir;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  if (platform::GetEntry(name, &entry) != 0) return platform::kDosFileNotFound;
  if ((entry.attributes & platform::kAttrDirectory) == 0) return platform::kDosPathNotFound;
  return otherwise;
}

std::string FirstWord(const std::string& s) {
  const size_t end = s.find_first_of(" \t;");
  return s.substr(0, end);
}

// Replaces a mail address by the postmaster of its domain.
std::string PostmasterOf(const std::string& reply_addr) {
  const size_t at = reply_addr.find('@');
  if (at == std::string::npos || at + 1 == reply_addr.size() ||
      reply_addr.find(' ') != std::string::npos) {
    return reply_addr;
  }
  return "postmaster" + reply_addr.substr(at);
}

enum class LineKind { kOrdinary, kSpecial };

// Kludge, tear and origin lines are defused so the quote is not taken for them.
LineKind Classify(std::string& line) {
  if (!line.empty() && line[0] == '\x01') {
    line[0] = '@';
    return LineKind::kSpecial;
  }
  if (line.rfind("---", 0) == 0 || line.rfind(" * Origin:", 0) == 0) {
    line[1] = '+';
    return LineKind::kSpecial;
  }
  return LineKind::kOrdinary;
}

GeneratedHeader AnswerTo(const AnsweredMessage& m, const FidoAddress& from,
                         const std::string& subject) {
  GeneratedHeader h;
  h.from = from;
  h.to = m.originator;
  h.to_name = m.message->GetFrom();
  h.subject = subject;
  h.msg_id_text = m.kludges->msg_id_text;
  h.reply_addr_text = m.kludges->reply_addr_text;
  h.reply_to_addr = m.kludges->reply_to_addr;
  h.reply_to_name = m.kludges->reply_to_name;
  return h;
}

}  // namespace

void InitMessageSerial() {
  message_serial = NowPacked();
  serial_set = true;
}

uint16_t GenerateMessage(const RunContext& context, const GeneratedHeader& header) {
  if (!serial_set) InitMessageSerial();
  std::string to_name = header.to_name;
  if (to_name.find(' ') == std::string::npos) to_name = "SysOp";
  const bool gateway = !header.reply_addr_text.empty() && !header.reply_to_name.empty();
  const std::string reply_addr = gateway ? PostmasterOf(header.reply_addr_text) : "";

  const std::string recipient = gateway
                                    ? reply_addr + " (" + FormatAddress(header.reply_to_addr) + ")"
                                    : FormatAddress(header.to);
  context.console.Line("Generating a message to " + recipient);
  LogLine(kMarkMessage, "Generating a message to " + recipient);

  generated = std::make_unique<MsgBase>();
  generated->SetDefaultZone(header.from.zone);
  generated->SetPath(context.settings.dynamic_path);
  if (generated->OpenArea() != 0) {
    generated.reset();
    const std::string& dir = context.settings.dynamic_path;
    return FailGenerated(dir, DirectoryProblem(dir, platform::kDosCannotMake));
  }
  generated->SetAreaKind(kAreaNetmail);
  generated->CreateMessage();
  generated->SetFrom("Korvane");
  generated->SetTo(gateway ? header.reply_to_name : to_name);
  generated->SetOrig(header.from);
  generated->SetDest(gateway ? header.reply_to_addr : header.to);
  generated->SetSubject(header.subject);
  const uint32_t now = NowPacked();
  generated->SetDate(DosDateText(now));
  generated->SetTime(DosTimeText(now));
  generated->SetIgnoredFlag(true);
  generated->SetKillSent(true);
  generated->SetLocal(true);
  generated->SetIsReceipt(header.receipt);

  if (header.flags.bits != 0) {
    std::string line =
        "\x01"
        "FLAGS";
    for (int k = 0; k < 26; ++k) {
      if (header.flags.Has(static_cast<FlagsToken>(k))) {
        line += " " + std::string(kFlagsTokenTable + 3 * k, 3);
      }
    }
    generated->WriteKludge(line);
  }
  generated->WriteKludge("\x01MSGID: " + FormatAddress(header.from) + " " +
                         HexLong(message_serial));
  ++message_serial;
  if (!header.msg_id_text.empty()) generated->WriteKludge("\x01REPLY: " + header.msg_id_text);
  if (gateway) {
    AddLine("TO: " + reply_addr);
    AddLine("");
  }
  AddLine(gateway ? "Hi!" : "Hi " + FirstWord(to_name) + "!");
  AddLine("");
  return 0;
}

void AddLine(const std::string& text) {
  if (generated) generated->WriteLine(text);
}

void QuoteMessage(const RunContext& context, MessageBase& m, const FidoAddress& o,
                  const FidoAddress& f, const FidoAddress& p, bool full) {
  m.RewindText();
  const SummaryLines summary = BuildSummaryLines(context.settings, m, o, f, p);
  for (const std::string& line :
       {std::string(), std::string("Original message:"), std::string(), summary.separator,
        summary.from, summary.to, summary.subject, summary.separator}) {
    AddLine(line);
  }
  bool show = true;
  bool skip_pending = false;
  while (!m.EndOfText()) {
    std::string line = m.ReadRawLine(78);
    if (line.empty() && m.EndOfText()) break;
    if (IsInternalKludge(line)) {
      while (m.LineContinues() && !m.EndOfText()) m.ReadRawLine(78);
      continue;
    }
    const LineKind kind = Classify(line);
    if (full) {
      AddLine(line);
      continue;
    }
    if (kind == LineKind::kOrdinary && skip_pending) AddLine("[message text skipped]");
    skip_pending = false;
    if (kind == LineKind::kSpecial) {
      AddLine(line);
      show = true;
    } else if (!line.empty() && show) {
      AddLine(line);
      show = false;
      skip_pending = true;
    }
  }
  AddLine(summary.separator);
}

uint16_t FinishMessage(const RunContext& context) {
  if (!generated) return kDynamicBaseError;
  AddLine("");
  AddLine(PadLeft("Sincerely,     ", ' ', 76));
  AddLine(PadLeft("Korvane.", ' ', 76));
  AddLine("--- Korvane/DOS 0.46/beta");
  uint16_t rc = generated->SaveMessage();
  if (rc == 0) rc = generated->CloseArea();
  if (rc != 0) {
    // Codes of the base's own (1001, 1002) stand for a file not made.
    const std::string& dir = context.settings.dynamic_path;
    const uint16_t code = rc < 500 ? rc : generated->FailedCode();
    FailGenerated(dir, code != 0 ? code : DirectoryProblem(dir, platform::kDosCannotMake));
  }
  generated.reset();
  return rc == 0 ? 0 : kDynamicBaseError;
}

const GeneratedFailure& LastGeneratedFailure() { return last_failure; }

uint16_t WriteLoopBounce(const RunContext& context, const AnsweredMessage& m,
                         const FidoAddress& from) {
  if (GenerateMessage(context, AnswerTo(m, from, "LOOP DETECTED")) != 0) return kDynamicBaseError;
  AddLine("Loop detected while intelligent loop checking of your message to " +
          FormatAddress(m.final_destination) + ". Message was bounced.");
  QuoteMessage(context, *m.message, m.originator, m.final_destination, m.packet_destination, true);
  return FinishMessage(context);
}

uint16_t WriteUndeliverableBounce(const RunContext& context, const AnsweredMessage& m,
                                  const FidoAddress& from, const std::string& reason,
                                  const std::string& role) {
  const std::string h = FormatAddress(m.header_destination);
  if (GenerateMessage(context, AnswerTo(m, from, "Message to " + reason + " system, " + h)) != 0) {
    return kDynamicBaseError;
  }
  if (reason == "INCORRECT") {
    AddLine("The destination address of your message, " + h + ", is incorrect.");
  } else {
    const std::vector<std::string>& names = NodelistNames();
    AddLine("The " + role + " of your message, " + h + ", is " +
            (reason == "DOWN" ? "marked Down" : "not listed") + " in my nodelist" +
            (names.size() > 1 ? "s" : "") + ":");
    AddLine("");
    for (const std::string& name : names) AddLine(" * " + name);
  }
  AddLine("");
  AddLine("Message was bounced.");
  QuoteMessage(context, *m.message, m.originator, m.final_destination, m.packet_destination, true);
  return FinishMessage(context);
}

uint16_t WriteAuditReceipt(const RunContext& context, const AnsweredMessage& m,
                           const FidoAddress& from, const FidoAddress& route) {
  GeneratedHeader header = AnswerTo(m, from, "Audit request receipt");
  header.receipt = true;
  if (GenerateMessage(context, header) != 0) return kDynamicBaseError;
  AddLine("Your message was successfully packed via " +
          (SameAddress(route, SendNulTarget) ? std::string("\\dev\\nul") : FormatAddress(route)) +
          ".");
  QuoteMessage(context, *m.message, m.originator, m.final_destination, m.packet_destination,
               context.settings.arq_full_quoting);
  return FinishMessage(context);
}

std::string LoopNote() {
  return "Loop detected while intelligent loop checking of this message. Message was sent "
         "directly.";
}

std::string OriginatorNote(const FidoAddress& originator, const std::string& reason) {
  return std::string("The ") + (originator.point != 0 ? "bossnode of the " : "") + "originator, " +
         FormatAddress(originator) + ", is *" + reason + "*. Please *DON'T* reply to this message!";
}

}  // namespace kv
