// The one door through which routing asks the nodelist about a node. It
// forwards to FindNode of the index; tests put a small table behind it so
// that route selection can be checked without compiling a nodelist.
#ifndef KV_ROUTER_ROUTING_NODE_LOOKUP_H_
#define KV_ROUTER_ROUTING_NODE_LOOKUP_H_

#include "common/address.h"
#include "router/nodeidx/node_index.h"

namespace kv {

using NodeLookupFn = NodeRecord (*)(const FidoAddress&);

// FindNode (a), or the replacement installed by a test.
NodeRecord LookUpNode(const FidoAddress& a);

// Installs fn in place of FindNode; nullptr restores FindNode.
void SetNodeLookup(NodeLookupFn fn);

}  // namespace kv

#endif  // KV_ROUTER_ROUTING_NODE_LOOKUP_H_
