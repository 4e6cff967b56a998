// Forwarding of routing's node lookups to the nodelist index.
#include "router/routing/node_lookup.h"

namespace kv {
namespace {

NodeLookupFn lookup = nullptr;

}  // namespace

NodeRecord LookUpNode(const FidoAddress& a) { return lookup != nullptr ? lookup(a) : FindNode(a); }

void SetNodeLookup(NodeLookupFn fn) { lookup = fn; }

}  // namespace kv
