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

StoredValue PropertyTable::set(uint64_t id, PropertyKeyId key, Value value) {
  StoredValue& slot = columns_[key]->values.slot(id);
  StoredValue previous = std::move(slot);
  slot = StoredValue(std::move(value));
  return previous;
}

StoredValue PropertyTable::remove(uint64_t id, PropertyKeyId key) {
  if (key >= columns_.size()) return {};
  auto& values = columns_[key]->values;
  StoredValue* slot = values.find(id);
  if (slot == nullptr || slot->empty()) return {};
  StoredValue previous = std::move(*slot);
  values.erase(id);
  return previous;
}

std::vector<MapEntry> PropertyTable::collect(uint64_t id) const {
  // Sized exactly: the result is often kept for long.
  std::vector<MapEntry> properties;
  visit(
      id, [&](size_t count) { properties.reserve(count); },
      [&](const PropertyKey& key, const StoredValue& value) { properties.emplace_back(key, value.to_value()); });
  return properties;
}

}  // namespace velmora
