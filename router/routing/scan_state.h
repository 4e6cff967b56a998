// The state the area scan shares with the processing of each message: the
// open base, the scan's result code, and the working state of the message
// being processed (its facts, route, flavours, notes).
#ifndef KV_ROUTER_ROUTING_SCAN_STATE_H_
#define KV_ROUTER_ROUTING_SCAN_STATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "router/config/settings.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/run_context.h"
#include "router/outbound/run_journal.h"
#include "router/routing/compute_route.h"
#include "router/routing/generated_message.h"
#include "router/routing/message_facts.h"
#include "router/routing/route_kludge.h"
#include "router/routing/statistics.h"

namespace kv {

class PendingBatch;

struct ScanState {
  explicit ScanState(const RunContext& run_context) : context(run_context) {}

  const RunContext& context;
  PendingBatch* batch = nullptr;  // commits the packed messages of the scan
  const NetmailArea* area = nullptr;
  bool dynamic = false;
  std::unique_ptr<MessageBase> base;
  MsgBase* msg = nullptr;  // base as a *.MSG base; null for JAM
  uint16_t code = 0;       // ScanCode
  FidoAddress busy_node;   // the node a code of 700 is about
  GeneratedFailure generated_failure;  // what a code of 390 is about
  bool mark_failed = false;  // marking the current message failed
  KludgeInfo* info = nullptr;
  RouteHopState hop;
  StatisticsFile statistics;  // the area's, open while it is scanned
};

// The working state of one message taken for processing.
struct MessageWork {
  ScanFacts facts;
  std::string subject;
  std::string attached;  // the attached files as the flow file names them
  bool to_pack = true;
  bool handled = false;
  bool delete_after_bounce = false;
  Flavour requested = Flavour::kNormal;  // R; Normal: none
  FlagsTokens extra_flags;
  std::string loop_note;
  std::string originator_note;
  ComputedRoute route;  // w, V, #ROUTE, boss routed
  FidoAddress via;      // the Via address the message was packed with
  bool via_known = false;
  PendingMark mark;         // what is done to it once it is in its packet
  bool deferred = false;    // the batch makes the mark (plain *.MSG mail)
  bool in_batch = false;    // it was added to the batch
};

// Processes the current message of the scan (every step from reading it to
// marking it sent), leaving any error in scan.code.
void ProcessMessage(ScanState& scan);

// File attaches, update requests and file requests of a local message.
void ProcessAttaches(ScanState& scan, MessageWork& work);
void ProcessUpdateRequests(ScanState& scan, MessageWork& work);
void ProcessFileRequests(ScanState& scan, MessageWork& work);

// Marks the message processed (orphan bit), sent or not, without Kill/Sent.
void MarkProcessed(ScanState& scan, MessageWork& work, bool sent);
// Marks the message sent.
void MarkSent(ScanState& scan);
// Reports that the mark of the current message did not reach its file.
void ReportMarkFailure(ScanState& scan);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_SCAN_STATE_H_
