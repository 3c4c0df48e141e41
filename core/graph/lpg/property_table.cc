/*
 * Interns property names into one column per key and applies the table's writes: in-place sets and
 * removals for entities only their writer sees, and commits that can move a replaced value into
 * the column's history under the commit's epoch. Each commit appends to a history list, so the
 * list runs oldest first. That lets value_before stop at the first entry whose until lies after
 * the reader's epoch. forget_history trims each list from the front as the oldest pinned epoch
 * advances, and clears the slot's mark once nothing is left.
 */
#include "core/graph/lpg/property_table.h"

#include <algorithm>

namespace velmora {

std::optional<PropertyKeyId> PropertyTable::find_key(std::string_view name) const {
  if (auto found = key_ids_.find(name); found != key_ids_.end()) return found->second;
  return std::nullopt;
}

PropertyKeyId PropertyTable::intern_key(std::string_view name) {
  if (auto found = key_ids_.find(name); found != key_ids_.end()) return found->second;
  // Key ids are column indexes: the n-th name interned gets id n, so columns_[key] is the lookup
  // everywhere.
  const auto key = static_cast<PropertyKeyId>(columns_.size());
  columns_.push_back(std::make_unique<Column>(Column{PropertyKey(name), {}, {}}));
  key_ids_.emplace(std::string(name), key);
  // A binary search by name keeps keys_in_order_ sorted: with "age" and "name" present, "city" is
  // inserted between them.
  auto position = std::lower_bound(keys_in_order_.begin(), keys_in_order_.end(), name,
                                   [this](PropertyKeyId existing, std::string_view wanted) {
                                     return columns_[existing]->name.view() < wanted;
                                   });
  keys_in_order_.insert(position, key);
  return key;
}

const StoredValue* PropertyTable::Column::value_before(uint64_t id, EpochId epoch, const StoredValue* slot) const {
  if (auto kept = history.find(id); kept != history.end()) {
    for (const KeptValue& entry : kept->second) {
      // With kept entries {until 5: A} and {until 8: B}, a reader at epoch 4 gets A, one at 6 gets
      // B, and one at 9 falls through to the slot.
      if (epoch < entry.until) return entry.value.has_value() ? &entry.value : nullptr;
    }
  }
  return slot->has_value() ? slot : nullptr;
}

StoredValue PropertyTable::set(uint64_t id, PropertyKeyId key, Value value) {
  StoredValue& slot = columns_[key]->values.slot(id);
  StoredValue previous;
  if (slot.has_value()) previous = std::move(slot);
  slot = StoredValue(std::move(value));
  return previous;
}

StoredValue PropertyTable::remove(uint64_t id, PropertyKeyId key) {
  if (key >= columns_.size()) return {};
  auto& values = columns_[key]->values;
  StoredValue* slot = values.find(id);
  if (slot == nullptr || !slot->has_value()) return {};
  StoredValue previous;
  previous = std::move(*slot);
  slot->reset();
  if (slot->empty()) values.erase_emptied(id);
  return previous;
}

bool PropertyTable::commit(uint64_t id, PropertyKeyId key, const StoredValue* value, EpochId epoch,
                           bool keep_history) {
  Column& column = *columns_[key];
  StoredValue* existing = column.values.find(id);
  // Removing a value for an id that has no slot keeps nothing and creates no slot.
  if (existing == nullptr && value == nullptr) return false;
  StoredValue& slot = existing != nullptr ? *existing : column.values.slot(id);
  bool kept = false;
  if (keep_history) {
    StoredValue replaced;
    if (slot.has_value()) replaced = std::move(slot);
    // An absent prior value is kept as an empty entry, so older readers see no value rather than
    // the new one.
    column.history[id].push_back(KeptValue{epoch, std::move(replaced)});
    slot.set_history(true);
    kept = true;
  }
  if (value != nullptr) {
    slot = *value;
  } else {
    slot.reset();
  }
  if (slot.empty()) column.values.erase_emptied(id);
  return kept;
}

void PropertyTable::forget_history(uint64_t id, PropertyKeyId key, EpochId oldest) {
  if (key >= columns_.size()) return;
  Column& column = *columns_[key];
  auto kept = column.history.find(id);
  if (kept == column.history.end()) return;
  std::vector<KeptValue>& entries = kept->second;
  // This finds the first entry a reader at `oldest` can still need: with untils 5 and 8 and oldest
  // 6, only the first entry is dropped.
  const auto needed = std::find_if(entries.begin(), entries.end(), [&](const KeptValue& entry) { return oldest < entry.until; });
  entries.erase(entries.begin(), needed);
  if (!entries.empty()) return;
  column.history.erase(kept);
  // With no kept values left, the mark is cleared, so get_at reads the slot directly again.
  if (StoredValue* slot = column.values.find(id)) {
    slot->set_history(false);
    if (slot->empty()) column.values.erase_emptied(id);
  }
}

void PropertyTable::purge(uint64_t id) {
  for (const auto& column : columns_) {
    column->values.erase(id);
    if (!column->history.empty()) column->history.erase(id);
  }
}

size_t PropertyTable::history_size() const {
  size_t size = 0;
  for (const auto& column : columns_) {
    for (const auto& [id, entries] : column->history) size += entries.size();
  }
  return size;
}

std::vector<MapEntry> PropertyTable::collect(uint64_t id) const {
  // Sized exactly: the result is often kept for long.
  std::vector<MapEntry> properties;
  visit(
      id, kLatestEpoch, nullptr, [&](size_t count) { properties.reserve(count); },
      [&](const PropertyKey& key, const StoredValue& value) { properties.emplace_back(key, value.to_value()); });
  return properties;
}

}  // namespace velmora
