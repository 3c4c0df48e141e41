/*
 * Rebuilds a store from logged changes by turning each CommittedChange into the matching LpgStore
 * call, using the id the change names. The span overload applies one writer's changes in order and
 * returns the first failure, so later changes are not applied. Creations and ImportKeys return
 * success without any check. Deletions and property sets report a missing entity from the store's
 * own result. Property removals and label changes first check that the entity is visible in the
 * current view, so a missing one fails before the store is touched.
 */
#include "core/graph/tx/replay.h"

namespace velmora {

Status replay(LpgStore& store, const CommittedChange& change) {
  // Both typed ids wrap the same raw id; only the one that fits the change's kind is used.
  const NodeId node(change.id);
  const EdgeId edge(change.id);
  switch (change.kind) {
    case CommittedChange::Kind::CreateNode:
      store.create_node_with_id(node, change.labels);
      return {};
    case CommittedChange::Kind::CreateEdge:
      store.create_edge_with_id(edge, change.source, change.target, change.text);
      return {};
    case CommittedChange::Kind::DeleteNode:
      if (!store.delete_node(node, ImmediateWrite{})) return failure(Error::node_not_found(node));
      return {};
    case CommittedChange::Kind::DeleteEdge:
      if (!store.delete_edge(edge, ImmediateWrite{})) return failure(Error::edge_not_found(edge));
      return {};
    case CommittedChange::Kind::SetNodeProperty:
      return store.set_node_property(node, change.text, change.value);
    case CommittedChange::Kind::SetEdgeProperty:
      return store.set_edge_property(edge, change.text, change.value);
    case CommittedChange::Kind::RemoveNodeProperty:
      if (!store.node_visible(node, store.current_view())) return failure(Error::node_not_found(node));
      store.remove_node_property(node, change.text);
      return {};
    case CommittedChange::Kind::RemoveEdgeProperty:
      if (!store.edge_visible(edge, store.current_view())) return failure(Error::edge_not_found(edge));
      store.remove_edge_property(edge, change.text);
      return {};
    case CommittedChange::Kind::AddLabel:
      if (!store.node_visible(node, store.current_view())) return failure(Error::node_not_found(node));
      store.add_label(node, change.text);
      return {};
    case CommittedChange::Kind::RemoveLabel:
      if (!store.node_visible(node, store.current_view())) return failure(Error::node_not_found(node));
      store.remove_label(node, change.text);
      return {};
    case CommittedChange::Kind::ImportKeys:
      // Import keys are not part of the graph: whoever keeps them replays them.
      return {};
  }
  // Reached only if the kind holds a value outside the enum; it is treated as success.
  return {};
}

Status replay(LpgStore& store, std::span<const CommittedChange> changes) {
  for (const CommittedChange& change : changes) {
    // Changes applied before a failing one stay applied; nothing here undoes them.
    if (auto applied = replay(store, change); !applied) return applied;
  }
  return {};
}

}  // namespace velmora
