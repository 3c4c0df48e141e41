#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/id_table.h"
#include "core/graph/lpg/stored_value.h"
#include "core/graph/lpg/version.h"

namespace velmora {

using PropertyKeyId = uint32_t;

// A writer's own values for the properties of one entity, which it sees in
// place of the committed ones; an empty value stands for a removal.
using OwnProperties = std::vector<std::pair<PropertyKeyId, StoredValue>>;

// The properties of one kind of entity (nodes or edges), stored by key: one
// column per property name, each mapping entity ids to values (short texts
// kept in place). Reading one property of one entity is one column lookup.
// Columns are never removed, even when they become empty.
//
// A column holds the latest committed value of every entity. When a commit
// replaces a value that a reader of an older snapshot may still read, the old
// value is kept beside the column with the epoch it was replaced at, and the
// slot is marked; readers of the latest state never look at kept values, and
// readers of a snapshot look only at marked slots. Not synchronised: the store
// locks around it.
class PropertyTable {
 public:
  std::optional<PropertyKeyId> find_key(std::string_view name) const;
  // The key id of `name`, creating its column when the name is new.
  PropertyKeyId intern_key(std::string_view name);
  const PropertyKey& key(PropertyKeyId key) const { return columns_[key]->name; }
  size_t key_count() const { return columns_.size(); }

  // The latest committed value of `id` under `key`, or nullptr.
  const StoredValue* get(uint64_t id, PropertyKeyId key) const {
    if (key >= columns_.size()) return nullptr;
    const StoredValue* slot = columns_[key]->values.find(id);
    return slot == nullptr || !slot->has_value() ? nullptr : slot;
  }
  // The value of `id` under `key` that a reader at `epoch` sees, or nullptr.
  const StoredValue* get_at(uint64_t id, PropertyKeyId key, EpochId epoch) const {
    if (key >= columns_.size()) return nullptr;
    const Column& column = *columns_[key];
    const StoredValue* slot = column.values.find(id);
    if (slot == nullptr) return nullptr;
    if (slot->has_history() && epoch != kLatestEpoch) [[unlikely]] return column.value_before(id, epoch, slot);
    return slot->has_value() ? slot : nullptr;
  }

 private:
  struct Column;

 public:
  // The reads of get_at for one key and many ids, with the column found once
  // instead of once per id. Valid while the table is not changed.
  class ColumnReader {
   public:
    [[gnu::always_inline]] const StoredValue* get_at(uint64_t id, EpochId epoch) const {
      if (column_ == nullptr) return nullptr;
      const StoredValue* slot = column_->values.find(id);
      if (slot == nullptr) return nullptr;
      if (slot->has_history() && epoch != kLatestEpoch) [[unlikely]] return column_->value_before(id, epoch, slot);
      return slot->has_value() ? slot : nullptr;
    }

    // The slots of the column's densely numbered ids, by id: for a walk in id
    // order, which reads a slot in place when it carries no history mark and
    // through get_at otherwise.
    std::span<const StoredValue> dense() const {
      return column_ != nullptr ? column_->values.dense() : std::span<const StoredValue>();
    }

   private:
    friend class PropertyTable;
    explicit ColumnReader(const Column* column) : column_(column) {}
    const Column* column_;
  };
  ColumnReader reader(PropertyKeyId key) const {
    return ColumnReader(key < columns_.size() ? columns_[key].get() : nullptr);
  }

  // Room in the column of `key` for the ids from `first` to `end` when they
  // continue its dense part, so that setting them does not grow it step by
  // step.
  void reserve_dense(PropertyKeyId key, uint64_t first, uint64_t end) {
    auto& values = columns_[key]->values;
    if (first <= values.dense_size()) values.reserve(end);
  }

  // In-place writes, without kept values: for entities that no reader but
  // their writer can see yet. Each returns the value it replaced (empty when
  // none).
  StoredValue set(uint64_t id, PropertyKeyId key, Value value);
  StoredValue remove(uint64_t id, PropertyKeyId key);

  // A commit's write: `value` (nullptr to remove) replaces the committed value
  // of `id` under `key` from `epoch` on. With `keep_history`, the replaced
  // value stays readable for readers before `epoch`; true when one was kept.
  bool commit(uint64_t id, PropertyKeyId key, const StoredValue* value, EpochId epoch, bool keep_history);
  // Drops the kept values of `id` under `key` that no reader at `oldest` or
  // later can read.
  void forget_history(uint64_t id, PropertyKeyId key, EpochId oldest);
  // Removes every value of `id`, kept ones included.
  void purge(uint64_t id);
  // How many replaced values are kept, over all columns.
  size_t history_size() const;

  // Starts loading the slots of `id` in every column into the cache.
  void prefetch(uint64_t id) const {
    for (const auto& column : columns_) column->values.prefetch(id);
  }
  // Hands every property of `id` that a reader at `epoch` sees to add(key,
  // stored value), ordered by key, after telling reserve(count) how many there
  // are. `own` (may be null) holds the reader's own values, which take the
  // place of the committed ones.
  template <typename Reserve, typename Add>
  void visit(uint64_t id, EpochId epoch, const OwnProperties* own, Reserve&& reserve, Add&& add) const {
    auto value_of = [&](PropertyKeyId key) -> const StoredValue* {
      if (own != nullptr) {
        for (const auto& [own_key, value] : *own) {
          if (own_key == key) return value.has_value() ? &value : nullptr;
        }
      }
      return get_at(id, key, epoch);
    };
    // The counting pass also asks for what a copy of each value will touch
    // beyond its slot, so that those cache misses overlap.
    size_t count = 0;
    for (PropertyKeyId key : keys_in_order_) {
      if (const StoredValue* value = value_of(key)) {
        ++count;
        value->prefetch_payload();
      }
    }
    reserve(count);
    for (PropertyKeyId key : keys_in_order_) {
      if (const StoredValue* value = value_of(key)) add(columns_[key]->name, *value);
    }
  }
  // Every latest committed property of `id`, ordered by key.
  std::vector<MapEntry> collect(uint64_t id) const;

 private:
  struct KeptValue {
    // Readers before this epoch read `value` (empty: no value).
    EpochId until;
    StoredValue value;
  };
  struct Column {
    PropertyKey name;
    IdTable<StoredValue> values;
    // The replaced values of marked slots, oldest first.
    std::unordered_map<uint64_t, std::vector<KeptValue>> history;

    const StoredValue* value_before(uint64_t id, EpochId epoch, const StoredValue* slot) const;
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
