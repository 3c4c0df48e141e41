/*
 * Turns a writer's private change list into a WriteSet and answers, for one entity at a time,
 * whether two sets conflict. of() walks the changes in order: a created node is remembered so that
 * later edges to it leave no mark, an edge to an existing node marks it as referenced, and
 * deletions and key changes are marked on the entity they touch. Marks are kept in a map, plus a
 * list holding the order in which entities were first touched.
 */
#include "core/graph/tx/write_set.h"

#include <algorithm>
#include <unordered_set>

namespace velmora {

// Adds the entity to order_ only the first time it is touched, so entities() keeps first-touch
// order, and later calls return the same Marks.
WriteSet::Marks& WriteSet::marks(const EntityId& entity) {
  auto [position, inserted] = entities_.try_emplace(entity);
  if (inserted) order_.push_back(entity);
  return position->second;
}

WriteSet WriteSet::of(const PrivateWrites& writes) {
  WriteSet set;
  std::unordered_set<uint64_t> created_nodes;
  // Walks edge_endpoints in step with the CreateEdge changes, two entries per created edge. The
  // bound check stops the walk if the list runs short.
  size_t endpoint = 0;
  const std::vector<NodeId>& endpoints = writes.edge_endpoints();
  auto add_key = [&](const EntityId& entity, uint32_t key) {
    std::vector<uint32_t>& keys = set.marks(entity).keys;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  for (const Change& change : writes.changes().changes()) {
    const bool of_edge = change.kind == ChangeKind::DeleteEdge || change.kind == ChangeKind::SetEdgeProperty ||
                         change.kind == ChangeKind::RemoveEdgeProperty;
    const EntityId entity = of_edge ? EntityId::edge(EdgeId(change.id)) : EntityId::node(NodeId(change.id));
    switch (change.kind) {
      case ChangeKind::CreateNode:
        created_nodes.insert(change.id);
        break;
      case ChangeKind::CreateEdge:
        for (size_t end = 0; end < 2 && endpoint < endpoints.size(); ++end, ++endpoint) {
          // created_nodes holds only nodes created earlier in this writer's list, so an edge to
          // such a node marks nothing.
          if (!created_nodes.contains(endpoints[endpoint].value)) {
            set.marks(EntityId::node(endpoints[endpoint])).referenced = true;
          }
        }
        break;
      case ChangeKind::DeleteNode:
      case ChangeKind::DeleteEdge:
        // Changes flagged in_place leave no mark here, and the same holds for the cases below.
        if (!change.in_place) set.marks(entity).deleted = true;
        break;
      case ChangeKind::SetNodeProperty:
      case ChangeKind::SetEdgeProperty:
      case ChangeKind::RemoveNodeProperty:
      case ChangeKind::RemoveEdgeProperty:
        if (!change.in_place) add_key(entity, change.key);
        break;
      case ChangeKind::AddLabel:
      case ChangeKind::RemoveLabel:
        // The tag keeps label id 5 distinct from property key 5: the stored keys become 5 | 2^31
        // and 5.
        if (!change.in_place) add_key(entity, change.key | kLabelMark);
        break;
    }
  }
  return set;
}

bool WriteSet::conflicts(const EntityId& entity, const WriteSet& other) const {
  auto mine = entities_.find(entity);
  auto theirs = other.entities_.find(entity);
  // A referenced-only entry has no keys, so it conflicts only when the other side deleted the
  // entity.
  if (mine == entities_.end() || theirs == other.entities_.end()) return false;
  const Marks& a = mine->second;
  const Marks& b = theirs->second;
  if (a.deleted || b.deleted) return true;
  return std::any_of(a.keys.begin(), a.keys.end(),
                     [&](uint32_t key) { return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end(); });
}

}  // namespace velmora
