#include "engine/bulk_import.h"

#include <cmath>
#include <mutex>
#include <algorithm>
#include <vector>

namespace velmora {
namespace {

Error invalid(std::string text) { return Error::invalid_value(std::move(text)); }

std::string_view kind_name(ValueTag tag) {
  switch (tag) {
    case ValueTag::Null: return "Null";
    case ValueTag::Bool: return "Bool";
    case ValueTag::Int64: return "Int64";
    case ValueTag::Float64: return "Float64";
    case ValueTag::String: return "String";
    case ValueTag::Bytes: return "Bytes";
    case ValueTag::Timestamp: return "Timestamp";
    case ValueTag::List: return "List";
    case ValueTag::Map: return "Map";
  }
  return "?";
}

// A key as a message shows it: texts quoted and cut short, numbers plain.
std::string key_text(const Value& key) {
  if (key.is(ValueTag::String)) {
    std::string_view text = key.as_string();
    std::string out = "\"";
    out += text.substr(0, 80);
    if (text.size() > 80) out += "...";
    return out + "\"";
  }
  if (key.is(ValueTag::Int64)) return std::to_string(key.as_int64());
  return key.debug_text();
}

std::string at(size_t row, std::string_view column) {
  return "Row " + std::to_string(row) + ", column '" + std::string(column) + "': ";
}

Result<const arrow::ImportedColumn*> column_named(const arrow::ImportedTable& table, std::string_view name,
                                                  std::string_view role) {
  if (const arrow::ImportedColumn* column = table.find(name)) return column;
  std::string names;
  for (const arrow::ImportedColumn& column : table.columns) {
    if (!names.empty()) names += ", ";
    names += column.name;
  }
  return failure(invalid("The " + std::string(role) + " column '" + std::string(name) +
                         "' is not in the data (its columns: " + (names.empty() ? "none" : names) + ")"));
}

template <typename T>
bool make_room(std::vector<T>& values, size_t count) {
  try {
    values.reserve(count);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

Error out_of_memory() { return invalid("Out of memory while importing"); }

}  // namespace

uint64_t NodeKeys::KeyMap::hash(const Value& key) noexcept {
  // Value::hash leaves integers nearly as they are: spread the bits, since
  // the table indexes by the low ones.
  uint64_t mixed = key.hash();
  mixed ^= mixed >> 33;
  mixed *= 0xff51afd7ed558ccdULL;
  mixed ^= mixed >> 33;
  mixed *= 0xc4ceb9fe1a85ec53ULL;
  return mixed ^ (mixed >> 33);
}

const NodeId* NodeKeys::KeyMap::find(const Value& key, uint64_t hash) const noexcept {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.key.is_null()) return nullptr;
    if (slot.hash == hash && slot.key == key) return &slot.node;
  }
}

bool NodeKeys::KeyMap::reserve(size_t count) {
  // At most half full.
  if (count > (size_t{1} << 60)) return false;
  size_t wanted = 16;
  while (wanted < 2 * count) wanted *= 2;
  if (wanted <= slots_.size()) return true;
  std::vector<Slot> grown;
  try {
    grown.resize(wanted);
  } catch (const std::exception&) {
    return false;
  }
  const size_t mask = wanted - 1;
  for (Slot& slot : slots_) {
    if (slot.key.is_null()) continue;
    size_t at = slot.hash & mask;
    while (!grown[at].key.is_null()) at = (at + 1) & mask;
    grown[at] = std::move(slot);
  }
  slots_ = std::move(grown);
  return true;
}

void NodeKeys::KeyMap::insert_or_assign(const Value& key, NodeId node) {
  const uint64_t hash = KeyMap::hash(key);
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.key.is_null()) {
      slot = Slot{hash, node, key};
      ++size_;
      return;
    }
    if (slot.hash == hash && slot.key == key) {
      slot.node = node;
      return;
    }
  }
}

const NodeKeys::LabelKeys* NodeKeys::find(std::string_view label) const {
  std::shared_lock lock(mutex_);
  auto found = labels_.find(std::string(label));
  return found == labels_.end() ? nullptr : &found->second;
}

Result<ImportedIds> import_nodes(TransactionManager& transactions, NodeKeys& keys, std::span<const std::string> labels,
                                 const arrow::ImportedTable& table, std::optional<std::string_view> key) {
  LpgStore& store = *transactions.store();
  std::unique_lock import_lock(keys.mutex_);
  const size_t rows = table.rows;
  const arrow::ImportedColumn* key_column = nullptr;
  std::vector<NodeKeys::LabelKeys*> keyed;
  if (key) {
    auto found = column_named(table, *key, "key");
    if (!found) return failure(found.error());
    key_column = *found;
    if (labels.empty()) return failure(invalid("Keys are remembered per label: nodes imported with a key need a label"));
    // The kind of the keys: that of the labels' earlier keys, else the first.
    ValueTag kind = ValueTag::Null;
    for (const std::string& label : labels) {
      auto existing = keys.labels_.find(label);
      if (existing == keys.labels_.end()) continue;
      if (existing->second.column != *key) {
        return failure(invalid("The nodes of label '" + label + "' are keyed by column '" + existing->second.column +
                               "', not '" + std::string(*key) + "'"));
      }
      if (existing->second.kind != ValueTag::Null) kind = existing->second.kind;
    }
    // Each new key with the row it is in.
    NodeKeys::KeyMap rows_of;
    if (!rows_of.reserve(rows)) return failure(out_of_memory());
    const ReadView latest = store.current_view();
    for (size_t row = 0; row < rows; ++row) {
      const Value& value = key_column->values[row];
      if (value.is_null()) return failure(invalid(at(row, *key) + "a key cannot be null"));
      if (value.is(ValueTag::List) || value.is(ValueTag::Map)) {
        return failure(invalid(at(row, *key) + "a key must be a single value, not a " +
                               std::string(kind_name(value.tag()))));
      }
      if (value.is(ValueTag::Float64) && std::isnan(value.as_float64())) {
        return failure(invalid(at(row, *key) + "a key cannot be NaN"));
      }
      if (kind == ValueTag::Null) kind = value.tag();
      if (value.tag() != kind) {
        return failure(invalid(at(row, *key) + "the key " + key_text(value) + " is a " +
                               std::string(kind_name(value.tag())) + ", but the keys are " +
                               std::string(kind_name(kind))));
      }
      if (const NodeId* first = rows_of.find(value)) {
        return failure(invalid(at(row, *key) + "the key " + key_text(value) + " appears twice (first in row " +
                               std::to_string(first->value) + ")"));
      }
      rows_of.insert_or_assign(value, NodeId(row));
      for (const std::string& label : labels) {
        auto existing = keys.labels_.find(label);
        if (existing == keys.labels_.end()) continue;
        const NodeId* taken = existing->second.nodes.find(value);
        if (taken != nullptr && store.node_visible(*taken, latest)) {
          return failure(invalid(at(row, *key) + "the key " + key_text(value) + " already names node " +
                                 std::to_string(taken->value) + " of label '" + label + "'"));
        }
      }
    }
    // Room for the new keys before anything is written, so that recording
    // them after the commit cannot fail.
    try {
      for (const std::string& label : labels) {
        NodeKeys::LabelKeys& entry = keys.labels_[label];
        entry.column = std::string(*key);
        entry.kind = kind;
        if (!entry.nodes.reserve(entry.nodes.size() + rows)) return failure(out_of_memory());
        keyed.push_back(&entry);
      }
    } catch (const std::exception&) {
      return failure(out_of_memory());
    }
  }

  std::vector<LpgStore::PropertyColumn> properties;
  properties.reserve(table.columns.size());
  for (const arrow::ImportedColumn& column : table.columns) properties.push_back({column.name, column.values});

  auto statement = transactions.begin_statement();
  const NodeId first = store.create_nodes(rows, labels, properties, statement->writer());
  auto committed = transactions.commit(*statement);
  if (!committed) return failure(committed.error());
  for (NodeKeys::LabelKeys* entry : keyed) {
    for (size_t row = 0; row < rows; ++row) {
      entry->nodes.insert_or_assign(key_column->values[row], NodeId(first.value + row));
    }
  }
  return ImportedIds{first.value, rows};
}

namespace {

// The nodes that one endpoint column names, row by row.
Status resolve_endpoints(const LpgStore& store, const NodeKeys::LabelKeys* label_keys, std::string_view label,
                         const arrow::ImportedColumn& column, std::vector<NodeId>& out) {
  if (!make_room(out, column.values.size())) return failure(out_of_memory());
  if (label_keys == nullptr) {
    for (size_t row = 0; row < column.values.size(); ++row) {
      const Value& value = column.values[row];
      if (value.is_null()) return failure(invalid(at(row, column.name) + "the endpoint is null"));
      if (!value.is(ValueTag::Int64)) {
        return failure(invalid(at(row, column.name) + "a node id must be an integer, not a " +
                               std::string(kind_name(value.tag()))));
      }
      if (value.as_int64() < 0) {
        return failure(invalid(at(row, column.name) + "no node has the id " + std::to_string(value.as_int64())));
      }
      out.push_back(NodeId(static_cast<uint64_t>(value.as_int64())));
    }
    return {};
  }
  (void)store;
  // Hashes a little ahead of the lookups, so that the slots they probe are
  // on their way into the cache when they are needed.
  constexpr size_t kAhead = 16;
  const size_t rows = column.values.size();
  uint64_t hashes[kAhead];
  for (size_t row = 0; row < std::min(rows, kAhead); ++row) {
    hashes[row] = NodeKeys::KeyMap::hash(column.values[row]);
    label_keys->nodes.prefetch(hashes[row]);
  }
  for (size_t row = 0; row < rows; ++row) {
    const Value& value = column.values[row];
    const uint64_t hash = hashes[row % kAhead];
    if (row + kAhead < rows) {
      hashes[row % kAhead] = NodeKeys::KeyMap::hash(column.values[row + kAhead]);
      label_keys->nodes.prefetch(hashes[row % kAhead]);
    }
    if (value.is_null()) return failure(invalid(at(row, column.name) + "the endpoint is null"));
    const NodeId* found = label_keys->nodes.find(value, hash);
    if (found == nullptr) {
      if (value.tag() != label_keys->kind && label_keys->kind != ValueTag::Null) {
        return failure(invalid(at(row, column.name) + "the key " + key_text(value) + " is a " +
                               std::string(kind_name(value.tag())) + ", but the keys of label '" + std::string(label) +
                               "' are " + std::string(kind_name(label_keys->kind))));
      }
      return failure(invalid(at(row, column.name) + "no node of label '" + std::string(label) + "' has the key " +
                             key_text(value)));
    }
    out.push_back(*found);
  }
  return {};
}

}  // namespace

Result<ImportedIds> import_edges(TransactionManager& transactions, NodeKeys& keys, std::string_view type,
                                 const arrow::ImportedTable& table, const EdgeImportSpec& spec) {
  LpgStore& store = *transactions.store();
  std::shared_lock import_lock(keys.mutex_);
  auto source_column = column_named(table, spec.source, "source");
  if (!source_column) return failure(source_column.error());
  auto target_column = column_named(table, spec.target, "target");
  if (!target_column) return failure(target_column.error());
  auto keys_of = [&](const std::optional<std::string>& label) -> Result<const NodeKeys::LabelKeys*> {
    if (!label) return nullptr;
    auto found = keys.labels_.find(*label);
    if (found == keys.labels_.end()) {
      return failure(invalid("No keys are known for label '" + *label +
                             "': import its nodes with a key column first"));
    }
    return &found->second;
  };
  auto source_keys = keys_of(spec.source_label);
  if (!source_keys) return failure(source_keys.error());
  auto target_keys = keys_of(spec.target_label);
  if (!target_keys) return failure(target_keys.error());

  std::vector<NodeId> sources;
  std::vector<NodeId> targets;
  if (auto resolved = resolve_endpoints(store, *source_keys, spec.source_label.value_or(""), **source_column, sources);
      !resolved) {
    return failure(resolved.error());
  }
  if (auto resolved = resolve_endpoints(store, *target_keys, spec.target_label.value_or(""), **target_column, targets);
      !resolved) {
    return failure(resolved.error());
  }

  std::vector<LpgStore::PropertyColumn> properties;
  properties.reserve(table.columns.size());
  for (const arrow::ImportedColumn& column : table.columns) {
    if (&column == *source_column || &column == *target_column) continue;
    properties.push_back({column.name, column.values});
  }

  auto statement = transactions.begin_statement();
  auto created = store.create_edges(sources, targets, type, properties, statement->writer());
  if (!created) {
    transactions.abort(*statement);
    if (created.error().kind() == ErrorKind::NodeNotFound) {
      // Name the first row whose endpoint is missing.
      for (size_t row = 0; row < sources.size(); ++row) {
        for (const auto& [ids, column, label_keys] :
             {std::tuple{&sources, *source_column, *source_keys}, std::tuple{&targets, *target_column, *target_keys}}) {
          const NodeId node = (*ids)[row];
          if (store.node_visible(node, statement->view())) continue;
          if (label_keys != nullptr) {
            return failure(invalid(at(row, column->name) + "the key " + key_text(column->values[row]) +
                                   " named node " + std::to_string(node.value) + ", which no longer exists"));
          }
          return failure(invalid(at(row, column->name) + "no node has the id " + std::to_string(node.value)));
        }
      }
    }
    return failure(created.error());
  }
  auto committed = transactions.commit(*statement);
  if (!committed) return failure(committed.error());
  return ImportedIds{created->value, sources.size()};
}

}  // namespace velmora
