#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/property_index.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// The nodes a writer's own work created or changed, filed by the bucket of
// their value of one property key as the writer now sees them. A lookup
// through a property index sees the committed state; these are the
// candidates the writer's own work adds to it (the caller tests every
// candidate). Each follow() reads only the changes made since the last one,
// so a statement that looks up once per row and writes once per row stays
// linear.
class OwnNodesByValue {
 public:
  explicit OwnNodesByValue(std::string key) : key_(std::move(key)) {}

  // Files the nodes the changes since the last call touched.
  void follow(const LpgStore& store, const ReadView& view);
  // Starts following from the end of the writer's change log as it is now
  // (the caller has taken the state so far from elsewhere).
  void skip_to_end(const ReadView& view);
  // Appends the filed nodes whose value falls in `bucket`, or, without one,
  // those whose value has no bucket.
  void append_candidates(const std::optional<IndexKey>& bucket, std::vector<NodeId>& out) const;
  bool empty() const { return bucket_of_.empty(); }
  void reset();

 private:
  std::string key_;
  size_t position_ = 0;
  std::unordered_map<uint64_t, std::optional<IndexKey>> bucket_of_;
  std::unordered_map<IndexKey, std::vector<NodeId>, IndexKeyHash> filed_;
  std::vector<NodeId> unfiled_;
};

}  // namespace velmora
