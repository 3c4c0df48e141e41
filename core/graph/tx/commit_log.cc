/*
 * Turns a writer's private change list into committed changes named by text rather than by
 * dictionary id. CommittedChanges::next walks the change entries and then the imported key sets,
 * one per call, filling a single reused ChangeView whose texts come from a DictionaryNames cache
 * that resolves ids through the LpgStore. ChangeView::to_change makes an owned CommittedChange
 * from such a view, and copy drains the iterator into a vector of them. committed_changes wraps
 * the whole path with a fresh cache.
 */
#include "core/graph/tx/commit_log.h"

#include "core/common/text_format.h"
#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

// Fills the fields every factory shares. `text` carries the edge type, property key, label or
// import column, depending on the kind; kinds with no text or value leave them default.
CommittedChange make(CommittedChange::Kind kind, uint64_t id, std::string text = {}, Value value = {}) {
  CommittedChange change;
  change.kind = kind;
  change.id = id;
  change.text = std::move(text);
  change.value = std::move(value);
  return change;
}


}  // namespace

CommittedChange CommittedChange::create_node(NodeId id, std::vector<std::string> labels) {
  CommittedChange change = make(Kind::CreateNode, id.value);
  change.labels = std::move(labels);
  return change;
}

CommittedChange CommittedChange::create_edge(EdgeId id, NodeId source, NodeId target, std::string type) {
  CommittedChange change = make(Kind::CreateEdge, id.value, std::move(type));
  change.source = source;
  change.target = target;
  return change;
}

CommittedChange CommittedChange::delete_node(NodeId id) { return make(Kind::DeleteNode, id.value); }
CommittedChange CommittedChange::delete_edge(EdgeId id) { return make(Kind::DeleteEdge, id.value); }

CommittedChange CommittedChange::set_node_property(NodeId id, std::string key, Value value) {
  return make(Kind::SetNodeProperty, id.value, std::move(key), std::move(value));
}

CommittedChange CommittedChange::set_edge_property(EdgeId id, std::string key, Value value) {
  return make(Kind::SetEdgeProperty, id.value, std::move(key), std::move(value));
}

CommittedChange CommittedChange::remove_node_property(NodeId id, std::string key) {
  return make(Kind::RemoveNodeProperty, id.value, std::move(key));
}

CommittedChange CommittedChange::remove_edge_property(EdgeId id, std::string key) {
  return make(Kind::RemoveEdgeProperty, id.value, std::move(key));
}

CommittedChange CommittedChange::add_label(NodeId id, std::string label) {
  return make(Kind::AddLabel, id.value, std::move(label));
}

CommittedChange CommittedChange::remove_label(NodeId id, std::string label) {
  return make(Kind::RemoveLabel, id.value, std::move(label));
}

// The first id of the import becomes `id` and its column becomes `text`; labels and keys are taken
// from the import record.
CommittedChange CommittedChange::import_keys(const ImportedKeys& keys) {
  CommittedChange change = make(Kind::ImportKeys, keys.first.value, keys.column);
  change.labels = keys.labels;
  change.keys = keys.values;
  return change;
}

// Renders each kind as a call-like string with every text passed through append_quoted, so a name
// with quotes or separators stays readable; ImportKeys reports only how many keys it carries.
std::string CommittedChange::debug_text() const {
  const std::string id_text = std::to_string(id);
  auto quoted = [](const std::string& text) {
    std::string out;
    append_quoted(out, text);
    return out;
  };
  switch (kind) {
    case Kind::CreateNode: {
      std::string text = "CreateNode(" + id_text + ", [";
      for (size_t index = 0; index < labels.size(); ++index) {
        if (index > 0) text += ", ";
        text += quoted(labels[index]);
      }
      return text + "])";
    }
    case Kind::CreateEdge:
      return "CreateEdge(" + id_text + ", " + std::to_string(source.value) + " -> " + std::to_string(target.value) +
             ", " + quoted(text) + ")";
    case Kind::DeleteNode:
      return "DeleteNode(" + id_text + ")";
    case Kind::DeleteEdge:
      return "DeleteEdge(" + id_text + ")";
    case Kind::SetNodeProperty:
      return "SetNodeProperty(" + id_text + ", " + quoted(text) + ", " + value.debug_text() + ")";
    case Kind::SetEdgeProperty:
      return "SetEdgeProperty(" + id_text + ", " + quoted(text) + ", " + value.debug_text() + ")";
    case Kind::RemoveNodeProperty:
      return "RemoveNodeProperty(" + id_text + ", " + quoted(text) + ")";
    case Kind::RemoveEdgeProperty:
      return "RemoveEdgeProperty(" + id_text + ", " + quoted(text) + ")";
    case Kind::AddLabel:
      return "AddLabel(" + id_text + ", " + quoted(text) + ")";
    case Kind::RemoveLabel:
      return "RemoveLabel(" + id_text + ", " + quoted(text) + ")";
    case Kind::ImportKeys: {
      std::string out = "ImportKeys(" + id_text + ", [";
      for (size_t index = 0; index < labels.size(); ++index) {
        if (index > 0) out += ", ";
        out += quoted(labels[index]);
      }
      // A null key list counts as 0 keys.
      return out + "], " + quoted(text) + ", " + std::to_string(keys ? keys->size() : 0) + " keys)";
    }
  }
  // Only a value outside the listed kinds reaches this line.
  return {};
}

// Makes an owned change from a borrowed view: the text is copied once into text_copy, the labels
// into a new vector, and the value is passed on as a Value. An ImportKeys view returns a copy of
// the change the iterator built for it.
CommittedChange ChangeView::to_change() const {
  using Kind = CommittedChange::Kind;
  const std::string text_copy(text);
  switch (kind) {
    case Kind::CreateNode: return CommittedChange::create_node(NodeId(id), {labels.begin(), labels.end()});
    case Kind::CreateEdge: return CommittedChange::create_edge(EdgeId(id), source, target, text_copy);
    case Kind::DeleteNode: return CommittedChange::delete_node(NodeId(id));
    case Kind::DeleteEdge: return CommittedChange::delete_edge(EdgeId(id));
    // value must point at a Value here; next sets it for exactly the two property-set kinds.
    case Kind::SetNodeProperty: return CommittedChange::set_node_property(NodeId(id), text_copy, *value);
    case Kind::SetEdgeProperty: return CommittedChange::set_edge_property(EdgeId(id), text_copy, *value);
    case Kind::RemoveNodeProperty: return CommittedChange::remove_node_property(NodeId(id), text_copy);
    case Kind::RemoveEdgeProperty: return CommittedChange::remove_edge_property(EdgeId(id), text_copy);
    case Kind::AddLabel: return CommittedChange::add_label(NodeId(id), text_copy);
    case Kind::RemoveLabel: return CommittedChange::remove_label(NodeId(id), text_copy);
    case Kind::ImportKeys: return *import;
  }
  // Only a kind outside the enumeration gets here; it yields a DeleteNode for the view's id.
  return CommittedChange::delete_node(NodeId(id));
}

// Caches names per dictionary kind, indexed by id. When a different store is passed, every cache
// is cleared, because ids only mean something in the store that issued them. An id that fails to
// resolve returns an empty view and is not cached, so a later call asks the store again. For
// example, resolving id 7 while 3 entries exist grows the vector to 8, and slots 3 to 6 stay unset
// until asked for.
template <typename Resolve>
std::string_view DictionaryNames::name(const LpgStore& store, Kind kind, uint32_t id, Resolve&& resolve) {
  if (store_ != &store) {
    for (auto& names : names_) names.clear();
    store_ = &store;
  }
  std::vector<std::optional<SharedString>>& names = names_[kind];
  if (id < names.size() && names[id]) return names[id]->view();
  std::optional<SharedString> resolved = resolve();
  if (!resolved) return {};
  if (id >= names.size()) names.resize(size_t{id} + 1);
  names[id] = std::move(resolved);
  return names[id]->view();
}

std::string_view DictionaryNames::label(const LpgStore& store, LabelId id) {
  return name(store, Labels, id, [&] { return store.label_name(id); });
}

std::string_view DictionaryNames::edge_type(const LpgStore& store, EdgeTypeId id) {
  return name(store, EdgeTypes, id, [&] { return store.edge_type_name(id); });
}

// The store gives a PropertyKey; only its text is cached.
std::string_view DictionaryNames::node_key(const LpgStore& store, PropertyKeyId id) {
  return name(store, NodeKeys, id, [&]() -> std::optional<SharedString> {
    const std::optional<PropertyKey> key = store.node_property_name(id);
    if (!key) return std::nullopt;
    return key->text();
  });
}

std::string_view DictionaryNames::edge_key(const LpgStore& store, PropertyKeyId id) {
  return name(store, EdgeKeys, id, [&]() -> std::optional<SharedString> {
    const std::optional<PropertyKey> key = store.edge_property_name(id);
    if (!key) return std::nullopt;
    return key->text();
  });
}

// Returns one view for each change entry, then one for each imported key set, then nullptr. The
// returned pointer always refers to view_, which each call resets and overwrites, so a caller must
// use or copy it before calling again. Its texts and labels point into the name cache.
const ChangeView* CommittedChanges::next() {
  using Kind = CommittedChange::Kind;
  const std::vector<Change>& changes = writes_.changes().changes();
  while (change_ < changes.size()) {
    const Change& change = changes[change_++];
    view_ = ChangeView{};
    view_.id = change.id;
    switch (change.kind) {
      case ChangeKind::CreateNode: {
        view_.kind = Kind::CreateNode;
        labels_.clear();
        // The labels are read from the store as the writer sees the node now, through its view,
        // rather than taken from the change entry.
        for (LabelId label : store_.node_label_ids(NodeId(change.id), writes_.view())) {
          labels_.push_back(names_.label(store_, label));
        }
        view_.labels = labels_;
        return &view_;
      }
      case ChangeKind::CreateEdge: {
        const std::optional<EdgeEndpoints> record = store_.edge_record(EdgeId(change.id));
        // An edge with no record in the store is skipped, and the loop moves on to the next entry
        // instead of returning.
        if (!record) continue;
        view_.kind = Kind::CreateEdge;
        view_.source = record->source;
        view_.target = record->target;
        view_.text = names_.edge_type(store_, record->type);
        return &view_;
      }
      case ChangeKind::DeleteNode: view_.kind = Kind::DeleteNode; return &view_;
      case ChangeKind::DeleteEdge: view_.kind = Kind::DeleteEdge; return &view_;
      case ChangeKind::SetNodeProperty:
        view_.kind = Kind::SetNodeProperty;
        view_.text = names_.node_key(store_, change.key);
        // The view borrows the value from the writer's change list.
        view_.value = &change.value;
        return &view_;
      case ChangeKind::SetEdgeProperty:
        view_.kind = Kind::SetEdgeProperty;
        view_.text = names_.edge_key(store_, change.key);
        view_.value = &change.value;
        return &view_;
      case ChangeKind::RemoveNodeProperty:
        view_.kind = Kind::RemoveNodeProperty;
        view_.text = names_.node_key(store_, change.key);
        return &view_;
      case ChangeKind::RemoveEdgeProperty:
        view_.kind = Kind::RemoveEdgeProperty;
        view_.text = names_.edge_key(store_, change.key);
        return &view_;
      case ChangeKind::AddLabel:
        view_.kind = Kind::AddLabel;
        view_.text = names_.label(store_, change.key);
        return &view_;
      case ChangeKind::RemoveLabel:
        view_.kind = Kind::RemoveLabel;
        view_.text = names_.label(store_, change.key);
        return &view_;
    }
  }
  // Imports are reached only once every change entry is used up. Each one is built into
  // import_change_, which the view points to, so it too is replaced on the next call.
  const std::vector<PrivateWrites::Keys>& imported = writes_.imported_keys();
  if (import_ < imported.size()) {
    import_change_ = CommittedChange::import_keys(imported[import_++].keys);
    view_ = ChangeView{};
    view_.kind = Kind::ImportKeys;
    view_.id = import_change_.id;
    view_.import = &import_change_;
    return &view_;
  }
  return nullptr;
}

std::vector<CommittedChange> CommittedChanges::copy() {
  std::vector<CommittedChange> out;
  // Reserves room for the change entries not yet read; min keeps the subtraction from wrapping
  // when change_ is past the end. Skipped edges and imports can make the final count differ.
  out.reserve(writes_.changes().size() - std::min(change_, writes_.changes().size()));
  while (const ChangeView* change = next()) out.push_back(change->to_change());
  return out;
}

// Uses a fresh name cache, so names are resolved from this store alone.
std::vector<CommittedChange> committed_changes(const LpgStore& store, const PrivateWrites& writes) {
  DictionaryNames names;
  CommittedChanges changes(store, writes, names);
  return changes.copy();
}

}  // namespace velmora
