// The mail run of korvane, from the node query decision to the end: the task
// semaphore, the current event, repacking, polls, the scans of the dynamic
// message base and of every netmail area, the repack flag, the outbound
// cleanup, the event file, and the closing of the nodelist index. Called
// after the configuration has been read; ends the program through
// Terminate.
#ifndef KV_ROUTER_ROUTING_MAIL_RUN_H_
#define KV_ROUTER_ROUTING_MAIL_RUN_H_

namespace kv {

[[noreturn]] void RunMail();

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_MAIL_RUN_H_
