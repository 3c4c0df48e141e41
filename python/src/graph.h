#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <string_view>
#include <utility>

#include "core/common/ids.h"
#include "core/common/shared_string.h"
#include "core/common/value.h"
#include "core/graph/lpg/store.h"
#include "python/src/inline_vector.h"

namespace velmora::python {

namespace nb = nanobind;

// One property of a snapshot, its value as the store held it.
using SnapshotProperty = std::pair<PropertyKey, StoredValue>;

// What a Python `Node` holds: a snapshot of one node, which the store fills in
// place (it is the sink of LpgStore::read_node). A node with few labels and
// properties needs no memory beyond its Python object.
class NodeSnapshot final : public EntitySink {
 public:
  explicit NodeSnapshot(NodeId id) : id_(id) {}

  NodeId id() const { return id_; }
  void set_id(NodeId id) { id_ = id; }
  std::span<const SharedString> labels() const { return labels_.span(); }
  // Ordered by key.
  std::span<const SnapshotProperty> properties() const { return properties_.span(); }
  const StoredValue* property(std::string_view key) const;
  bool has_label(std::string_view label) const;

  void reserve(size_t label_count, size_t property_count) override;
  void add_property(const PropertyKey& key, const StoredValue& value) override;
  void add_label(const SharedString& label) override;

 private:
  NodeId id_;
  InlineVector<SharedString, 2> labels_;
  InlineVector<SnapshotProperty, 4> properties_;
};

// What a Python `Edge` holds, filled in place by LpgStore::read_edge.
class EdgeSnapshot final : public EntitySink {
 public:
  explicit EdgeSnapshot(EdgeId id) : id_(id) {}

  EdgeId id() const { return id_; }
  void set_id(EdgeId id) { id_ = id; }
  NodeId source() const { return source_; }
  NodeId target() const { return target_; }
  void set_endpoints(NodeId source, NodeId target) {
    source_ = source;
    target_ = target;
  }
  const SharedString& type() const { return type_; }
  // Ordered by key.
  std::span<const SnapshotProperty> properties() const { return properties_.span(); }
  const StoredValue* property(std::string_view key) const;

  void reserve(size_t label_count, size_t property_count) override;
  void add_property(const PropertyKey& key, const StoredValue& value) override;
  void set_type(const SharedString& type) override { type_ = type; }

 private:
  EdgeId id_;
  NodeId source_;
  NodeId target_;
  SharedString type_;
  InlineVector<SnapshotProperty, 2> properties_;
};

// A new Python `Node` (`Edge`) whose snapshot is empty, for the store to fill,
// and the snapshot inside such an object. Making the object needs the
// interpreter lock; filling its snapshot does not, as long as no other thread
// can see the object yet.
nb::object new_node_object(NodeId id);
NodeSnapshot& node_snapshot(nb::handle node);
nb::object new_edge_object(EdgeId id);
EdgeSnapshot& edge_snapshot(nb::handle edge);

// A Python `Node` (`Edge`) with the contents of the store's snapshot type.
nb::object node_object(const Node& node);
nb::object edge_object(const Edge& edge);

// Registers `Node` and `Edge`.
void init_graph(nb::module_& module);

}  // namespace velmora::python
