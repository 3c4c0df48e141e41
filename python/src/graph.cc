#include "python/src/graph.h"

#include <string>
#include <vector>

#include "core/common/text_format.h"
#include "core/graph/lpg/store.h"
#include "python/src/conversions.h"

namespace velmora::python {
namespace {

// Members shared by Node and Edge: both hold their properties ordered by key.

template <typename Entity>
nb::object property(const Entity& entity, nb::handle key) {
  const Value* value = entity.property(text_argument(key, "key"));
  return value == nullptr ? nb::none() : value_to_python(*value);
}

template <typename Entity>
nb::object property_or_key_error(const Entity& entity, nb::handle key) {
  const std::string_view name = text_argument(key, "key");
  const Value* value = entity.property(name);
  if (value == nullptr) raise_exception(PyExc_KeyError, "Property '" + std::string(name) + "' not found");
  return value_to_python(*value);
}

template <typename Entity>
bool has_property(const Entity& entity, nb::handle key) {
  return entity.property(text_argument(key, "key")) != nullptr;
}

template <typename Entity>
nb::dict properties(const Entity& entity) {
  nb::dict result;
  for (const auto& [key, value] : entity.properties) {
    result[nb::str(key.view().data(), key.view().size())] = value_to_python(value);
  }
  return result;
}

nb::list labels(const Node& node) {
  nb::list result;
  for (const SharedString& label : node.labels) result.append(nb::str(label.data(), label.size()));
  return result;
}

std::string node_repr(const Node& node) {
  std::string text = "Node(id=" + std::to_string(node.id.value) + ", labels=[";
  for (size_t position = 0; position < node.labels.size(); ++position) {
    if (position > 0) text += ", ";
    append_quoted(text, node.labels[position].view());
  }
  text += "], properties={...})";
  return text;
}

std::string node_str(const Node& node) {
  std::string text = "(:";
  for (size_t position = 0; position < node.labels.size(); ++position) {
    if (position > 0) text += ":";
    text += node.labels[position].view();
  }
  text += " {id: " + std::to_string(node.id.value) + "})";
  return text;
}

std::string edge_repr(const Edge& edge) {
  return "Edge(id=" + std::to_string(edge.id.value) + ", type='" + edge.type.str() +
         "', source=" + std::to_string(edge.source.value) + ", target=" + std::to_string(edge.target.value) + ")";
}

std::string edge_str(const Edge& edge) {
  return "()-[:" + edge.type.str() + "]->() (id=" + std::to_string(edge.id.value) + ")";
}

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

void init_graph(nb::module_& module) {
  // Nodes and edges are made and dropped at a high rate by point reads: their
  // Python objects are kept in a pool for reuse.
  nb::class_<Node>(module, "Node", kNodeDoc, nb::pooled())
      .def_prop_ro("id", [](const Node& node) { return node.id.value; }, "The node's id.")
      .def_prop_ro("labels", &labels, nb::sig("def labels(self) -> list[str]"), "A new list of the node's labels.")
      .def("get", &property<Node>, nb::arg("key").none(), nb::sig("def get(self, key: str) -> typing.Any"),
           "The property ``key``, or None when the node has no such property.")
      .def("properties", &properties<Node>, nb::sig("def properties(self) -> dict[str, typing.Any]"),
           "A new dict of all the node's properties.")
      .def(
          "has_label",
          [](const Node& node, nb::handle label) { return node.has_label(text_argument(label, "label")); },
          nb::arg("label").none(), nb::sig("def has_label(self, label: str) -> bool"), "Whether the node has this label.")
      .def("__getitem__", &property_or_key_error<Node>, nb::arg("key").none(),
           nb::sig("def __getitem__(self, key: str) -> typing.Any"),
           "The property ``key``; raises KeyError when the node has no such property.")
      .def("__contains__", &has_property<Node>, nb::arg("key").none(), nb::sig("def __contains__(self, key: str) -> bool"),
           "Whether the node has the property ``key``.")
      .def("__repr__", &node_repr, nb::sig("def __repr__(self) -> str"))
      .def("__str__", &node_str, nb::sig("def __str__(self) -> str"));

  nb::class_<Edge>(module, "Edge", kEdgeDoc, nb::pooled())
      .def_prop_ro("id", [](const Edge& edge) { return edge.id.value; }, "The edge's id.")
      .def_prop_ro("source_id", [](const Edge& edge) { return edge.source.value; }, "The id of the source node.")
      .def_prop_ro("target_id", [](const Edge& edge) { return edge.target.value; }, "The id of the target node.")
      .def_prop_ro(
          "edge_type", [](const Edge& edge) { return nb::str(edge.type.data(), edge.type.size()); },
          nb::sig("def edge_type(self) -> str"), "The edge's type.")
      .def("get", &property<Edge>, nb::arg("key").none(), nb::sig("def get(self, key: str) -> typing.Any"),
           "The property ``key``, or None when the edge has no such property.")
      .def("properties", &properties<Edge>, nb::sig("def properties(self) -> dict[str, typing.Any]"),
           "A new dict of all the edge's properties.")
      .def("__getitem__", &property_or_key_error<Edge>, nb::arg("key").none(),
           nb::sig("def __getitem__(self, key: str) -> typing.Any"),
           "The property ``key``; raises KeyError when the edge has no such property.")
      .def("__contains__", &has_property<Edge>, nb::arg("key").none(), nb::sig("def __contains__(self, key: str) -> bool"),
           "Whether the edge has the property ``key``.")
      .def("__repr__", &edge_repr, nb::sig("def __repr__(self) -> str"))
      .def("__str__", &edge_str, nb::sig("def __str__(self) -> str"));
}

}  // namespace velmora::python
