// What the area scan reads from one opened message before it decides what
// to do with it: the attribute facts (from the header attributes of the
// base's kind and the FLAGS tokens), and the addresses h, o, F and P after
// the MSGID, DOMAIN and INTL kludges have had their say.
#ifndef KV_ROUTER_ROUTING_MESSAGE_FACTS_H_
#define KV_ROUTER_ROUTING_MESSAGE_FACTS_H_

#include "common/address.h"
#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"

namespace kv {

struct ScanFacts {
  bool sent = false;
  bool in_transit = false;
  bool locked = false;
  bool crash = false;
  bool hold = false;
  bool direct = false;
  bool immediate = false;
  bool attach = false;
  bool request = false;
  bool update_request = false;
  bool audit_request = false;
  bool kill_file = false;
  bool truncate_file = false;
  bool kill_sent = false;
  bool netmail = true;
  bool zon_flag = false;
  bool hub_flag = false;
  bool orphan = false;
  bool echomail = false;
  bool local = false;
  // What shows that the message came from another system (a foreign Via
  // or PATH, the in-transit bit, the unpack marker of another node's
  // packet); empty when nothing does. Such mail never attaches, requests
  // or deletes files here, whatever its Local bit or originator says.
  std::string from_elsewhere;

  FidoAddress h;  // header destination
  FidoAddress o;  // originator
  FidoAddress f;  // final destination
  FidoAddress p;  // packet header destination
  bool zonegate = false;
};

// Reads the facts of the opened message m (of the given kind; dynamic for
// the dynamic message base) with its kludges info.
ScanFacts ReadScanFacts(const Settings& settings, MessageBase& m, AreaKind kind, bool dynamic,
                        const KludgeInfo& info);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_MESSAGE_FACTS_H_
