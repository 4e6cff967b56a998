// Generated messages. Each is built by a GeneratedMessage of its own, in a
// *.MSG base opened on DYNAMICPATH from Begin to Finish.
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

// Puts the detail in *failure and returns the one code the callers see, so a caller can return
// this call directly. Begin does so; Finish ignores the result and uses only the filled record.
uint16_t FailGenerated(GeneratedFailure* failure, const std::string& file, uint16_t code) {
  failure->file = file;
  failure->code = code;
  return kDynamicBaseError;
}

// Why no message can be made in `dir`: 2 when it is missing, 3 when it is
// not a directory, else `otherwise`.
uint16_t DirectoryProblem(const std::string& dir, uint16_t otherwise) {
  platform::DirEntry entry;
  std::string name = dir;
  // The setting may end in "/", which is cut before the lookup, while a lone "/" is kept because
  // cutting it would leave an empty name.
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  if (platform::GetEntry(name, &entry) != 0) return platform::kDosFileNotFound;
  if ((entry.attributes & platform::kAttrDirectory) == 0) return platform::kDosPathNotFound;
  return otherwise;
}

// Ends at a blank, tab or semicolon: "Test User" gives "Test". Without any of them find_first_of
// gives npos and the whole string comes back.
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
  // Both tests are prefix tests, and position 1 suits both forms: "--- editor" becomes "-+-
  // editor" and " * Origin:" becomes " + Origin:".
  if (line.rfind("---", 0) == 0 || line.rfind(" * Origin:", 0) == 0) {
    line[1] = '+';
    return LineKind::kSpecial;
  }
  return LineKind::kOrdinary;
}

// Addresses the answer to the originator and carries over the kludge texts from which Begin makes
// the REPLY line and detects a gateway. m.message and m.kludges must be set; receipt and flags
// keep their defaults.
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

void InitMessageSerial(RunState& run) { run.msgid_serial = NowPacked(); }

uint16_t GeneratedMessage::Begin(const RunContext& context, const GeneratedHeader& header,
                                 GeneratedFailure* failure) {
  // Covers a run whose serial has not been set yet; a serial already there is kept, so that
  // numbering continues.
  if (!context.run.msgid_serial) InitMessageSerial(context.run);
  std::string to_name = header.to_name;
  // A name of one word is replaced by "SysOp", in the header and in the greeting alike. On the
  // gateway path the name from the kludge is used instead and is not tested this way.
  if (to_name.find(' ') == std::string::npos) to_name = "SysOp";
  // Both parts are needed: the address gives the "TO:" line, the name the header's recipient. With
  // one missing the answer goes straight to header.to.
  const bool gateway = !header.reply_addr_text.empty() && !header.reply_to_name.empty();
  const std::string reply_addr = gateway ? PostmasterOf(header.reply_addr_text) : "";

  const std::string recipient = gateway
                                    ? reply_addr + " (" + FormatAddress(header.reply_to_addr) + ")"
                                    : FormatAddress(header.to);
  // Announced before the base is opened, so a failed attempt also shows on the console and in the
  // log.
  context.console.Line("Generating a message to " + recipient);
  LogLine(kMarkMessage, "Generating a message to " + recipient);

  base_ = std::make_unique<MsgBase>();
  base_->SetDefaultZone(header.from.zone);
  base_->SetPath(context.settings.dynamic_path);
  if (base_->OpenArea() != 0) {
    // With base_ empty again, AddLine does nothing and Finish returns kDynamicBaseError.
    base_.reset();
    const std::string& dir = context.settings.dynamic_path;
    return FailGenerated(failure, dir, DirectoryProblem(dir, platform::kDosCannotMake));
  }
  base_->SetAreaKind(kAreaNetmail);
  base_->CreateMessage();
  base_->SetFrom("Korvane");
  base_->SetTo(gateway ? header.reply_to_name : to_name);
  base_->SetOrig(header.from);
  base_->SetDest(gateway ? header.reply_to_addr : header.to);
  base_->SetSubject(header.subject);
  const uint32_t now = NowPacked();
  base_->SetDate(DosDateText(now));
  base_->SetTime(DosTimeText(now));
  base_->SetIgnoredFlag(true);
  base_->SetKillSent(true);
  base_->SetLocal(true);
  base_->SetIsReceipt(header.receipt);

  if (header.flags.bits != 0) {
    // The literal is split because a hex escape takes in all hex digits that follow: "\x01FLAGS"
    // would read the F as part of the escape. MSGID and REPLY below begin with letters that are no
    // hex digits.
    std::string line =
        "\x01"
        "FLAGS";
    for (int k = 0; k < 26; ++k) {
      if (header.flags.Has(static_cast<FlagsToken>(k))) {
        // The table holds three characters per token without separators, so token 2 starts at
        // offset 6.
        line += " " + std::string(kFlagsTokenTable + 3 * k, 3);
      }
    }
    base_->WriteKludge(line);
  }
  // A reference into the run's state: the increment after use lasts beyond this message and gives
  // the next one a different MSGID.
  uint32_t& serial = *context.run.msgid_serial;
  base_->WriteKludge("\x01MSGID: " + FormatAddress(header.from) + " " + HexLong(serial));
  ++serial;
  if (!header.msg_id_text.empty()) base_->WriteKludge("\x01REPLY: " + header.msg_id_text);
  if (gateway) {
    // The "TO:" line must come before the greeting, as the first line of the body.
    AddLine("TO: " + reply_addr);
    AddLine("");
  }
  AddLine(gateway ? "Hi!" : "Hi " + FirstWord(to_name) + "!");
  AddLine("");
  return 0;
}

void GeneratedMessage::AddLine(const std::string& text) {
  if (base_) base_->WriteLine(text);
}

void GeneratedMessage::Quote(const RunContext& context, MessageBase& m, const FidoAddress& o,
                             const FidoAddress& f, const FidoAddress& p, bool full) {
  // The text may have been read before; rewinding makes the quote start at its first line.
  m.RewindText();
  const SummaryLines summary = BuildSummaryLines(context.settings, m, o, f, p);
  for (const std::string& line :
       {std::string(), std::string("Original message:"), std::string(), summary.separator,
        summary.from, summary.to, summary.subject, summary.separator}) {
    AddLine(line);
  }
  // State of the abbreviated quote: show means the next non-empty ordinary line is copied,
  // skip_pending that such a line was just copied and the next ordinary one gives the skip mark.
  // For a kludge, three text lines and a tear line, the result is the kludge, the first text line,
  // one mark and the tear line.
  bool show = true;
  bool skip_pending = false;
  while (!m.EndOfText()) {
    std::string line = m.ReadRawLine(78);
    // An empty read at the end of the text is no line and would add a blank one to the quote.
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
    // Printed once per run of skipped lines, since the flag is cleared right after. A special line
    // directly after the copied one clears it too, so no mark appears where nothing was left out.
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

uint16_t GeneratedMessage::Finish(const RunContext& context, GeneratedFailure* failure) {
  // Reached without an open base, after a failed Begin or a second Finish; *failure is left as it
  // was.
  if (!base_) return kDynamicBaseError;
  AddLine("");
  AddLine(PadLeft("Sincerely,     ", ' ', 76));
  AddLine(PadLeft("Korvane.", ' ', 76));
  AddLine("--- Korvane/DOS 0.46/beta");
  uint16_t rc = base_->SaveMessage();
  if (rc == 0) rc = base_->CloseArea();
  if (rc != 0) {
    // Codes of the base's own (1001, 1002) stand for a file not made.
    const std::string& dir = context.settings.dynamic_path;
    // Codes below 500 are reported as they are. For others the base is asked for the failed code,
    // and if that is 0 the state of the directory decides, with kDosCannotMake as the last resort.
    const uint16_t code = rc < 500 ? rc : base_->FailedCode();
    FailGenerated(failure, dir, code != 0 ? code : DirectoryProblem(dir, platform::kDosCannotMake));
  }
  // Released on success and failure alike, so lines added later are dropped.
  base_.reset();
  return rc == 0 ? 0 : kDynamicBaseError;
}

uint16_t WriteLoopBounce(const RunContext& context, const AnsweredMessage& m,
                         const FidoAddress& from, GeneratedFailure* failure) {
  GeneratedMessage message;
  if (message.Begin(context, AnswerTo(m, from, "LOOP DETECTED"), failure) != 0) {
    return kDynamicBaseError;
  }
  message.AddLine("Loop detected while intelligent loop checking of your message to " +
                  FormatAddress(m.final_destination) + ". Message was bounced.");
  message.Quote(context, *m.message, m.originator, m.final_destination, m.packet_destination, true);
  return message.Finish(context, failure);
}

uint16_t WriteUndeliverableBounce(const RunContext& context, const AnsweredMessage& m,
                                  const FidoAddress& from, const std::string& reason,
                                  const std::string& role, GeneratedFailure* failure) {
  const std::string h = FormatAddress(m.header_destination);
  GeneratedMessage message;
  if (message.Begin(context, AnswerTo(m, from, "Message to " + reason + " system, " + h),
                    failure) != 0) {
    return kDynamicBaseError;
  }
  // This reason has its own sentence and uses neither role nor the nodelists. Of the rest, "DOWN"
  // is worded "marked Down" and any other reason "not listed".
  if (reason == "INCORRECT") {
    message.AddLine("The destination address of your message, " + h + ", is incorrect.");
  } else {
    const std::vector<std::string>& names = NodelistNames();
    message.AddLine("The " + role + " of your message, " + h + ", is " +
                    (reason == "DOWN" ? "marked Down" : "not listed") + " in my nodelist" +
                    (names.size() > 1 ? "s" : "") + ":");
    message.AddLine("");
    // With no nodelist names the loop adds nothing, leaving two blank lines in a row before the
    // closing sentence.
    for (const std::string& name : names) message.AddLine(" * " + name);
  }
  message.AddLine("");
  message.AddLine("Message was bounced.");
  message.Quote(context, *m.message, m.originator, m.final_destination, m.packet_destination, true);
  return message.Finish(context, failure);
}

uint16_t WriteAuditReceipt(const RunContext& context, const AnsweredMessage& m,
                           const FidoAddress& from, const FidoAddress& route,
                           GeneratedFailure* failure) {
  GeneratedHeader header = AnswerTo(m, from, "Audit request receipt");
  // Set before Begin, which passes it to the base while writing the header.
  header.receipt = true;
  GeneratedMessage message;
  if (message.Begin(context, header, failure) != 0) return kDynamicBaseError;
  message.AddLine(
      "Your message was successfully packed via " +
      (SameAddress(route, SendNulTarget) ? std::string("\\dev\\nul") : FormatAddress(route)) + ".");
  // Unlike the bounces, which quote in full, a receipt follows the setting.
  message.Quote(context, *m.message, m.originator, m.final_destination, m.packet_destination,
                context.settings.arq_full_quoting);
  return message.Finish(context, failure);
}

std::string LoopNote() {
  return "Loop detected while intelligent loop checking of this message. Message was sent "
         "directly.";
}

std::string OriginatorNote(const FidoAddress& originator, const std::string& reason) {
  // A point is described through its bossnode, but the address is printed with the point:
  // 2:5030/7.1 gives "The bossnode of the originator, 2:5030/7.1".
  return std::string("The ") + (originator.point != 0 ? "bossnode of the " : "") + "originator, " +
         FormatAddress(originator) + ", is *" + reason + "*. Please *DON'T* reply to this message!";
}

}  // namespace kv
