#include "core/graph/tx/commit_log.h"

#include "core/common/text_format.h"
#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

CommittedChange make(CommittedChange::Kind kind, uint64_t id, std::string text = {}, Value value = {}) {
  CommittedChange change;
  change.kind = kind;
  change.id = id;
  change.text = std::move(text);
  change.value = std::move(value);
  return change;
}

std::string name_of(const std::optional<PropertyKey>& key) { return key ? std::string(key->view()) : std::string(); }
std::string name_of(const std::optional<SharedString>& text) { return text ? text->str() : std::string(); }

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

CommittedChange CommittedChange::import_keys(const ImportedKeys& keys) {
  CommittedChange change = make(Kind::ImportKeys, keys.first.value, keys.column);
  change.labels = keys.labels;
  change.keys = keys.values;
  return change;
}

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
      return out + "], " + quoted(text) + ", " + std::to_string(keys ? keys->size() : 0) + " keys)";
    }
  }
  return {};
}

std::vector<CommittedChange> committed_changes(const LpgStore& store, const PrivateWrites& writes) {
  std::vector<CommittedChange> out;
  out.reserve(writes.changes().size());
  for (const Change& change : writes.changes().changes()) {
    switch (change.kind) {
      case ChangeKind::CreateNode: {
        std::vector<std::string> labels;
        for (const SharedString& label : store.node_labels(NodeId(change.id), writes.view())) labels.push_back(label.str());
        out.push_back(CommittedChange::create_node(NodeId(change.id), std::move(labels)));
        break;
      }
      case ChangeKind::CreateEdge: {
        const auto record = store.edge_record(EdgeId(change.id));
        if (!record) break;
        out.push_back(CommittedChange::create_edge(EdgeId(change.id), record->source, record->target,
                                                   name_of(store.edge_type_name(record->type))));
        break;
      }
      case ChangeKind::DeleteNode:
        out.push_back(CommittedChange::delete_node(NodeId(change.id)));
        break;
      case ChangeKind::DeleteEdge:
        out.push_back(CommittedChange::delete_edge(EdgeId(change.id)));
        break;
      case ChangeKind::SetNodeProperty:
        out.push_back(CommittedChange::set_node_property(NodeId(change.id), name_of(store.node_property_name(change.key)),
                                                         change.value));
        break;
      case ChangeKind::SetEdgeProperty:
        out.push_back(CommittedChange::set_edge_property(EdgeId(change.id), name_of(store.edge_property_name(change.key)),
                                                         change.value));
        break;
      case ChangeKind::RemoveNodeProperty:
        out.push_back(
            CommittedChange::remove_node_property(NodeId(change.id), name_of(store.node_property_name(change.key))));
        break;
      case ChangeKind::RemoveEdgeProperty:
        out.push_back(
            CommittedChange::remove_edge_property(EdgeId(change.id), name_of(store.edge_property_name(change.key))));
        break;
      case ChangeKind::AddLabel:
        out.push_back(CommittedChange::add_label(NodeId(change.id), name_of(store.label_name(change.key))));
        break;
      case ChangeKind::RemoveLabel:
        out.push_back(CommittedChange::remove_label(NodeId(change.id), name_of(store.label_name(change.key))));
        break;
    }
  }
  for (const PrivateWrites::Keys& imported : writes.imported_keys()) out.push_back(CommittedChange::import_keys(imported.keys));
  return out;
}

}  // namespace velmora
