#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "core/common/shared_string.h"

namespace velmora {

// A 64-bit identifier of one kind. The all-ones value is the INVALID sentinel;
// it is never assigned to a node or an edge.
template <typename Tag>
struct Identifier {
  static constexpr uint64_t kInvalidRaw = std::numeric_limits<uint64_t>::max();

  uint64_t value = 0;

  constexpr Identifier() = default;
  constexpr explicit Identifier(uint64_t raw) : value(raw) {}

  static constexpr Identifier invalid() { return Identifier(kInvalidRaw); }
  constexpr bool is_invalid() const { return value == kInvalidRaw; }
  constexpr uint64_t raw() const { return value; }

  friend constexpr auto operator<=>(Identifier, Identifier) = default;
};

struct NodeIdTag {};
struct EdgeIdTag {};
struct EpochIdTag {};
struct TxIdTag {};

using NodeId = Identifier<NodeIdTag>;
using EdgeId = Identifier<EdgeIdTag>;
using EpochId = Identifier<EpochIdTag>;
using TxId = Identifier<TxIdTag>;

// Writes made outside explicit transactions carry this transaction id; explicit
// transactions are numbered from 2.
inline constexpr TxId kAutoCommitTx{1};
inline constexpr TxId kFirstExplicitTx{2};

// Plain forms, used inside messages: the decimal value.
std::string to_string(NodeId id);
std::string to_string(EdgeId id);

// Diagnostic forms: "NodeId(7)", "NodeId(INVALID)", "EdgeId(7)", "EpochId(3)".
std::string debug_text(NodeId id);
std::string debug_text(EdgeId id);
std::string debug_text(EpochId id);
std::string debug_text(TxId id);

// The name of a property: shared immutable text, ordered and hashed by its bytes.
class PropertyKey {
 public:
  PropertyKey() = default;
  explicit PropertyKey(std::string_view text) : text_(text) {}
  explicit PropertyKey(SharedString text) : text_(std::move(text)) {}

  std::string_view view() const noexcept { return text_.view(); }
  const SharedString& text() const noexcept { return text_; }

  friend bool operator==(const PropertyKey&, const PropertyKey&) = default;
  friend std::strong_ordering operator<=>(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  SharedString text_;
};

// "PropertyKey(\"name\")".
std::string debug_text(const PropertyKey& key);

// Names one node or one edge, as a member of a transaction's write set.
struct EntityId {
  enum class Kind : uint8_t { Node = 0, Edge = 1 };

  Kind kind = Kind::Node;
  uint64_t id = 0;

  static constexpr EntityId node(NodeId node) { return {Kind::Node, node.value}; }
  static constexpr EntityId edge(EdgeId edge) { return {Kind::Edge, edge.value}; }

  friend constexpr auto operator<=>(const EntityId&, const EntityId&) = default;
};

// "Node(NodeId(7))"; the multi-line variant puts the payload on its own line,
// indented by four spaces and followed by ",".
std::string debug_text(const EntityId& entity, bool multi_line = false);

}  // namespace velmora

template <typename Tag>
struct std::hash<velmora::Identifier<Tag>> {
  size_t operator()(velmora::Identifier<Tag> id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};

template <>
struct std::hash<velmora::PropertyKey> {
  size_t operator()(const velmora::PropertyKey& key) const noexcept {
    return std::hash<std::string_view>{}(key.view());
  }
};

template <>
struct std::hash<velmora::EntityId> {
  size_t operator()(const velmora::EntityId& entity) const noexcept {
    return std::hash<uint64_t>{}(entity.id * 2 + static_cast<uint64_t>(entity.kind));
  }
};
