/*
 * Builds the printable forms of identifiers, property keys and entity ids. to_string gives the
 * bare decimal for messages, while debug_text wraps values in their type name for diagnostics.
 */
#include "core/common/ids.h"

#include "core/common/text_format.h"

namespace velmora {
namespace {

template <typename Tag>
std::string identifier_debug_text(std::string_view type_name, Identifier<Tag> id) {
  std::string out(type_name);
  out += '(';
  // The all-ones sentinel prints as INVALID rather than its decimal value.
  out += id.is_invalid() ? std::string("INVALID") : std::to_string(id.value);
  out += ')';
  return out;
}

}  // namespace

std::string to_string(NodeId id) { return std::to_string(id.value); }
std::string to_string(EdgeId id) { return std::to_string(id.value); }

std::string debug_text(NodeId id) { return identifier_debug_text("NodeId", id); }
std::string debug_text(EdgeId id) { return identifier_debug_text("EdgeId", id); }
std::string debug_text(EpochId id) { return "EpochId(" + std::to_string(id.value) + ")"; }
std::string debug_text(TxId id) { return "TxId(" + std::to_string(id.value) + ")"; }

std::string debug_text(const PropertyKey& key) {
  std::string out = "PropertyKey(";
  append_quoted(out, key.view());
  out += ')';
  return out;
}

// The kind picks both the wrapper word and which identifier type formats the payload. With
// multi_line set, NodeId 7 becomes "Node(\n    NodeId(7),\n)".
std::string debug_text(const EntityId& entity, bool multi_line) {
  const bool is_node = entity.kind == EntityId::Kind::Node;
  const std::string payload = is_node ? debug_text(NodeId(entity.id)) : debug_text(EdgeId(entity.id));
  std::string out = is_node ? "Node(" : "Edge(";
  if (multi_line) {
    out += "\n    " + payload + ",\n";
  } else {
    out += payload;
  }
  out += ')';
  return out;
}

}  // namespace velmora
