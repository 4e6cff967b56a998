// The messages the router writes itself: loop and undeliverable bounces
// and audit receipts, always into the dynamic message base, from which the
// rescan at the end of the run packs them like other local mail. Also the
// two note texts the packet writer puts into messages it packs.
#ifndef KV_ROUTER_ROUTING_GENERATED_MESSAGE_H_
#define KV_ROUTER_ROUTING_GENERATED_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/address.h"
#include "router/msgbase/kludge.h"
#include "router/msgbase/message_base.h"
#include "router/msgbase/msg_base.h"
#include "router/outbound/run_context.h"
#include "router/runtime/run_state.h"

namespace kv {

// The dynamic message base could not be opened or the message not stored.
inline constexpr uint16_t kDynamicBaseError = 390;

struct GeneratedHeader {
  FidoAddress from;
  FidoAddress to;
  std::string to_name;
  std::string subject;
  std::string msg_id_text;      // of the message answered; gives the REPLY kludge
  std::string reply_addr_text;  // REPLYADDR and REPLYTO of the message answered:
  FidoAddress reply_to_addr;    //   both present means it came through a gateway
  std::string reply_to_name;
  bool receipt = false;
  FlagsTokens flags;
};

// Sets the run's MSGID serial from the clock; called once at its start.
void InitMessageSerial(RunState& run);

// What a kDynamicBaseError came from: the file or directory and the DOS
// code, for the report.
struct GeneratedFailure {
  std::string file;
  uint16_t code = 0;
};

// One generated message under construction, in a *.MSG base opened on
// DYNAMICPATH from Begin to Finish.
class GeneratedMessage {
 public:
  // Begins the message with its header, kludges and greeting. Returns 0,
  // or kDynamicBaseError when the dynamic base cannot be opened (then
  // nothing more may be written), with *failure saying why.
  uint16_t Begin(const RunContext& context, const GeneratedHeader& header,
                 GeneratedFailure* failure);
  // Appends one text line.
  void AddLine(const std::string& text);
  // Appends the quoted copy of the opened message m (originator o, final
  // destination f, packet destination p); abbreviated unless full.
  void Quote(const RunContext& context, MessageBase& m, const FidoAddress& o, const FidoAddress& f,
             const FidoAddress& p, bool full);
  // Appends the closing and stores the message. Returns 0, or
  // kDynamicBaseError with *failure saying why.
  uint16_t Finish(const RunContext& context, GeneratedFailure* failure);

 private:
  std::unique_ptr<MsgBase> base_;  // open from Begin to Finish
};

// The message a bounce or receipt answers.
struct AnsweredMessage {
  MessageBase* message = nullptr;  // opened
  FidoAddress originator;          // o
  FidoAddress final_destination;   // F
  FidoAddress header_destination;  // h, after routing changed it
  FidoAddress packet_destination;  // P
  const KludgeInfo* kludges = nullptr;
};

// Each writes one message and returns 0, or kDynamicBaseError with
// *failure saying why.
// "LOOP DETECTED" back to the originator, from from.
uint16_t WriteLoopBounce(const RunContext& context, const AnsweredMessage& m,
                         const FidoAddress& from, GeneratedFailure* failure);
// "Message to <reason> system, <h>"; role is "zonegate", "destinator" or
// "bossnode of the destinator".
uint16_t WriteUndeliverableBounce(const RunContext& context, const AnsweredMessage& m,
                                  const FidoAddress& from, const std::string& reason,
                                  const std::string& role, GeneratedFailure* failure);
// "Audit request receipt" naming route (or \dev\nul for SendNulTarget).
uint16_t WriteAuditReceipt(const RunContext& context, const AnsweredMessage& m,
                           const FidoAddress& from, const FidoAddress& route,
                           GeneratedFailure* failure);

// Notes the packet writer inserts into a packed message.
std::string LoopNote();
std::string OriginatorNote(const FidoAddress& originator, const std::string& reason);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_GENERATED_MESSAGE_H_
