#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/id_table.h"
#include "core/graph/lpg/stored_value.h"

namespace velmora {

using PropertyKeyId = uint32_t;

// The properties of one kind of entity (nodes or edges), stored by key: one
// column per property name, each mapping entity ids to values (short texts
// kept in place). Reading one property of one entity is one column lookup. Columns are never removed, even
// when they become empty. Not synchronised: the store locks around it.
class PropertyTable {
 public:
  std::optional<PropertyKeyId> find_key(std::string_view name) const;
  // The key id of `name`, creating its column when the name is new.
  PropertyKeyId intern_key(std::string_view name);
  const PropertyKey& key(PropertyKeyId key) const { return columns_[key]->name; }
  size_t key_count() const { return columns_.size(); }

  // The value of `id` under `key`, or nullptr.
  const StoredValue* get(uint64_t id, PropertyKeyId key) const {
    if (key >= columns_.size()) return nullptr;
    const StoredValue* slot = columns_[key]->values.find(id);
    return slot == nullptr || slot->empty() ? nullptr : slot;
  }
  // Stores `value`; returns the value it replaced (empty when none).
  StoredValue set(uint64_t id, PropertyKeyId key, Value value);
  // Removes the value; returns it (empty when there was none).
  StoredValue remove(uint64_t id, PropertyKeyId key);

  // Starts loading the slots of `id` in every column into the cache.
  void prefetch(uint64_t id) const {
    for (const auto& column : columns_) column->values.prefetch(id);
  }
  // Hands every property of `id` to add(key, stored value), ordered by key,
  // after telling reserve(count) how many there are.
  template <typename Reserve, typename Add>
  void visit(uint64_t id, Reserve&& reserve, Add&& add) const {
    // The counting pass also asks for what a copy of each value will touch
    // beyond its slot, so that those cache misses overlap.
    size_t count = 0;
    for (PropertyKeyId key : keys_in_order_) {
      if (const StoredValue* value = get(id, key)) {
        ++count;
        value->prefetch_payload();
      }
    }
    reserve(count);
    for (PropertyKeyId key : keys_in_order_) {
      if (const StoredValue* value = get(id, key)) add(columns_[key]->name, *value);
    }
  }
  // Every property of `id`, ordered by key.
  std::vector<MapEntry> collect(uint64_t id) const;
  // Removes every property of `id`, handing each removed value to
  // removed(key, stored value).
  template <typename Visitor>
  void remove_all(uint64_t id, Visitor&& removed) {
    for (PropertyKeyId key = 0; key < columns_.size(); ++key) {
      if (StoredValue previous = remove(id, key); !previous.empty()) removed(key, std::move(previous));
    }
  }

 private:
  struct Column {
    PropertyKey name;
    IdTable<StoredValue> values;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::vector<std::unique_ptr<Column>> columns_;
  std::unordered_map<std::string, PropertyKeyId, TextHash, std::equal_to<>> key_ids_;
  // Key ids ordered by key text, so that collected properties need no sort.
  std::vector<PropertyKeyId> keys_in_order_;
};

}  // namespace velmora
