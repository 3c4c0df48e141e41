#include "core/graph/lpg/property_table.h"

#include <algorithm>

namespace velmora {

std::optional<PropertyKeyId> PropertyTable::find_key(std::string_view name) const {
  if (auto found = key_ids_.find(name); found != key_ids_.end()) return found->second;
  return std::nullopt;
}

PropertyKeyId PropertyTable::intern_key(std::string_view name) {
  if (auto found = key_ids_.find(name); found != key_ids_.end()) return found->second;
  const auto key = static_cast<PropertyKeyId>(columns_.size());
  columns_.push_back(std::make_unique<Column>(Column{PropertyKey(name), {}}));
  key_ids_.emplace(std::string(name), key);
  auto position = std::lower_bound(keys_in_order_.begin(), keys_in_order_.end(), name,
                                   [this](PropertyKeyId existing, std::string_view wanted) {
                                     return columns_[existing]->name.view() < wanted;
                                   });
  keys_in_order_.insert(position, key);
  return key;
}

const Value* PropertyTable::get(uint64_t id, PropertyKeyId key) const {
  if (key >= columns_.size()) return nullptr;
  const Slot* slot = columns_[key]->values.find(id);
  return slot == nullptr || !slot->value ? nullptr : &*slot->value;
}

std::optional<Value> PropertyTable::set(uint64_t id, PropertyKeyId key, Value value) {
  Slot& slot = columns_[key]->values.slot(id);
  std::optional<Value> previous = std::move(slot.value);
  slot.value = std::move(value);
  return previous;
}

std::optional<Value> PropertyTable::remove(uint64_t id, PropertyKeyId key) {
  if (key >= columns_.size()) return std::nullopt;
  auto& values = columns_[key]->values;
  Slot* slot = values.find(id);
  if (slot == nullptr || !slot->value) return std::nullopt;
  std::optional<Value> previous = std::move(slot->value);
  values.erase(id);
  return previous;
}

std::vector<MapEntry> PropertyTable::collect(uint64_t id) const {
  // Counting first sizes the result exactly: it is often kept for long (as a
  // node or edge handed to Python). The same pass asks for the shared texts
  // the copies will count references on, so that those misses overlap too.
  size_t count = 0;
  for (PropertyKeyId key : keys_in_order_) {
    if (const Value* value = get(id, key)) {
      ++count;
      if (value->is(ValueTag::String) || value->is(ValueTag::Bytes)) value->shared_text().prefetch();
    }
  }
  std::vector<MapEntry> properties;
  properties.reserve(count);
  for (PropertyKeyId key : keys_in_order_) {
    if (const Value* value = get(id, key)) properties.emplace_back(columns_[key]->name, *value);
  }
  return properties;
}

}  // namespace velmora
