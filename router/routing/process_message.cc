// Processing of one message of an area scan, from reading it to marking it
// sent: selection, requested flavour, files, route, loop and listing
// checks, packing, audit receipt, summary and marking. Only the opened
// message's header and kludge facts are held; its text is streamed by the
// packet writer and the bounce writer.
#include <string>

#include "common/log.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "common/timezone.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_format.h"
#include "router/outbound/busy_report.h"
#include "router/outbound/commit_batch.h"
#include "router/outbound/outbound_names.h"
#include "router/outbound/run_journal.h"
#include "router/routing/address_tests.h"
#include "router/routing/count_statistics.h"
#include "router/routing/generated_message.h"
#include "router/routing/pack_message.h"
#include "router/routing/route_rules.h"
#include "router/routing/scan_state.h"
#include "router/routing/traffic_log.h"
#include "router/runtime/run_state.h"
#include "router/runtime/write_failure.h"

namespace kv {
namespace {

constexpr uint16_t kPackFailed = 381;

// "Msg " o arrow F and the rest, on the console and in the log with "!".
void ReportMsg(const ScanState& scan, const MessageWork& work, const std::string& rest) {
  const std::string o = "Msg " + FormatAddress(work.facts.o);
  const std::string f = FormatAddress(work.facts.f) + rest;
  scan.context.console.Line(o + scan.context.settings.address_arrow + f);
  LogLine(kMarkError, o + kLogArrow + f);
}

void ReportLine(const ScanState& scan, const std::string& text) {
  scan.context.console.Line(text);
  LogLine(kMarkError, text);
}

AnsweredMessage Answered(ScanState& scan, const MessageWork& work) {
  AnsweredMessage m;
  m.message = scan.base.get();
  m.originator = work.facts.o;
  m.final_destination = work.facts.f;
  m.header_destination = work.facts.h;
  m.packet_destination = work.facts.p;
  m.kludges = scan.info;
  return m;
}

void GiveUp(MessageWork& work) {
  work.handled = true;
  work.route.flavour = Flavour::kHold;
  work.requested = Flavour::kNormal;
  work.route.address = NoSendTarget;
}

bool Selected(ScanState& scan, const ScanFacts& f) {
  if (f.locked || scan.base->IsDeleted() || f.sent || f.echomail) return false;
  if (!scan.context.settings.export_local && IsOwnAddress(scan.context.settings, f.h)) return false;
  return (f.in_transit || f.local) && f.netmail;
}

// Requested flavour of a local message, and the FLAGS tokens that keep it.
void RequestedFlavour(const Settings& settings, MessageWork& work) {
  ScanFacts& f = work.facts;
  if (!f.local) return;
  auto raise = [&work](bool on, Flavour flavour, FlagsToken token) {
    if (!on) return;
    if (static_cast<int>(flavour) > static_cast<int>(work.requested)) work.requested = flavour;
    work.extra_flags.Add(token);
  };
  raise(f.direct, Flavour::kDirect, kTokenDir);
  raise(f.crash, Flavour::kCrash, kTokenCra);
  raise(f.hold, Flavour::kHold, kTokenHld);
  raise(f.immediate, Flavour::kImmediate, kTokenImm);
  if (settings.flavors_assume_direct && (f.crash || f.hold || f.immediate)) f.direct = true;
}

// File messages this scan does not touch. Mail from another system that
// reads as local (a tosser left its Local bit, or it forges our address)
// would attach, and with KFS have the mailer delete, any file here: it is
// refused, and said so.
bool LeftByFileGate(const ScanState& scan, const MessageWork& work) {
  const Settings& s = scan.context.settings;
  const ScanFacts& f = work.facts;
  const bool file = f.attach || f.request || f.update_request;
  if (file && !f.local && !scan.dynamic) return true;
  if (f.attach && !s.process_attaches && !scan.dynamic) return true;
  if ((f.request || f.update_request) && !s.process_freqs && !scan.dynamic) return true;
  if (file && !scan.dynamic && !f.from_elsewhere.empty()) {
    std::string kinds = f.attach ? "file attach" : "";
    if (f.request) kinds += (kinds.empty() ? "" : ", ") + std::string("file request");
    if (f.update_request) kinds += (kinds.empty() ? "" : ", ") + std::string("update request");
    scan.context.Gap();
    ReportMsg(scan, work,
              " : " + kinds + " from another system refused (" + f.from_elsewhere + ")");
    return true;
  }
  return false;
}

void ComputeNextHop(ScanState& scan, MessageWork& work) {
  ScanFacts& f = work.facts;
  MessageFacts mf;
  mf.originator = f.o;
  mf.header_destination = f.h;
  mf.final_destination = f.f;
  mf.zonegate = f.zonegate;
  mf.local = f.local;
  mf.direct = f.direct;
  mf.requested = work.requested;
  mf.attach = f.attach;
  mf.request = f.request;
  mf.update_request = f.update_request;
  mf.files_handled = (f.attach || f.request || f.update_request) && !scan.dynamic;
  mf.zon_flag = f.zon_flag;
  mf.hub_flag = f.hub_flag;
  mf.dynamic = scan.dynamic;
  mf.unpacked_from = scan.info->unpacked_from;
  mf.base_kind = scan.area->kind;
  const Flavour file_flavour = work.route.flavour;
  work.route = ComputeRoute(scan.context, mf, scan.base.get(), *scan.info, scan.hop);
  f.h = mf.header_destination;
  f.zonegate = mf.zonegate;
  if (!work.to_pack) {
    work.route.address = f.h;
    work.route.flavour = file_flavour;
  }
}

void HandleLoop(ScanState& scan, MessageWork& work) {
  scan.context.Gap();
  ReportMsg(scan, work, " : LOOP DETECTED");
  FidoAddress boss = work.facts.h;
  boss.point = 0;
  if (MatchesBounceLoopsDirect(scan.context.settings, boss) &&
      CheckListed(scan.context.settings, boss).ok && !IsUnreachable(scan.context.settings, boss) &&
      !IsLoop(scan.context.settings, scan.info->via_list, boss)) {
    work.loop_note = LoopNote();
    work.route.boss_routed = false;
    work.route.address = boss;
    work.route.flavour = Flavour::kDirect;
    work.requested = Flavour::kNormal;
    MarkProcessed(scan, work, false);
    return;
  }
  ReportLine(scan, "... but the message can't be sent directly");
  const ListingCheck origin = CheckListed(scan.context.settings, work.facts.o);
  if (!origin.ok) {
    ReportLine(scan, "... but the originator is " + origin.reason);
  } else if (!IsOwnAddress(scan.context.settings, work.facts.o)) {
    scan.code =
        WriteLoopBounce(scan.context, Answered(scan, work),
                        AkaForZone(scan.context.settings, work.facts.o), &scan.generated_failure);
    if (scan.code == 0) {
      scan.context.run.dynamic_rescan = true;
      ++scan.context.run.totals.bounced;
    }
  }
  // Without its bounce the message stays as it is, for a later run.
  if (scan.code == 0) MarkProcessed(scan, work, true);
  GiveUp(work);
}

void HandleUndeliverable(ScanState& scan, MessageWork& work, const std::string& reason) {
  scan.context.Gap();
  const std::string role_word = work.facts.zonegate ? "zonegate" : "destinator";
  const std::string role = work.facts.h.point != 0 ? "bossnode of the destinator" : role_word;
  ReportMsg(scan, work, " : the " + role_word + " is " + reason);
  const ListingCheck origin = CheckListed(scan.context.settings, work.facts.o);
  if (origin.ok) {
    if (!IsOwnAddress(scan.context.settings, work.facts.o)) {
      scan.code = WriteUndeliverableBounce(scan.context, Answered(scan, work),
                                           AkaForZone(scan.context.settings, work.facts.o), reason,
                                           role, &scan.generated_failure);
      if (scan.code == 0) {
        scan.context.run.dynamic_rescan = true;
        ++scan.context.run.totals.bounced;
      }
      work.delete_after_bounce = scan.code == 0 && scan.context.settings.kill_bounced;
    }
  } else {
    ReportLine(scan, "... but the originator is " + origin.reason + " too");
  }
  // Without its bounce the message stays as it is, for a later run.
  if (!work.delete_after_bounce && scan.code == 0) MarkProcessed(scan, work, true);
  GiveUp(work);
}

// Whether the message is deleted, rather than marked sent, once it is done.
bool DeletedWhenDone(const ScanState& scan, const MessageWork& work) {
  const Settings& s = scan.context.settings;
  const ScanFacts& f = work.facts;
  return work.delete_after_bounce || scan.dynamic ||
         (!work.handled && ((f.in_transit && s.kill_in_transit) || (f.kill_sent && f.local)));
}

// What the batch's journal record says of the message, so that a run cut
// off between the append and the mark finishes the mark instead of packing
// it again; plain mail gets its mark from the batch.
void NameMark(ScanState& scan, MessageWork& work) {
  MessageBase& m = *scan.base;
  PendingMark& mark = work.mark;
  mark.kind = scan.msg != nullptr ? 'F' : 'J';
  mark.area = scan.area->path;
  if (scan.msg != nullptr) {
    mark.position = scan.msg->GetMsgNumber();
  } else if (auto* jam = dynamic_cast<JamBase*>(scan.base.get())) {
    mark.position = jam->Position();
  }
  mark.identity =
      MessageIdentity(m.GetFrom(), m.GetTo(), m.GetSubject(), m.GetDate(), m.GetTime());
  mark.action = DeletedWhenDone(scan, work) ? MarkAction::kDelete
                : work.facts.kill_sent      ? MarkAction::kSentKeep
                                            : MarkAction::kSent;
  const ScanFacts& f = work.facts;
  work.deferred = scan.batch != nullptr && !f.attach && !f.request && !f.update_request &&
                  !f.audit_request && work.loop_note.empty() && !work.handled;
}

void Pack(ScanState& scan, MessageWork& work) {
  if (scan.context.settings.hold_hold && IsDownOrHold(scan.context.settings, work.route.address)) {
    work.route.flavour = Flavour::kHold;
  }
  const LinkChoice link = FindLink(scan.context.settings, work.route.address);
  PackedMessageResult packed;
  NameMark(scan, work);
  scan.code = PackMessage(scan, work, link, &packed);
  if (scan.code != 0) return;
  ++scan.context.run.totals.packed;
  const ScanFacts& f = work.facts;
  const FidoAddress& w = work.route.address;
  if (!scan.area->stat_file.empty()) {
    CountStatistics(scan.context.settings, scan.statistics, StatKind::kMail, f.o, f.h, w,
                    packed.text_bytes);
  }
  // A repacked message is logged only when it leaves for another node than
  // the one it came from.
  if (scan.dynamic && SameAddress(w, scan.info->unpacked_from)) return;
  WriteTrafficRecord(scan.context, *scan.base, scan.area->kind, f.o, f.f, w, f.p,
                     scan.info->reply_addr_text, packed.from_value, packed.to_value,
                     packed.text_bytes);
}

void AnswerAudit(ScanState& scan, MessageWork& work) {
  scan.context.Gap();
  scan.context.console.Line("Audit requested");
  LogLine(kMarkError, "Audit requested");
  const FidoAddress from =
      work.via_known ? work.via : AkaForZone(scan.context.settings, work.facts.o);
  scan.code = WriteAuditReceipt(scan.context, Answered(scan, work), from, work.route.address,
                                &scan.generated_failure);
  if (scan.code == 0) {
    scan.context.run.dynamic_rescan = true;
    ++scan.context.run.totals.receipts;
  }
}

void PrintSummary(const ScanState& scan, const MessageWork& work, bool deleted) {
  const ScanFacts& f = work.facts;
  const FidoAddress& w = work.route.address;
  std::string suffix;
  if (SameAddress(w, SendNulTarget)) {
    suffix = " via NUL";
  } else if (!SameAddress(w, f.f)) {
    suffix = " via " + FormatAddress(w);
  }
  if (f.zonegate) suffix += " via " + std::to_string(f.h.net) + "/" + std::to_string(f.h.node);
  if (work.route.flavour != Flavour::kNormal) suffix += FlavourName(work.route.flavour);
  if (f.attach) {
    if (f.kill_file) {
      suffix += " Kill/File";
    } else if (f.truncate_file) {
      suffix += " Trunc/File";
    }
  }
  if (deleted) suffix += " Kill";
  auto line = [&scan](const std::string& console, const std::string& log) {
    scan.context.console.Line(console);
    LogLine(kMarkMessage, log);
  };
  const std::string to_f = FormatAddress(f.f) + suffix;
  if (f.attach) {
    const std::string& files = work.attached.empty() ? work.subject : work.attached;
    const std::string text = "Attached " + files + " to " + to_f;
    line(text, text);
  }
  if (f.request) {
    const std::string text = "Requested " + work.subject + " from " + to_f;
    line(text, text);
  }
  if (f.update_request) {
    const std::string text = "Requested update " + work.subject + " from " + to_f;
    line(text, text);
  }
  if (work.to_pack) {
    const std::string o = FormatAddress(f.o);
    line("Packed msg " + o + scan.context.settings.address_arrow + to_f,
         "Packed " + o + kLogArrow + to_f);
  }
}

void Finish(ScanState& scan, MessageWork& work) {
  const ScanFacts& f = work.facts;
  const bool deleted = DeletedWhenDone(scan, work);
  if (work.deferred && work.in_batch) {
    if (!work.handled) PrintSummary(scan, work, deleted);
    LogLine(kMarkDebug, "Setting sent flag");
    if (scan.msg != nullptr) {
      scan.batch->DeferMark(*scan.msg);
    } else {
      scan.batch->DeferMark(static_cast<JamBase&>(*scan.base));
    }
    return;
  }
  if (f.kill_sent && !deleted) {
    scan.base->SetKillSent(false);
    if (!scan.base->UpdateHeader()) ReportMarkFailure(scan);
  }
  if (!work.handled) PrintSummary(scan, work, deleted);
  LogLine(kMarkDebug, "Setting sent flag");
  if (deleted) {
    scan.base->DeleteMessage();
    if (!scan.base->IsDeleted() || scan.base->ChangeIncomplete()) ReportMarkFailure(scan);
  } else {
    MarkSent(scan);
  }
}

}  // namespace

void MarkProcessed(ScanState& scan, MessageWork& work, bool sent) {
  if (scan.msg != nullptr) {
    constexpr int32_t kLow = msg_format::kAttributeOffset;
    scan.msg->WriteHeaderByte(kLow, scan.msg->ReadHeaderByte(kLow) | msg_attr::kOrphan);
  } else if (auto* jam = dynamic_cast<JamBase*>(scan.base.get())) {
    jam->ChangeAttributes(jam_attr::kOrphan, true);
  }
  scan.base->SetSent(sent);
  scan.base->SetKillSent(false);
  work.facts.in_transit = false;
  work.facts.kill_sent = false;
  if (!scan.base->UpdateHeader()) ReportMarkFailure(scan);
}

void MarkSent(ScanState& scan) {
  if (auto* jam = dynamic_cast<JamBase*>(scan.base.get())) {
    jam->SetDateProcessed(static_cast<uint32_t>(LocalToSeconds(NowPacked())));
  }
  scan.base->SetSent(true);
  if (!scan.base->UpdateHeader()) ReportMarkFailure(scan);
}

void ReportMarkFailure(ScanState& scan) {
  scan.mark_failed = true;
  scan.context.Gap();
  const uint16_t code = scan.base->FailedCode();
  ReportWriteFailure(scan.context.run, scan.base->FailedFile(),
                     code != 0 ? code : platform::kDosGeneralFailure);
}

namespace {

// Opens the current message; false (reported) when it cannot be read.
bool OpenForProcessing(ScanState& scan) {
  MessageBase& m = *scan.base;
  scan.info->Reset();
  scan.hop.Reset();
  const std::string number = std::to_string(m.GetMsgNumber());
  if (scan.context.settings.debug_print) {
    scan.context.Gap();
    scan.context.console.Line("Reading msg #" + number);
  }
  LogLine(kMarkDebug, "Processing msg #" + number);
  m.OpenMessage();
  if (scan.msg != nullptr && scan.msg->LastMessageError() != 0) {
    scan.context.console.Line("Can't open " + number + ".MSG");
    LogLine(kMarkError, "Can't open " + number + ".MSG");
    return false;
  }
  LogLine(kMarkDebug, "Opened successfully");
  return true;
}

// The next hop, and what loops, unlisted destinations and boss routing
// without a rule make of it.
void SettleRoute(ScanState& scan, MessageWork& work) {
  ComputeNextHop(scan, work);
  if (!scan.dynamic && work.to_pack &&
      IsLoop(scan.context.settings, scan.info->via_list, work.route.address)) {
    HandleLoop(scan, work);
  }
  if (!scan.dynamic && work.to_pack && !work.handled) {
    const ListingCheck destination = CheckListed(scan.context.settings, work.facts.h);
    if (!destination.ok) HandleUndeliverable(scan, work, destination.reason);
  }
  const FidoAddress& w = work.route.address;
  if (work.route.boss_routed && !work.route.from_route_kludge && !SameAddress(w, work.facts.h) &&
      !SameAddress(w, NoSendTarget) && !SameAddress(w, SendNulTarget)) {
    work.route.address = NoSendTarget;
    ReportNoRule(scan.context, work.facts.o, work.facts.f);
  }
  LogLine(kMarkDebug, "Address computing completed");
}

// Packs the message, answers its audit request and marks it.
void Deliver(ScanState& scan, MessageWork& work) {
  if (scan.code != 0 || (!work.handled && SameAddress(work.route.address, NoSendTarget))) return;
  if (work.to_pack && !work.handled && !SameAddress(work.route.address, SendNulTarget)) {
    Pack(scan, work);
  }
  // Repacked mail was answered when it was packed the first time.
  const bool repacked = scan.dynamic && scan.info->unpacked;
  if (work.to_pack && work.facts.audit_request && scan.code == 0 &&
      !IsOwnAddress(scan.context.settings, work.facts.o) &&
      CheckListed(scan.context.settings, work.facts.o).ok &&
      !SameAddress(work.route.address, NoSendTarget) && !repacked) {
    AnswerAudit(scan, work);
  }
  scan.context.Gap();
  if (scan.code == 0) {
    Finish(scan, work);
  } else if (scan.code == kDynamicBaseError && work.to_pack && !work.handled) {
    // Only the receipt failed: the message is in its packet, and left
    // unmarked it would be packed a second time by the next run.
    scan.code = 0;
    Finish(scan, work);
    scan.code = kDynamicBaseError;
  }
}

// After a message that was taken: its mark to the file, the journal, the
// stamp of mail left for later, and the busy report.
void CloseProcessing(ScanState& scan, const MessageWork& work) {
  // The mark of a *.MSG message waits in its file's buffer; it goes to the
  // file before the journal forgets the message. A mark that did not reach
  // the area is left to the next run by the journal.
  if (scan.msg != nullptr && scan.msg->File()->IsOpen() && !scan.msg->File()->Flush()) {
    scan.mark_failed = true;
  }
  if (scan.batch != nullptr) {
    if (scan.mark_failed && work.in_batch && !work.deferred) scan.batch->KeepLastRecords();
    scan.batch->EndMessage();
  }
  scan.mark_failed = false;
  // Mail of the dynamic base that could not be packed again, for whatever
  // reason, is scanned again by the next run.
  if (scan.code != 0 && scan.dynamic) scan.context.run.dynamic_mail_pending = true;
  if (scan.msg != nullptr &&
      (scan.code != 0 || (SameAddress(work.route.address, NoSendTarget) && !work.handled))) {
    platform::SetFileStampByPath(scan.msg->MessageFileName(scan.base->GetMsgNumber()), NowPacked());
  }
  ReportBusy(scan.context.run, &scan.code, scan.busy_node);
  if (scan.code == kPackFailed) scan.code = 0;
}

}  // namespace

void ProcessMessage(ScanState& scan) {
  if (!OpenForProcessing(scan)) return;
  MessageBase& m = *scan.base;
  MessageWork work;
  work.facts = ReadScanFacts(scan.context.settings, m, scan.area->kind, scan.dynamic, *scan.info);
  work.subject = m.GetSubject();
  AdvanceRouteKludge(scan.context.settings, work.facts.o, *scan.info, &scan.hop);
  LogLine(kMarkDebug, "Header parsed");

  if (work.facts.echomail) {
    scan.context.Gap();
    ReportMsg(scan, work, ": Echomail message");
    if (!work.facts.orphan) MarkProcessed(scan, work, true);
    return;
  }
  if (!Selected(scan, work.facts)) return;
  LogLine(kMarkDebug, "Yes, process it now");

  RequestedFlavour(scan.context.settings, work);
  if (LeftByFileGate(scan, work)) return;
  // Flow and request files, and receipts, are written at once, under
  // flags of their own: the batch gives its flags up first.
  const ScanFacts& f = work.facts;
  if (scan.batch != nullptr && (f.attach || f.request || f.update_request || f.audit_request)) {
    scan.batch->Flush();
  }
  NameMark(scan, work);  // the owner of the flow and request lines
  if (!scan.dynamic) {
    if (work.facts.attach) ProcessAttaches(scan, work);
    if (work.facts.update_request) ProcessUpdateRequests(scan, work);
    if (work.facts.request) ProcessFileRequests(scan, work);
  }
  SettleRoute(scan, work);
  Deliver(scan, work);
  CloseProcessing(scan, work);
}

}  // namespace kv
