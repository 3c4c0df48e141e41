#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"

namespace velmora {

// The bucket of a property value in a property index. Values that query
// equality (=, IN) can match share a bucket: booleans, texts, integers, and
// floats within the equality tolerance of an integer (filed under that
// integer). Integers beyond 2 to the power 53, other floats and values of
// other kinds have no bucket: an index cannot answer a lookup of them.
struct IndexKey {
  enum class Kind : uint8_t { Bool = 0, Number, Text };
  Kind kind = Kind::Number;
  int64_t number = 0;
  std::string text;

  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

struct IndexKeyHash {
  size_t operator()(const IndexKey& key) const noexcept;
};

std::optional<IndexKey> index_key(const Value& value);

// One property index: the nodes carrying `label` filed by their value of
// `key`, as of the latest commit that changed it (`changed`). Not locked: the
// store guards it.
class PropertyIndex {
 public:
  PropertyIndex(std::string label, std::string key, LabelId label_id, PropertyKeyId key_id, bool unique)
      : label_(std::move(label)), key_(std::move(key)), label_id_(label_id), key_id_(key_id), unique_(unique) {}

  const std::string& label() const { return label_; }
  const std::string& key() const { return key_; }
  LabelId label_id() const { return label_id_; }
  PropertyKeyId key_id() const { return key_id_; }
  bool unique() const { return unique_; }
  EpochId changed() const { return changed_; }
  void set_changed(EpochId epoch) { changed_ = epoch; }

  // Files the node under `value`, or takes it out when `value` is null (it
  // lacks the label or the key, or is gone). True when the entry changed.
  bool set(uint64_t node, const Value* value);
  // The nodes filed under `key`.
  std::span<const uint64_t> holders(const IndexKey& key) const;
  size_t size() const { return entries_.size(); }

 private:
  std::string label_;
  std::string key_;
  LabelId label_id_;
  PropertyKeyId key_id_;
  bool unique_;
  EpochId changed_{0};
  std::unordered_map<IndexKey, std::vector<uint64_t>, IndexKeyHash> buckets_;
  // Every filed node with its bucket; nothing for a value without one.
  std::unordered_map<uint64_t, std::optional<IndexKey>> entries_;
};

}  // namespace velmora
