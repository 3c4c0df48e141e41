#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/common/ids.h"
#include "core/graph/lpg/private_writes.h"

namespace velmora {

// What a writer did to entities that others could see, as first-committer-
// wins compares it. Two writers conflict on an entity when
// - one deleted it and the other touched it in any way,
// - both wrote the same property of it, or both added or removed the same
//   label of it.
// Creating an edge touches its endpoints lightly: it conflicts with their
// deletion only, so concurrent edges to one node never conflict with each
// other, and no committed edge ends at a deleted node. Entities a writer
// created itself leave no mark: nobody else could touch them.
class WriteSet {
 public:
  static WriteSet of(const PrivateWrites& writes);

  bool empty() const { return entities_.empty(); }
  size_t size() const { return entities_.size(); }
  // The entities in the order the writer first touched them.
  const std::vector<EntityId>& entities() const { return order_; }
  // Whether what this set did to `entity` conflicts with what `other` did.
  bool conflicts(const EntityId& entity, const WriteSet& other) const;

 private:
  static constexpr uint32_t kLabelMark = 1u << 31;

  struct Marks {
    bool deleted = false;
    bool referenced = false;
    // Property key ids, and label ids with kLabelMark set.
    std::vector<uint32_t> keys;
  };

  Marks& marks(const EntityId& entity);

  std::unordered_map<EntityId, Marks> entities_;
  std::vector<EntityId> order_;
};

}  // namespace velmora
