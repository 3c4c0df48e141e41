/*
 * Binds the Python `Node` and `Edge` types, each carrying a NodeSnapshot or EdgeSnapshot in its
 * instance storage. new_object allocates the Python object and builds an empty snapshot in place;
 * the store then fills it through the EntitySink overrides (reserve, add_property, add_label,
 * set_type), or node_object and edge_object copy a store Node or Edge into it. Python reads go
 * through find_property, a binary search over properties kept in key order, and to_python, which
 * builds short texts straight into `str`. init_graph must run before any object is made, since it
 * sets the type pointers new_object uses.
 */
#include "python/src/graph.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/common/text_format.h"
#include "core/graph/lpg/store.h"
#include "python/src/conversions.h"

namespace velmora::python {
namespace {

// The Python types, set once when the module registers them.
PyTypeObject* node_type = nullptr;
PyTypeObject* edge_type = nullptr;

// Binary search, so it relies on the entries having been added in ascending key order;
// add_property does not sort. With keys ["age", "name"], "zip" lands past the end and "b" lands on
// "name", and both return nullptr. The pointer is valid only while the snapshot lives.
const StoredValue* find_property(std::span<const SnapshotProperty> properties, std::string_view key) {
  auto position = std::lower_bound(
      properties.begin(), properties.end(), key,
      [](const SnapshotProperty& entry, std::string_view wanted) { return entry.first.view() < wanted; });
  return position == properties.end() || position->first.view() != key ? nullptr : &position->second;
}

// PyUnicode_FromStringAndSize decodes the bytes as UTF-8 and returns null with a Python error set
// on failure, which python_error rethrows; steal takes over the new reference. Any value that is
// not a short text goes through value_to_python.
nb::object to_python(const StoredValue& value) {
  if (!value.is_short_text()) return value_to_python(*value.held());
  const std::string_view text = value.short_text();
  PyObject* string = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (string == nullptr) throw nb::python_error();
  return nb::steal(string);
}

// Members shared by Node and Edge: both hold their properties ordered by key.

template <typename Entity>
nb::object property(const Entity& entity, nb::handle key) {
  // text_argument names "key" in its errors; a missing property gives None rather than raising.
  const StoredValue* value = entity.property(text_argument(key, "key"));
  return value == nullptr ? nb::none() : to_python(*value);
}

template <typename Entity>
nb::object property_or_key_error(const Entity& entity, nb::handle key) {
  // The name is kept so the KeyError can quote it, for example "Property 'age' not found".
  const std::string_view name = text_argument(key, "key");
  const StoredValue* value = entity.property(name);
  if (value == nullptr) raise_exception(PyExc_KeyError, "Property '" + std::string(name) + "' not found");
  return to_python(*value);
}

template <typename Entity>
bool has_property(const Entity& entity, nb::handle key) {
  // Only checks that the key exists; no value is converted.
  return entity.property(text_argument(key, "key")) != nullptr;
}

template <typename Entity>
nb::dict properties(const Entity& entity) {
  // A fresh dict on each call, filled in the snapshot's key order; keys are built from view data
  // and size, so they need no terminating null.
  nb::dict result;
  for (const auto& [key, value] : entity.properties()) {
    result[nb::str(key.view().data(), key.view().size())] = to_python(value);
  }
  return result;
}

// A new list on each call, so changing it leaves the snapshot as it was.
nb::list labels(const NodeSnapshot& node) {
  nb::list result;
  for (const SharedString& label : node.labels()) result.append(nb::str(label.data(), label.size()));
  return result;
}

// Properties are elided as {...}; labels go through append_quoted. A node with id 7 and no labels
// gives "Node(id=7, labels=[], properties={...})".
std::string node_repr(const NodeSnapshot& node) {
  std::string text = "Node(id=" + std::to_string(node.id().value) + ", labels=[";
  for (size_t position = 0; position < node.labels().size(); ++position) {
    if (position > 0) text += ", ";
    append_quoted(text, node.labels()[position].view());
  }
  text += "], properties={...})";
  return text;
}

// A pattern-like form with unquoted labels joined by ':'. Id 7 with labels Person and Admin gives
// "(:Person:Admin {id: 7})"; with no labels, "(: {id: 7})".
std::string node_str(const NodeSnapshot& node) {
  std::string text = "(:";
  for (size_t position = 0; position < node.labels().size(); ++position) {
    if (position > 0) text += ":";
    text += node.labels()[position].view();
  }
  text += " {id: " + std::to_string(node.id().value) + "})";
  return text;
}

// With id 3, type KNOWS, source 1 and target 2 this gives "Edge(id=3, type='KNOWS', source=1,
// target=2)".
std::string edge_repr(const EdgeSnapshot& edge) {
  return "Edge(id=" + std::to_string(edge.id().value) + ", type='" + edge.type().str() +
         "', source=" + std::to_string(edge.source().value) + ", target=" + std::to_string(edge.target().value) + ")";
}

// The endpoints are left out as empty parentheses: "()-[:KNOWS]->() (id=3)".
std::string edge_str(const EdgeSnapshot& edge) {
  return "()-[:" + edge.type().str() + "]->() (id=" + std::to_string(edge.id().value) + ")";
}

// A new object of a bound snapshot type, its snapshot made in place.
template <typename Snapshot, typename Id>
nb::object new_object(PyTypeObject* type, Id id) {
  // inst_alloc gives storage without a constructed payload; the placement new builds the snapshot
  // there, and inst_mark_ready marks it constructed so nanobind destroys it with the object.
  nb::object object = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(type)));
  new (nb::inst_ptr<Snapshot>(object)) Snapshot(id);
  nb::inst_mark_ready(object);
  return object;
}

// The notebook display lives in Python, beside the shell's value formatting.
nb::object display_helper(const char* name) { return nb::module_::import_("velmora._display").attr(name); }

constexpr const char* kNodeDoc =
    "A node as read from the database: its id, labels and properties.\n"
    "\n"
    "A snapshot: later changes to the database do not show in it. ``node[key]``\n"
    "reads a property and raises KeyError when it is missing; ``key in node``\n"
    "tells whether it exists.";

constexpr const char* kEdgeDoc =
    "An edge as read from the database: its id, source and target node ids,\n"
    "type and properties.\n"
    "\n"
    "A snapshot: later changes to the database do not show in it. ``edge[key]``\n"
    "reads a property and raises KeyError when it is missing; ``key in edge``\n"
    "tells whether it exists.";

}  // namespace

const StoredValue* NodeSnapshot::property(std::string_view key) const { return find_property(properties(), key); }

bool NodeSnapshot::has_label(std::string_view label) const {
  // A linear scan, compared by view; labels are not kept in any order.
  return std::any_of(labels_.begin(), labels_.end(), [label](const SharedString& text) { return text.view() == label; });
}

// Within the inline capacities (two labels, four properties) this allocates nothing.
void NodeSnapshot::reserve(size_t label_count, size_t property_count) {
  labels_.reserve(label_count);
  properties_.reserve(property_count);
}

// Appends as given, with no sorting or duplicate check; find_property needs the caller to supply
// keys in ascending order.
void NodeSnapshot::add_property(const PropertyKey& key, const StoredValue& value) {
  properties_.emplace_back(key, value);
}

void NodeSnapshot::add_label(const SharedString& label) { labels_.emplace_back(label); }

const StoredValue* EdgeSnapshot::property(std::string_view key) const { return find_property(properties(), key); }

// Edges have no labels, so the label count is ignored.
void EdgeSnapshot::reserve(size_t, size_t property_count) { properties_.reserve(property_count); }

void EdgeSnapshot::add_property(const PropertyKey& key, const StoredValue& value) {
  properties_.emplace_back(key, value);
}

// Needs the interpreter lock and a node_type set by init_graph.
nb::object new_node_object(NodeId id) { return new_object<NodeSnapshot>(node_type, id); }

// The argument must be a `Node` object; the reference lives only as long as that object.
NodeSnapshot& node_snapshot(nb::handle node) { return *nb::inst_ptr<NodeSnapshot>(node); }

nb::object new_edge_object(EdgeId id) { return new_object<EdgeSnapshot>(edge_type, id); }

EdgeSnapshot& edge_snapshot(nb::handle edge) { return *nb::inst_ptr<EdgeSnapshot>(edge); }

// Properties are copied in the Node's own iteration order, which find_property then relies on
// being ascending by key.
nb::object node_object(const Node& node) {
  nb::object object = new_node_object(node.id);
  NodeSnapshot& snapshot = node_snapshot(object);
  snapshot.reserve(node.labels.size(), node.properties.size());
  for (const auto& [key, value] : node.properties) snapshot.add_property(key, StoredValue(value));
  for (const SharedString& label : node.labels) snapshot.add_label(label);
  return object;
}

nb::object edge_object(const Edge& edge) {
  nb::object object = new_edge_object(edge.id);
  EdgeSnapshot& snapshot = edge_snapshot(object);
  snapshot.set_endpoints(edge.source, edge.target);
  snapshot.set_type(edge.type);
  // Zero labels, since EdgeSnapshot::reserve ignores the label count anyway.
  snapshot.reserve(0, edge.properties.size());
  for (const auto& [key, value] : edge.properties) snapshot.add_property(key, StoredValue(value));
  return object;
}

void init_graph(nb::module_& module) {
  // Nodes and edges are made and dropped at a high rate by point reads: their
  // Python objects are kept in a pool for reuse.
  auto node_class = nb::class_<NodeSnapshot>(module, "Node", kNodeDoc, nb::pooled());
  // Captured straight after registration so new_node_object can make `Node` objects without a
  // lookup. `.none()` on the arguments below lets None reach text_argument, which then judges it
  // and names the argument.
  node_type = reinterpret_cast<PyTypeObject*>(node_class.ptr());
  node_class.def_prop_ro("id", [](const NodeSnapshot& node) { return node.id().value; }, "The node's id.")
      .def_prop_ro("labels", &labels, nb::sig("def labels(self) -> list[str]"), "A new list of the node's labels.")
      .def("get", &property<NodeSnapshot>, nb::arg("key").none(), nb::sig("def get(self, key: str) -> typing.Any"),
           "The property ``key``, or None when the node has no such property.")
      .def("properties", &properties<NodeSnapshot>, nb::sig("def properties(self) -> dict[str, typing.Any]"),
           "A new dict of all the node's properties.")
      .def(
          "has_label",
          [](const NodeSnapshot& node, nb::handle label) { return node.has_label(text_argument(label, "label")); },
          nb::arg("label").none(), nb::sig("def has_label(self, label: str) -> bool"), "Whether the node has this label.")
      .def("__getitem__", &property_or_key_error<NodeSnapshot>, nb::arg("key").none(),
           nb::sig("def __getitem__(self, key: str) -> typing.Any"),
           "The property ``key``; raises KeyError when the node has no such property.")
      .def("__contains__", &has_property<NodeSnapshot>, nb::arg("key").none(), nb::sig("def __contains__(self, key: str) -> bool"),
           "Whether the node has the property ``key``.")
      .def("__repr__", &node_repr, nb::sig("def __repr__(self) -> str"))
      .def("__str__", &node_str, nb::sig("def __str__(self) -> str"))
      .def(
          "_repr_html_", [](nb::handle self) { return display_helper("node_html")(self); },
          nb::sig("def _repr_html_(self) -> str"), "The node's id, labels and properties as HTML.");

  auto edge_class = nb::class_<EdgeSnapshot>(module, "Edge", kEdgeDoc, nb::pooled());
  // Same as for `Node`: new_edge_object uses this pointer.
  edge_type = reinterpret_cast<PyTypeObject*>(edge_class.ptr());
  edge_class.def_prop_ro("id", [](const EdgeSnapshot& edge) { return edge.id().value; }, "The edge's id.")
      .def_prop_ro("source_id", [](const EdgeSnapshot& edge) { return edge.source().value; }, "The id of the source node.")
      .def_prop_ro("target_id", [](const EdgeSnapshot& edge) { return edge.target().value; }, "The id of the target node.")
      .def_prop_ro(
          "edge_type", [](const EdgeSnapshot& edge) { return nb::str(edge.type().data(), edge.type().size()); },
          nb::sig("def edge_type(self) -> str"), "The edge's type.")
      .def("get", &property<EdgeSnapshot>, nb::arg("key").none(), nb::sig("def get(self, key: str) -> typing.Any"),
           "The property ``key``, or None when the edge has no such property.")
      .def("properties", &properties<EdgeSnapshot>, nb::sig("def properties(self) -> dict[str, typing.Any]"),
           "A new dict of all the edge's properties.")
      .def("__getitem__", &property_or_key_error<EdgeSnapshot>, nb::arg("key").none(),
           nb::sig("def __getitem__(self, key: str) -> typing.Any"),
           "The property ``key``; raises KeyError when the edge has no such property.")
      .def("__contains__", &has_property<EdgeSnapshot>, nb::arg("key").none(), nb::sig("def __contains__(self, key: str) -> bool"),
           "Whether the edge has the property ``key``.")
      .def("__repr__", &edge_repr, nb::sig("def __repr__(self) -> str"))
      .def("__str__", &edge_str, nb::sig("def __str__(self) -> str"))
      .def(
          "_repr_html_", [](nb::handle self) { return display_helper("edge_html")(self); },
          nb::sig("def _repr_html_(self) -> str"), "The edge's id, type, endpoints and properties as HTML.");
}

}  // namespace velmora::python
