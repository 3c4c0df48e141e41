/*
 * Imports columnar tables as nodes or as edges in one write. The write goes into the caller's
 * transaction, or into a statement of its own that commits at the end. ImportWriter undoes the
 * write on any early return. A node import may name a key column: its keys are checked per label
 * against the committed keys held in NodeKeys under its mutex, and against the writer's own
 * earlier imports, then recorded in the private writes. check() refuses keys that clash with ones
 * committed meanwhile, and publish() adds the recorded keys to NodeKeys. An edge import turns each
 * endpoint column into node ids, read either as plain ids or as keys of a label, then creates
 * every edge in one call.
 */
#include "engine/bulk_import.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/common/log.h"

namespace velmora {
namespace {

Error invalid(std::string text) { return Error::invalid_value(std::move(text)); }

// Gives the kind names used in error messages; a tag not listed yields "?".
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

// Prefix of every per-row error; rows count from 0, so at(3, "id") gives "Row 3, column 'id': "
// for the fourth row.
std::string at(size_t row, std::string_view column) {
  return "Row " + std::to_string(row) + ", column '" + std::string(column) + "': ";
}

// When the column is missing, the error lists every column the table has, or "none" for a table
// without columns.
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

// Turns a throwing reserve into false, so callers report out_of_memory instead of letting the
// exception escape.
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

constexpr std::string_view kLogTarget = "velmora_engine::bulk_import";

}  // namespace

// Every slot stores this value, and find(key, hash) compares it before comparing keys, so callers
// that hash ahead must use this function.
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

// Linear probing from the hash's low bits; a slot with a null key is empty and ends the search. An
// empty table answers nullptr at once. The loop relies on an empty slot existing, which reserve's
// half-full sizing provides.
const NodeId* NodeKeys::KeyMap::find(const Value& key, uint64_t hash) const noexcept {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.key.is_null()) return nullptr;
    if (slot.hash == hash && slot.key == key) return &slot.node;
  }
}

// Only grows, to a power of two at least twice count. For example, count 10 gives 32 slots, since
// 16 < 20. The cap at 2^60 keeps 2 * count and the doubling from overflowing.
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
  // Entries move by their stored hash, without rehashing or comparing keys, since each key is
  // already unique.
  for (Slot& slot : slots_) {
    if (slot.key.is_null()) continue;
    size_t at = slot.hash & mask;
    while (!grown[at].key.is_null()) at = (at + 1) & mask;
    grown[at] = std::move(slot);
  }
  slots_ = std::move(grown);
  return true;
}

// Never grows the table, so the caller must have reserved room first. A new key adds to size_; an
// existing key only has its node replaced.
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

// A label never imported with a key gives nullptr.
const NodeKeys::LabelKeys* NodeKeys::find(std::string_view label) const {
  std::shared_lock lock(mutex_);
  auto found = labels_.find(std::string(label));
  return found == labels_.end() ? nullptr : &found->second;
}

// Expects the caller to hold the unique lock. The column is overwritten on each call, while the
// kind is set only while it is still Null, so the first non-null kind stays. The reservation
// counts every incoming key, duplicates included.
Result<NodeKeys::LabelKeys*> NodeKeys::make_room(const std::string& label, std::string_view column, ValueTag kind,
                                                 size_t count) {
  try {
    LabelKeys& entry = labels_[label];
    entry.column = std::string(column);
    if (entry.kind == ValueTag::Null) entry.kind = kind;
    if (!entry.nodes.reserve(entry.nodes.size() + count)) return failure(out_of_memory());
    return &entry;
  } catch (const std::exception&) {
    return failure(out_of_memory());
  }
}

// Refuses with a write conflict when a label of this writer's imports already has committed keys
// and they differ from the import in column or kind, or one of its keys names a node that is still
// visible at the latest view. Labels without committed keys always pass.
Status NodeKeys::check(const LpgStore& store, const PrivateWrites& writes) {
  std::shared_lock lock(mutex_);
  const ReadView latest = store.current_view();
  for (const PrivateWrites::Keys& imported : writes.imported_keys()) {
    const ImportedKeys& keys = imported.keys;
    for (const std::string& label : keys.labels) {
      auto existing = labels_.find(label);
      if (existing == labels_.end()) continue;
      const LabelKeys& committed = existing->second;
      auto refuse = [&](std::string text) {
        return failure(Error::transaction(TransactionError::write_conflict(
            "Import keys of label '" + label + "' committed meanwhile clash with this import: " + std::move(text))));
      };
      if (committed.column != keys.column) {
        return refuse("they are keyed by column '" + committed.column + "', not '" + keys.column + "'");
      }
      for (size_t index = 0; index < keys.values->size(); ++index) {
        const Value& value = (*keys.values)[index];
        if (committed.kind != ValueTag::Null && value.tag() != committed.kind) {
          return refuse("the keys are " + std::string(kind_name(committed.kind)) + ", not " +
                        std::string(kind_name(value.tag())));
        }
        const NodeId* taken = committed.nodes.find(value);
        // A committed key whose node this writer deletes may be taken again by the import.
        if (taken != nullptr && store.node_visible(*taken, latest) && !writes.deletes_node(taken->value)) {
          return refuse("the key " + key_text(value) + " already names node " + std::to_string(taken->value));
        }
      }
    }
  }
  return {};
}

// Node ids run on from keys.first, so with first 100 the third key maps to node 102. An absent or
// empty key list does nothing, and the kind comes from the first key.
Status NodeKeys::restore(const ImportedKeys& keys) {
  if (!keys.values || keys.values->empty()) return {};
  std::unique_lock lock(mutex_);
  for (const std::string& label : keys.labels) {
    auto entry = make_room(label, keys.column, keys.values->front().tag(), keys.values->size());
    if (!entry) return failure(entry.error());
    for (size_t index = 0; index < keys.values->size(); ++index) {
      (*entry)->nodes.insert_or_assign((*keys.values)[index], NodeId(keys.first.value + index));
    }
  }
  return {};
}

// A failure here is logged, not returned, so callers see no error.
void NodeKeys::publish(std::span<const PrivateWrites::Keys> keys) {
  for (const PrivateWrites::Keys& imported : keys) {
    // The keys are logged already and come back at the next open; only
    // memory can be short here.
    if (Status added = restore(imported.keys); !added) {
      emit_log(LogLevel::Error, kLogTarget, "Import keys not remembered until reopened: " + added.error().to_text());
    }
  }
}

// The snapshot's kind must match a kind already held for the label, unless the snapshot has no
// entries; otherwise it is a serialization error.
Status NodeKeys::restore(const SnapshotKeys& keys) {
  std::unique_lock lock(mutex_);
  auto entry = make_room(keys.label, keys.column, keys.kind, keys.entries.size());
  if (!entry) return failure(entry.error());
  if ((*entry)->kind != keys.kind && !keys.entries.empty()) {
    return failure(Error::serialization("Keys of label '" + keys.label + "' of two kinds"));
  }
  for (const auto& [value, node] : keys.entries) (*entry)->nodes.insert_or_assign(value, node);
  return {};
}

// Copies every label's keys under the shared lock, so the result stays valid after the lock is
// released.
std::vector<SnapshotKeys> NodeKeys::snapshot() const {
  std::shared_lock lock(mutex_);
  std::vector<SnapshotKeys> out;
  out.reserve(labels_.size());
  for (const auto& [label, keys] : labels_) {
    SnapshotKeys& copy = out.emplace_back(SnapshotKeys{label, keys.column, keys.kind, {}});
    copy.entries.reserve(keys.nodes.size());
    keys.nodes.for_each([&](const Value& key, NodeId node) { copy.entries.emplace_back(key, node); });
  }
  return out;
}

namespace {

// The writer's own import keys of `label` whose nodes it still sees.
NodeKeys::KeyMap own_keys(const LpgStore& store, const PrivateWrites& writes, const std::string& label,
                          std::string* column, ValueTag* kind) {
  NodeKeys::KeyMap keys;
  for (const PrivateWrites::Keys& imported : writes.imported_keys()) {
    const ImportedKeys& entry = imported.keys;
    if (std::find(entry.labels.begin(), entry.labels.end(), label) == entry.labels.end()) continue;
    *column = entry.column;
    *kind = entry.values->front().tag();
    if (!keys.reserve(keys.size() + entry.values->size())) continue;
    for (size_t index = 0; index < entry.values->size(); ++index) {
      const NodeId node(entry.first.value + index);
      if (store.node_visible(node, writes.view())) keys.insert_or_assign((*entry.values)[index], node);
    }
  }
  return keys;
}

// Undoes an import's changes unless it succeeded: a statement of its own is
// ended, a transaction keeps what it had before the import.
class ImportWriter {
 public:
  ImportWriter(TransactionManager& transactions, Transaction* transaction)
      : transactions_(transactions),
        statement_(transaction == nullptr ? transactions.begin_statement() : nullptr),
        writer_(transaction != nullptr ? *transaction : *statement_),
        mark_(writer_.writes().changes().size()) {}
  ~ImportWriter() {
    if (done_) return;
    if (statement_) {
      transactions_.abort(*statement_);
    } else {
      transactions_.store()->revert(writer_.writes(), mark_);
    }
  }
  Transaction& writer() { return writer_; }
  // Commits a statement of its own; leaves a transaction's work to it.
  Status finish() {
    done_ = true;
    if (!statement_) return {};
    auto committed = transactions_.commit(*statement_);
    if (!committed) return failure(committed.error());
    return {};
  }
  void abort() {
    if (done_) return;
    done_ = true;
    if (statement_) {
      transactions_.abort(*statement_);
    } else {
      transactions_.store()->revert(writer_.writes(), mark_);
    }
  }

 private:
  TransactionManager& transactions_;
  std::unique_ptr<Transaction> statement_;
  Transaction& writer_;
  size_t mark_;
  bool done_ = false;
};

}  // namespace

// Every key check runs before any node is created; a failing check returns early, and the
// ImportWriter destructor undoes the write.
Result<ImportedIds> import_nodes(TransactionManager& transactions, NodeKeys& keys, std::span<const std::string> labels,
                                 const arrow::ImportedTable& table, std::optional<std::string_view> key,
                                 Transaction* transaction) {
  LpgStore& store = *transactions.store();
  ImportWriter writer(transactions, transaction);
  PrivateWrites& writes = writer.writer().writes();
  const ReadView view = writes.view();
  const size_t rows = table.rows;
  const arrow::ImportedColumn* key_column = nullptr;
  if (key) {
    auto found = column_named(table, *key, "key");
    if (!found) return failure(found.error());
    key_column = *found;
    if (labels.empty()) return failure(invalid("Keys are remembered per label: nodes imported with a key need a label"));
    // The shared lock is held through every check of the key block, so committed keys cannot
    // change while it is checked.
    std::shared_lock keys_lock(keys.mutex_);
    // Per label, the committed keys and the writer's own.
    struct Known {
      const std::string* label;
      const NodeKeys::LabelKeys* committed;
      NodeKeys::KeyMap own;
    };
    std::vector<Known> known;
    // The kind of the keys: that of the labels' earlier keys, else the first.
    ValueTag kind = ValueTag::Null;
    for (const std::string& label : labels) {
      auto existing = keys.labels_.find(label);
      const NodeKeys::LabelKeys* committed = existing == keys.labels_.end() ? nullptr : &existing->second;
      std::string column = committed ? committed->column : std::string(*key);
      ValueTag label_kind = committed ? committed->kind : ValueTag::Null;
      NodeKeys::KeyMap own;
      // The writer's own earlier imports may replace the column and kind taken from the committed
      // keys.
      if (!writes.imported_keys().empty()) own = own_keys(store, writes, label, &column, &label_kind);
      if (column != *key) {
        return failure(invalid("The nodes of label '" + label + "' are keyed by column '" + column + "', not '" +
                               std::string(*key) + "'"));
      }
      if (label_kind != ValueTag::Null) kind = label_kind;
      // Labels with no keys at all are left out, so rows skip lookups for them.
      if (committed != nullptr || own.size() > 0) known.push_back(Known{&label, committed, std::move(own)});
    }
    // Each new key with the row it is in.
    NodeKeys::KeyMap rows_of;
    if (!rows_of.reserve(rows)) return failure(out_of_memory());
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
      // When no label had keys yet, the first row's kind fixes the kind for the rest.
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
      // The writer's own keys are checked first; a committed key counts only if its node is still
      // visible at the writer's view.
      for (const Known& entry : known) {
        const NodeId* taken = entry.own.find(value);
        if (taken == nullptr && entry.committed != nullptr) {
          taken = entry.committed->nodes.find(value);
          if (taken != nullptr && !store.node_visible(*taken, view)) taken = nullptr;
        }
        if (taken != nullptr) {
          return failure(invalid(at(row, *key) + "the key " + key_text(value) + " already names node " +
                                 std::to_string(taken->value) + " of label '" + *entry.label + "'"));
        }
      }
    }
  }

  std::vector<LpgStore::PropertyColumn> properties;
  properties.reserve(table.columns.size());
  for (const arrow::ImportedColumn& column : table.columns) properties.push_back({column.name, column.values});

  // Only the first id is recorded; restore and own_keys map the i-th key to first + i.
  const NodeId first = store.create_nodes(rows, labels, properties, writer.writer().writer());
  // A table with no rows records no keys.
  if (key_column != nullptr && rows > 0) {
    try {
      writes.add_imported_keys(ImportedKeys{std::vector<std::string>(labels.begin(), labels.end()), std::string(*key),
                                            first, std::make_shared<const std::vector<Value>>(key_column->values)});
    } catch (const std::exception&) {
      return failure(out_of_memory());
    }
  }
  // Commits only a statement of the import's own; inside a caller's transaction the rows await its
  // commit.
  if (Status finished = writer.finish(); !finished) return failure(finished.error());
  return ImportedIds{first.value, rows};
}

namespace {

// Where one endpoint column's keys are looked up: the writer's own keys of
// the label first, then the committed ones.
struct EndpointKeys {
  const NodeKeys::LabelKeys* committed = nullptr;
  NodeKeys::KeyMap own;
  ValueTag kind = ValueTag::Null;
  bool keyed() const { return committed != nullptr || own.size() > 0; }
};

// The nodes that one endpoint column names, row by row.
Status resolve_endpoints(const EndpointKeys* keys, std::string_view label, const arrow::ImportedColumn& column,
                         std::vector<NodeId>& out) {
  if (!make_room(out, column.values.size())) return failure(out_of_memory());
  if (keys == nullptr) {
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
  // An empty map, so the committed lookup simply misses when the label has only the writer's own
  // keys.
  static const NodeKeys::KeyMap kNone;
  const NodeKeys::KeyMap& committed = keys->committed != nullptr ? keys->committed->nodes : kNone;
  const bool has_own = keys->own.size() > 0;
  // Hashes a little ahead of the lookups, so that the slots they probe are
  // on their way into the cache when they are needed.
  constexpr size_t kAhead = 16;
  const size_t rows = column.values.size();
  uint64_t hashes[kAhead];
  for (size_t row = 0; row < std::min(rows, kAhead); ++row) {
    hashes[row] = NodeKeys::KeyMap::hash(column.values[row]);
    committed.prefetch(hashes[row]);
  }
  for (size_t row = 0; row < rows; ++row) {
    const Value& value = column.values[row];
    const uint64_t hash = hashes[row % kAhead];
    if (row + kAhead < rows) {
      hashes[row % kAhead] = NodeKeys::KeyMap::hash(column.values[row + kAhead]);
      committed.prefetch(hashes[row % kAhead]);
    }
    if (value.is_null()) return failure(invalid(at(row, column.name) + "the endpoint is null"));
    const NodeId* found = has_own ? keys->own.find(value, hash) : nullptr;
    if (found == nullptr) found = committed.find(value, hash);
    // A miss reports a kind mismatch when the kinds differ, otherwise a key that no node of the
    // label has.
    if (found == nullptr) {
      if (value.tag() != keys->kind && keys->kind != ValueTag::Null) {
        return failure(invalid(at(row, column.name) + "the key " + key_text(value) + " is a " +
                               std::string(kind_name(value.tag())) + ", but the keys of label '" + std::string(label) +
                               "' are " + std::string(kind_name(keys->kind))));
      }
      return failure(invalid(at(row, column.name) + "no node of label '" + std::string(label) + "' has the key " +
                             key_text(value)));
    }
    out.push_back(*found);
  }
  return {};
}

}  // namespace

// Columns are looked up before the ImportWriter exists, so a missing column returns before any
// statement begins. The key lock is released before the edges are created.
Result<ImportedIds> import_edges(TransactionManager& transactions, NodeKeys& keys, std::string_view type,
                                 const arrow::ImportedTable& table, const EdgeImportSpec& spec,
                                 Transaction* transaction) {
  LpgStore& store = *transactions.store();
  auto source_column = column_named(table, spec.source, "source");
  if (!source_column) return failure(source_column.error());
  auto target_column = column_named(table, spec.target, "target");
  if (!target_column) return failure(target_column.error());
  ImportWriter writer(transactions, transaction);
  PrivateWrites& writes = writer.writer().writes();

  std::vector<NodeId> sources;
  std::vector<NodeId> targets;
  std::optional<EndpointKeys> source_keys;
  std::optional<EndpointKeys> target_keys;
  {
    std::shared_lock keys_lock(keys.mutex_);
    auto keys_of = [&](const std::optional<std::string>& label, std::optional<EndpointKeys>& out) -> Status {
      if (!label) return {};
      EndpointKeys found;
      auto existing = keys.labels_.find(*label);
      if (existing != keys.labels_.end()) {
        found.committed = &existing->second;
        found.kind = existing->second.kind;
      }
      if (!writes.imported_keys().empty()) {
        std::string column;
        ValueTag own_kind = ValueTag::Null;
        found.own = own_keys(store, writes, *label, &column, &own_kind);
        if (found.kind == ValueTag::Null) found.kind = own_kind;
      }
      // A label that is given but has no keys is an error, not a fallback to plain ids.
      if (!found.keyed()) {
        return failure(invalid("No keys are known for label '" + *label +
                               "': import its nodes with a key column first"));
      }
      out = std::move(found);
      return {};
    };
    if (Status known = keys_of(spec.source_label, source_keys); !known) return failure(known.error());
    if (Status known = keys_of(spec.target_label, target_keys); !known) return failure(known.error());
    // Without a source label the "" is passed but never used, since keys is null.
    if (Status resolved = resolve_endpoints(source_keys ? &*source_keys : nullptr, spec.source_label.value_or(""),
                                            **source_column, sources);
        !resolved) {
      return failure(resolved.error());
    }
    if (Status resolved = resolve_endpoints(target_keys ? &*target_keys : nullptr, spec.target_label.value_or(""),
                                            **target_column, targets);
        !resolved) {
      return failure(resolved.error());
    }
  }

  std::vector<LpgStore::PropertyColumn> properties;
  properties.reserve(table.columns.size());
  for (const arrow::ImportedColumn& column : table.columns) {
    // The endpoint columns, compared by address, are not stored as edge properties.
    if (&column == *source_column || &column == *target_column) continue;
    properties.push_back({column.name, column.values});
  }

  // Taken before create_edges so the diagnosis below judges visibility as the writer saw it before
  // the import.
  const ReadView view = writes.view();
  auto created = store.create_edges(sources, targets, type, properties, writer.writer().writer());
  if (!created) {
    // The import is undone before the diagnosis, which uses only the ids already resolved and the
    // view taken earlier.
    writer.abort();
    if (created.error().kind() == ErrorKind::NodeNotFound) {
      // Name the first row whose endpoint is missing.
      for (size_t row = 0; row < sources.size(); ++row) {
        for (const auto& [ids, column, keyed] :
             {std::tuple{&sources, *source_column, source_keys.has_value()},
              std::tuple{&targets, *target_column, target_keys.has_value()}}) {
          const NodeId node = (*ids)[row];
          if (store.node_visible(node, view)) continue;
          if (keyed) {
            return failure(invalid(at(row, column->name) + "the key " + key_text(column->values[row]) +
                                   " named node " + std::to_string(node.value) + ", which no longer exists"));
          }
          return failure(invalid(at(row, column->name) + "no node has the id " + std::to_string(node.value)));
        }
      }
    }
    return failure(created.error());
  }
  if (Status finished = writer.finish(); !finished) return failure(finished.error());
  // The first edge's id with the row count, so the new edges are described by their first id and a
  // count.
  return ImportedIds{created->value, sources.size()};
}

}  // namespace velmora
