// Message facts. A *.MSG message with both Crash and Hold set asks to be
// sent directly: then neither attribute counts for itself, and crash and
// hold come from the FLAGS tokens alone.
#include "router/routing/message_facts.h"

#include "common/text.h"
#include "router/msgbase/jam_base.h"
#include "router/msgbase/msg_base.h"
#include "router/msgbase/msg_format.h"
#include "router/routing/address_tests.h"

namespace kv {
namespace {

// Most facts are true when either the header bit or the matching FLAGS token says so. In transit,
// orphan and the update and audit requests come from the bit alone; locked, immediate, kill_file,
// truncate_file, zon_flag and hub_flag from the token alone.
void ReadMsgAttributes(const Settings& settings, MsgBase& m, bool dynamic, ScanFacts& s) {
  const FlagsTokens& t = m.Tokens();
  const uint16_t attr = m.ReadHeaderWord(msg_format::kAttributeOffset);
  const bool crash_attr = (attr & msg_attr::kCrash) != 0;
  const bool hold_attr = (attr & msg_attr::kHold) != 0;
  const bool crash_and_hold = crash_attr && hold_attr;
  // In the dynamic base neither the Sent bit nor the SNT token counts, so such a message stays
  // eligible for another scan.
  s.sent = !dynamic && ((attr & msg_attr::kSent) != 0 || t.Has(kTokenSnt));
  s.in_transit = (attr & msg_attr::kInTransit) != 0;
  s.locked = t.Has(kTokenLok);
  // With both bits set and FLAGS HLD, crash is false, hold is true through the token, and direct
  // is true.
  s.crash = (crash_attr && !crash_and_hold) || t.Has(kTokenCra);
  s.hold = (hold_attr && !crash_and_hold) || t.Has(kTokenHld);
  s.direct = t.Has(kTokenDir) || crash_and_hold;
  s.immediate = t.Has(kTokenImm);
  s.attach = (attr & msg_attr::kFileAttach) != 0 || t.Has(kTokenFil);
  s.request = (attr & msg_attr::kFileRequest) != 0 || t.Has(kTokenFrq);
  s.update_request = (attr & msg_attr::kUpdateRequest) != 0;
  s.audit_request = (attr & msg_attr::kAuditRequest) != 0;
  s.kill_file = t.Has(kTokenKfs);
  s.truncate_file = t.Has(kTokenTfs);
  s.kill_sent = (attr & msg_attr::kKillSent) != 0 || t.Has(kTokenKs);
  s.netmail = true;
  s.zon_flag = t.Has(kTokenZon);
  s.hub_flag = t.Has(kTokenHub);
  s.orphan = (attr & msg_attr::kOrphan) != 0;
  s.echomail = settings.check_squish_echomail && !dynamic && m.IsEchomail();
}

// The Crash and Hold rule of *.MSG does not apply here: both bits set leave crash and hold both
// true and do not imply direct.
void ReadJamAttributes(JamBase& m, ScanFacts& s) {
  const FlagsTokens& t = m.Tokens();
  const uint32_t attr = m.Attributes();
  auto has = [attr](uint32_t bit) { return (attr & bit) != 0; };
  s.sent = has(jam_attr::kSent) || t.Has(kTokenSnt);
  s.in_transit = has(jam_attr::kInTransit);
  s.locked = has(jam_attr::kLocked) || t.Has(kTokenLok);
  s.crash = has(jam_attr::kCrash) || t.Has(kTokenCra);
  s.hold = has(jam_attr::kHold) || t.Has(kTokenHld);
  s.direct = has(jam_attr::kDirect) || t.Has(kTokenDir);
  s.immediate = has(jam_attr::kImmediate) || t.Has(kTokenImm);
  s.attach = has(jam_attr::kFileAttach) || t.Has(kTokenFil);
  s.request = has(jam_attr::kFileRequest) || t.Has(kTokenFrq);
  s.update_request = t.Has(kTokenUrq);
  // ConfirmReq is the JAM audit request, answered as a *.MSG ARQ is.
  s.audit_request = has(jam_attr::kAuditRequest) || t.Has(kTokenArq);
  s.kill_file = has(jam_attr::kKillFile) || t.Has(kTokenKfs);
  s.truncate_file = has(jam_attr::kTruncFile) || t.Has(kTokenTfs);
  s.kill_sent = has(jam_attr::kKillSent) || t.Has(kTokenKs);
  // A *.MSG message is always netmail; here the type bit decides.
  s.netmail = has(jam_attr::kTypeNetmail);
  s.zon_flag = has(jam_attr::kGate) || t.Has(kTokenZon);
  s.hub_flag = t.Has(kTokenHub);
  s.orphan = has(jam_attr::kOrphan);
  s.echomail = false;
}

// The addresses, with the zones that MSGID and DOMAIN kludges give.
void ReadAddresses(const Settings& settings, MessageBase& m, const KludgeInfo& info, ScanFacts& s) {
  s.h = m.GetDest();
  s.o = m.GetOrig();
  // MSGID is the weakest source of a zone, used only when neither INTL nor DOMAIN was found.
  if (settings.use_msgid_address && !info.intl_found && !info.domain_found) {
    // Cuts the text at the first blank, tab or semicolon, so "6:5020/1 12345678" leaves
    // "6:5020/1"; without any of these the whole text is tried.
    std::string word = info.msg_id_text.substr(0, info.msg_id_text.find_first_of(" \t;"));
    FidoAddress a;
    // Net, node and point must all match the originator before the zone is believed. It then goes
    // to the destination too, which is not compared: from 5020/1 to 5030/7, a MSGID of 6:5020/1
    // puts both in zone 6, while 6:5020/9 changes neither.
    if (ParseEmbeddedAddress(word, &a) && a.net == s.o.net && a.node == s.o.node &&
        a.point == s.o.point) {
      s.o.zone = a.zone;
      s.h.zone = a.zone;
    }
  }
  if (!info.intl_found && info.domain_found) {
    const FidoAddress& dd = info.domain_dest;
    const FidoAddress& dor = info.domain_orig;
    // Each side is matched on its own, so one zone can change while the other stays as it was.
    if (dd.net == s.h.net && dd.node == s.h.node && dd.point == s.h.point) s.h.zone = dd.zone;
    if (dor.net == s.o.net && dor.node == s.o.node && dor.point == s.o.point) s.o.zone = dor.zone;
  }
  // Copied only after the zones above are settled, so that F carries the corrected zone.
  s.f = s.h;
  if (info.intl_found) {
    s.f = info.intl_dest;
    // F takes its point from the header destination: INTL 3:100/1 with point 4 there gives
    // 3:100/1.4. The point therefore cannot make F differ from h in the zonegate test below.
    s.f.point = s.h.point;
  }
  s.zonegate = info.intl_found && !SameAddress(s.f, s.h);
  s.p = s.h;
  if (s.zonegate) {
    // The packet goes to the gate within the originator's zone, and to the node itself: h
    // 3:5030/7.4 with o in zone 2 gives 2:5030/7.
    s.p.zone = s.o.zone;
    s.p.point = 0;
  }
}

// Read before TRANSITWITHOUTFLAG widens in_transit: only the bit itself
// says another system handed the message on.
std::string FromElsewhere(const Settings& settings, bool in_transit_bit, const KludgeInfo& info) {
  // The first evidence found is the one reported; a message unpacked from one of our own addresses
  // is no evidence.
  if (!info.foreign_trace.empty()) return info.foreign_trace;
  if (in_transit_bit) return "in transit";
  if (info.unpacked && !IsOwnAddress(settings, info.unpacked_from)) {
    return "unpacked from " + FormatAddress(info.unpacked_from);
  }
  return std::string();
}

}  // namespace

ScanFacts ReadScanFacts(const Settings& settings, MessageBase& m, AreaKind kind, bool dynamic,
                        const KludgeInfo& info) {
  ScanFacts s;
  if (auto* msg = dynamic_cast<MsgBase*>(&m)) {
    ReadMsgAttributes(settings, *msg, dynamic, s);
  } else if (auto* jam = dynamic_cast<JamBase*>(&m)) {
    ReadJamAttributes(*jam, s);
  }
  ReadAddresses(settings, m, info, s);
  // Needs s.o with its final zone, so the addresses must be read first.
  s.local = settings.use_local_flag && !dynamic ? m.IsLocal() : IsOwnAddress(settings, s.o);
  s.from_elsewhere = FromElsewhere(settings, s.in_transit, info);
  // Mail neither to nor from one of our addresses counts as transit even without the bit. If
  // 2:5020/2 is our only address, a message from 2:5020/1 to 2:5030/7 qualifies.
  if (settings.transit_without_flag && !s.in_transit && !IsOwnAddress(settings, s.h) &&
      !IsOwnAddress(settings, s.o)) {
    s.in_transit = true;
  }
  return s;
}

}  // namespace kv
