#include "core/execution/expression_evaluator.h"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <span>
#include <type_traits>
#include <vector>

#include "core/execution/scalar_functions.h"
#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

using Missing = std::optional<Value>;

// A node of the expression tree with what evaluation resolves once: the column
// of the variable it names, its child nodes, and caches for store lookups.
struct Compiled {
  const FilterExpression* source = nullptr;
  std::optional<size_t> column;
  ScalarFunction function = ScalarFunction::Unknown;
  // Property key ids, remembered once the store knows the key (ids are never
  // reused, so a found id stays valid).
  std::optional<PropertyKeyId> node_key;
  std::optional<PropertyKeyId> edge_key;
  // Edge types of an EXISTS test: resolved once every requested type exists.
  std::vector<EdgeTypeId> edge_types;
  bool edge_types_resolved = false;
  // The label of a label test, remembered with its text once the store knows
  // it (label ids are never reused).
  std::optional<LabelId> label;
  std::string label_text;
  // For a label test at a fixed view (see ExecutionContext::view_is_fixed):
  // how many rows it has tested, and once they outnumber a part of the
  // label's members, those members as a bit per node id (empty while not
  // read; not read at all when their ids are too sparse for bits).
  size_t label_rows_tested = 0;
  std::vector<uint64_t> label_members;
  bool label_members_read = false;
  std::unique_ptr<Compiled> first;
  std::unique_ptr<Compiled> second;
  std::unique_ptr<Compiled> third;
  std::vector<Compiled> items;
  // A chain of binary operators, ((first op0 items[0]) op1 items[1]) ...,
  // kept flat: the operators from the innermost out. A chain as long as the
  // query is evaluated in a loop, not by recursion.
  std::vector<FilterBinaryOp> chain_ops;
  // Whether the node or one below it runs a sub-plan, whose evaluation may
  // fail and so must happen exactly where row-by-row evaluation has it.
  bool hosts_probe = false;
};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& character : result) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return result;
}

bool names_variable(const Compiled& node) {
  return node.source != nullptr && std::holds_alternative<FilterExpression::Variable>(node.source->node);
}

bool is_number(const Value& value) { return value.is(ValueTag::Int64) || value.is(ValueTag::Float64); }

double as_double(const Value& value) {
  return value.is(ValueTag::Int64) ? static_cast<double>(value.as_int64()) : value.as_float64();
}

// Byte offsets of the characters of a UTF-8 text (bytes that do not continue
// a multi-byte sequence), followed by the text's length.
std::vector<size_t> character_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t offset = 0; offset < text.size(); ++offset) {
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) starts.push_back(offset);
  }
  starts.push_back(text.size());
  return starts;
}

constexpr std::string_view kIntegerOverflow = "Integer overflow";

// Arithmetic on two present, non-null values; `overflow` is set when an
// integer result does not fit 64 bits.
Missing arithmetic(FilterBinaryOp op, const Value& left, const Value& right, bool& overflow) {
  if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) {
    const int64_t a = left.as_int64();
    const int64_t b = right.as_int64();
    int64_t result = 0;
    switch (op) {
      case FilterBinaryOp::Add:
        overflow = __builtin_add_overflow(a, b, &result);
        return overflow ? std::nullopt : Missing(Value::int64(result));
      case FilterBinaryOp::Sub:
        overflow = __builtin_sub_overflow(a, b, &result);
        return overflow ? std::nullopt : Missing(Value::int64(result));
      case FilterBinaryOp::Mul:
        overflow = __builtin_mul_overflow(a, b, &result);
        return overflow ? std::nullopt : Missing(Value::int64(result));
      case FilterBinaryOp::Div:
      case FilterBinaryOp::Mod:
        // Division by zero has no value; the one quotient that does not fit
        // overflows (its remainder is 0).
        if (b == 0) return std::nullopt;
        if (a == std::numeric_limits<int64_t>::min() && b == -1) {
          if (op == FilterBinaryOp::Mod) return Value::int64(0);
          overflow = true;
          return std::nullopt;
        }
        return Value::int64(op == FilterBinaryOp::Div ? a / b : a % b);
      case FilterBinaryOp::Pow:
        return Value::float64(std::pow(static_cast<double>(a), static_cast<double>(b)));
      default:
        return std::nullopt;
    }
  }
  // Texts and lists are joined by + as by ||.
  if (op == FilterBinaryOp::Add || op == FilterBinaryOp::Concat) {
    if (left.is(ValueTag::String) && right.is(ValueTag::String)) {
      std::string joined(left.as_string());
      joined.append(right.as_string());
      return Value::string(joined);
    }
    if (left.is(ValueTag::List) && right.is(ValueTag::List)) {
      std::vector<Value> joined(left.as_list().begin(), left.as_list().end());
      joined.insert(joined.end(), right.as_list().begin(), right.as_list().end());
      return Value::list(std::move(joined));
    }
    if (op == FilterBinaryOp::Concat) return std::nullopt;
  }
  if (!is_number(left) || !is_number(right)) return std::nullopt;
  const double a = as_double(left);
  const double b = as_double(right);
  switch (op) {
    case FilterBinaryOp::Add:
      return Value::float64(a + b);
    case FilterBinaryOp::Sub:
      return Value::float64(a - b);
    case FilterBinaryOp::Mul:
      return Value::float64(a * b);
    case FilterBinaryOp::Div:
      return Value::float64(a / b);
    case FilterBinaryOp::Mod:
      if (b == 0.0) return std::nullopt;
      return Value::float64(std::fmod(a, b));
    case FilterBinaryOp::Pow:
      return Value::float64(std::pow(a, b));
    default:
      return std::nullopt;
  }
}

// Whether `value` is true, false or unknown (null or not a boolean).
std::optional<bool> truth(const Value& value) {
  if (value.is(ValueTag::Bool)) return value.as_bool();
  return std::nullopt;
}

Value truth_value(std::optional<bool> value) { return value ? Value::boolean(*value) : Value::null(); }

bool is_comparison(FilterBinaryOp op) {
  switch (op) {
    case FilterBinaryOp::Eq:
    case FilterBinaryOp::Ne:
    case FilterBinaryOp::Lt:
    case FilterBinaryOp::Le:
    case FilterBinaryOp::Gt:
    case FilterBinaryOp::Ge:
      return true;
    default:
      return false;
  }
}

// Whether the comparison `op` of two present values yields Bool(true). Pairs
// of integers and pairs of texts are decided here directly, by the same rules
// as query_equals and query_order.
// Whether `ordering` (of left against right) satisfies the comparison `op`.
// Inlined: batched comparisons call it once per row.
template <typename Ordering>
[[gnu::always_inline]] inline bool ordering_satisfies(FilterBinaryOp op, Ordering ordering) {
  switch (op) {
    case FilterBinaryOp::Eq:
      return ordering == 0;
    case FilterBinaryOp::Ne:
      return ordering != 0;
    case FilterBinaryOp::Lt:
      return ordering < 0;
    case FilterBinaryOp::Le:
      return ordering <= 0;
    case FilterBinaryOp::Gt:
      return ordering > 0;
    case FilterBinaryOp::Ge:
      return ordering >= 0;
    default:
      return false;
  }
}

// Calls body.template operator()<op>() when `op` is a comparison, so that a
// loop in `body` is compiled once per comparison with the comparison fixed;
// false, without a call, for any other operator.
template <typename Body>
bool with_comparison(FilterBinaryOp op, Body&& body) {
  switch (op) {
    case FilterBinaryOp::Eq: body.template operator()<FilterBinaryOp::Eq>(); return true;
    case FilterBinaryOp::Ne: body.template operator()<FilterBinaryOp::Ne>(); return true;
    case FilterBinaryOp::Lt: body.template operator()<FilterBinaryOp::Lt>(); return true;
    case FilterBinaryOp::Le: body.template operator()<FilterBinaryOp::Le>(); return true;
    case FilterBinaryOp::Gt: body.template operator()<FilterBinaryOp::Gt>(); return true;
    case FilterBinaryOp::Ge: body.template operator()<FilterBinaryOp::Ge>(); return true;
    default: return false;
  }
}

bool comparison_holds(FilterBinaryOp op, const Value& left, const Value& right) {
  // A comparison with null is null, which holds for no row.
  if (left.is_null() || right.is_null()) return false;
  if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) {
    return ordering_satisfies(op, left.as_int64() <=> right.as_int64());
  }
  if (left.is(ValueTag::String) && right.is(ValueTag::String)) {
    return ordering_satisfies(op, left.as_string() <=> right.as_string());
  }
  if (op == FilterBinaryOp::Eq || op == FilterBinaryOp::Ne) {
    return query_equals(left, right) == (op == FilterBinaryOp::Eq);
  }
  const std::optional<std::weak_ordering> ordering = query_order(left, right);
  return ordering && ordering_satisfies(op, *ordering);
}

// comparison_holds for a String on the left, given as its text.
bool comparison_holds(FilterBinaryOp op, std::string_view left, const Value& right) {
  if (right.is(ValueTag::String)) return ordering_satisfies(op, left <=> right.as_string());
  return comparison_holds(op, Value::string(left), right);
}

// comparison_holds for a String on the right, given as its text.
bool comparison_holds(FilterBinaryOp op, const Value& left, std::string_view right) {
  if (left.is(ValueTag::String)) return ordering_satisfies(op, left.as_string() <=> right);
  return comparison_holds(op, left, Value::string(right));
}

const Value* literal_of(const Compiled* node) {
  if (node == nullptr || node->source == nullptr) return nullptr;
  const auto* literal = std::get_if<FilterExpression::Literal>(&node->source->node);
  return literal == nullptr ? nullptr : &literal->value;
}

const FilterExpression::Property* property_of(const Compiled* node) {
  if (node == nullptr || node->source == nullptr) return nullptr;
  return std::get_if<FilterExpression::Property>(&node->source->node);
}

}  // namespace

struct ExpressionEvaluator::State {
  ExecutionContext context;
  // Keeps the tree alive: compiled nodes point into it.
  ExpressionPtr expression;
  std::unique_ptr<Compiled> root;
  std::optional<OperatorError> error;
  // Compiled patterns by text; a pattern that does not compile maps to null.
  std::unordered_map<std::string, std::unique_ptr<RE2>> patterns;
  std::vector<Neighbor> neighbors;

  static constexpr size_t kMaximumCachedPatterns = 256;

  std::unique_ptr<Compiled> compile(const ExpressionPtr& expression, const VariableColumns& columns) {
    if (!expression) return nullptr;
    auto compiled = std::make_unique<Compiled>();
    compiled->source = expression.get();
    auto column_of = [&](const std::string& name) -> std::optional<size_t> {
      auto found = columns.find(name);
      return found == columns.end() ? std::nullopt : std::optional<size_t>(found->second);
    };
    auto add_item = [&](const ExpressionPtr& item) {
      auto child = compile(item, columns);
      compiled->items.push_back(child ? std::move(*child) : Compiled{});
    };
    std::visit(
        [&](const auto& member) {
          using Member = std::decay_t<decltype(member)>;
          if constexpr (std::is_same_v<Member, FilterExpression::Variable>) {
            compiled->column = column_of(member.name);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Property>) {
            compiled->column = column_of(member.variable);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Id> ||
                               std::is_same_v<Member, FilterExpression::Labels> ||
                               std::is_same_v<Member, FilterExpression::Type>) {
            compiled->column = column_of(member.variable);
          } else if constexpr (std::is_same_v<Member, FilterExpression::ExistsSubquery>) {
            compiled->column = column_of(member.anchor);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Binary>) {
            // Down the chain of left operands to the innermost one.
            std::vector<const FilterExpression::Binary*> links{&member};
            while (links.back()->left) {
              const auto* inner = std::get_if<FilterExpression::Binary>(&links.back()->left->node);
              if (inner == nullptr) break;
              links.push_back(inner);
            }
            compiled->first = compile(links.back()->left, columns);
            for (auto link = links.rbegin(); link != links.rend(); ++link) {
              compiled->chain_ops.push_back((*link)->op);
              add_item((*link)->right);
            }
          } else if constexpr (std::is_same_v<Member, FilterExpression::Conjunction>) {
            for (const auto& part : member.parts) add_item(part);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Unary>) {
            compiled->first = compile(member.operand, columns);
          } else if constexpr (std::is_same_v<Member, FilterExpression::FunctionCall>) {
            compiled->function = scalar_function(lower(member.name));
            for (const auto& argument : member.arguments) add_item(argument);
            // Functions of a variable read its column.
            if (!member.arguments.empty() && member.arguments[0]) {
              if (auto* variable = std::get_if<FilterExpression::Variable>(&member.arguments[0]->node)) {
                compiled->column = column_of(variable->name);
              }
            }
          } else if constexpr (std::is_same_v<Member, FilterExpression::List>) {
            for (const auto& element : member.elements) add_item(element);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Map>) {
            for (const auto& entry : member.entries) add_item(entry.second);
          } else if constexpr (std::is_same_v<Member, FilterExpression::IndexAccess>) {
            compiled->first = compile(member.base, columns);
            compiled->second = compile(member.index, columns);
          } else if constexpr (std::is_same_v<Member, FilterExpression::SliceAccess>) {
            compiled->first = compile(member.base, columns);
            compiled->second = compile(member.start, columns);
            compiled->third = compile(member.end, columns);
          } else if constexpr (std::is_same_v<Member, FilterExpression::Case>) {
            compiled->first = compile(member.operand, columns);
            compiled->second = compile(member.else_result, columns);
            for (const auto& clause : member.when_clauses) {
              add_item(clause.first);
              add_item(clause.second);
            }
          } else if constexpr (std::is_same_v<Member, FilterExpression::ListComprehension>) {
            compiled->first = compile(member.list, columns);
            compiled->second = compile(member.filter, columns);
            compiled->third = compile(member.map, columns);
          }
        },
        expression->node);
    if (const auto* exists = std::get_if<FilterExpression::ExistsSubquery>(&expression->node)) {
      compiled->hosts_probe = exists->probe != nullptr;
    }
    for (const Compiled* child : {compiled->first.get(), compiled->second.get(), compiled->third.get()}) {
      if (child != nullptr && child->hosts_probe) compiled->hosts_probe = true;
    }
    for (const Compiled& item : compiled->items) {
      if (item.hosts_probe) compiled->hosts_probe = true;
    }
    return compiled;
  }

  // ---- Reads of the store ----

  const LpgStore& store() const { return *context.store; }

  // The node (edge) id in the node's column at the row; nothing for a null, a
  // missing row, an unknown column or a column of another kind.
  std::optional<NodeId> node_id_at(const Compiled& node, const DataChunk& chunk, size_t row) const {
    if (!node.column || *node.column >= chunk.column_count()) return std::nullopt;
    return chunk.column(*node.column).get_node_id(row);
  }
  std::optional<EdgeId> edge_id_at(const Compiled& node, const DataChunk& chunk, size_t row) const {
    if (!node.column || *node.column >= chunk.column_count()) return std::nullopt;
    return chunk.column(*node.column).get_edge_id(row);
  }

  Missing read_property(Compiled& node, const std::string& name, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    if (auto id = node_id_at(node, chunk, row)) {
      if (!node.node_key) node.node_key = store().node_property_key(name);
      if (!node.node_key) return std::nullopt;
      return store().node_property(*id, *node.node_key, context.view);
    }
    if (auto id = edge_id_at(node, chunk, row)) {
      if (!node.edge_key) node.edge_key = store().edge_property_key(name);
      if (!node.edge_key) return std::nullopt;
      return store().edge_property(*id, *node.edge_key, context.view);
    }
    // A map value: its entry (a map without it gives null).
    if (node.column && *node.column < chunk.column_count()) {
      const ValueVector& column = chunk.column(*node.column);
      if (column.storage_kind() != StorageKind::NodeId && column.storage_kind() != StorageKind::EdgeId) {
        auto value = column.get(row);
        if (value && value->is(ValueTag::Map)) {
          const Value* found = value->find_in_map(name);
          return found == nullptr ? Value::null() : *found;
        }
      }
    }
    return std::nullopt;
  }

  Missing read_labels(const Compiled& node, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    auto id = node_id_at(node, chunk, row);
    if (!id || !store().node_visible(*id, context.view)) return std::nullopt;
    std::vector<Value> labels;
    for (const SharedString& label : store().node_labels(*id, context.view)) labels.push_back(Value::string(label));
    return Value::list(std::move(labels));
  }

  Missing read_type(const Compiled& node, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    auto id = edge_id_at(node, chunk, row);
    if (!id) return std::nullopt;
    auto endpoints = store().edge_endpoints(*id, context.view);
    if (!endpoints) return std::nullopt;
    auto name = store().edge_type_name(endpoints->type);
    if (!name) return std::nullopt;
    return Value::string(std::move(*name));
  }

  // startNode(r) and endNode(r): the id of the edge's source or target.
  Missing read_endpoint(const Compiled& node, bool source, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    auto id = edge_id_at(node, chunk, row);
    if (!id) return finish_column_call(node, chunk, row);
    auto endpoints = store().edge_endpoints(*id, context.view);
    if (!endpoints) return std::nullopt;
    return Value::int64(static_cast<int64_t>((source ? endpoints->source : endpoints->target).value));
  }

  // keys(x) and properties(x) of the node or edge in x's column; nothing when
  // the column holds neither.
  Missing read_properties(const Compiled& node, bool keys_only, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    std::optional<std::vector<MapEntry>> properties;
    if (auto id = node_id_at(node, chunk, row)) {
      auto read = store().get_node(*id, context.view);
      if (!read) return Value::null();
      properties = std::move(read->properties);
    } else if (auto id = edge_id_at(node, chunk, row)) {
      auto read = store().get_edge(*id, context.view);
      if (!read) return Value::null();
      properties = std::move(read->properties);
    } else {
      return std::nullopt;
    }
    if (!keys_only) return Value::map(std::move(*properties));
    std::vector<Value> keys;
    keys.reserve(properties->size());
    for (const auto& [key, value] : *properties) keys.push_back(Value::string(key.view()));
    return Value::list(std::move(keys));
  }

  // A function of a variable whose column holds no edge: by its value.
  Missing finish_column_call(const Compiled& node, const DataChunk& chunk, size_t row) {
    Missing value;
    if (node.column && *node.column < chunk.column_count()) value = chunk.column(*node.column).get(row);
    return finish_call(node.function, std::span<const Missing>(&value, 1));
  }

  Missing read_id(const Compiled& node, const DataChunk& chunk, size_t row) {
    if (auto id = node_id_at(node, chunk, row)) return Value::int64(static_cast<int64_t>(id->value));
    if (auto id = edge_id_at(node, chunk, row)) return Value::int64(static_cast<int64_t>(id->value));
    return std::nullopt;
  }

  Missing has_label(Compiled& node, const Value& label, const DataChunk& chunk, size_t row) {
    if (!context.store) return std::nullopt;
    auto id = node_id_at(node, chunk, row);
    if (!id || !label.is(ValueTag::String)) return std::nullopt;
    if (!node.label || node.label_text != label.as_string()) {
      node.label = store().label_id(label.as_string());
      node.label_text = label.as_string();
    }
    if (!node.label) return store().node_visible(*id, context.view) ? Missing(Value::boolean(false)) : std::nullopt;
    auto carries = store().node_has_label(*id, *node.label, context.view);
    if (!carries) return std::nullopt;
    return Value::boolean(*carries);
  }

  Missing exists(Compiled& node, const FilterExpression::ExistsSubquery& member, const DataChunk& chunk, size_t row) {
    if (member.probe) {
      auto found = member.probe->exists(chunk, row);
      if (!found) {
        if (!error) error = found.error();
        return std::nullopt;
      }
      return Value::boolean(*found);
    }
    auto id = node_id_at(node, chunk, row);
    if (!id || !context.store) return std::nullopt;
    if (member.edge_type && !node.edge_types_resolved) {
      auto type = store().edge_type_id(*member.edge_type);
      // A type the store has never seen has no edges yet.
      if (!type) return Value::boolean(false);
      node.edge_types = {*type};
      node.edge_types_resolved = true;
    }
    neighbors.clear();
    store().append_neighbors(*id, member.direction, context.view, node.edge_types, true, neighbors);
    return Value::boolean(!neighbors.empty());
  }

  // ---- Operators ----

  Missing regex_search(const Value& text, const Value& pattern) {
    auto found = patterns.find(std::string(pattern.as_string()));
    if (found == patterns.end()) {
      if (patterns.size() >= kMaximumCachedPatterns) patterns.clear();
      RE2::Options options;
      options.set_log_errors(false);
      auto compiled = std::make_unique<RE2>(pattern.as_string(), options);
      if (!compiled->ok()) compiled.reset();
      found = patterns.emplace(std::string(pattern.as_string()), std::move(compiled)).first;
    }
    if (!found->second) return std::nullopt;
    return Value::boolean(RE2::PartialMatch(text.as_string(), *found->second));
  }

  // One operator of a chain. AND, OR and XOR take a missing operand (a failed
  // lookup) as unknown, so that unknown OR true is true; every other operator
  // has no value for one.
  Missing apply_link(FilterBinaryOp op, const Missing& left, const Missing& right) {
    const bool logical = op == FilterBinaryOp::And || op == FilterBinaryOp::Or || op == FilterBinaryOp::Xor;
    if (logical) return apply_binary(op, left.value_or(Value::null()), right.value_or(Value::null()));
    if (!left || !right) return std::nullopt;
    return apply_binary(op, *left, *right);
  }

  // Operators over values, with null as SQL has it: a comparison or an
  // arithmetic operation with null is null; AND, OR, XOR and NOT use
  // three-valued logic.
  Missing apply_binary(FilterBinaryOp op, const Value& left, const Value& right) {
    switch (op) {
      case FilterBinaryOp::And: {
        const auto a = truth(left);
        const auto b = truth(right);
        if (a == false || b == false) return Value::boolean(false);
        return truth_value(a && b ? std::optional<bool>(true) : std::nullopt);
      }
      case FilterBinaryOp::Or: {
        const auto a = truth(left);
        const auto b = truth(right);
        if (a == true || b == true) return Value::boolean(true);
        return truth_value(a && b ? std::optional<bool>(false) : std::nullopt);
      }
      case FilterBinaryOp::Xor: {
        const auto a = truth(left);
        const auto b = truth(right);
        return truth_value(a && b ? std::optional<bool>(*a != *b) : std::nullopt);
      }
      case FilterBinaryOp::In: {
        // Found: true. Not found: false, unless the value or an element is
        // null, which leaves it unknown.
        if (!right.is(ValueTag::List)) return Value::null();
        const auto items = right.as_list();
        if (items.empty()) return Value::boolean(false);
        if (left.is_null()) return Value::null();
        bool unknown = false;
        for (const Value& item : items) {
          if (item.is_null()) {
            unknown = true;
          } else if (query_equals(left, item)) {
            return Value::boolean(true);
          }
        }
        return unknown ? Value::null() : Value::boolean(false);
      }
      default: break;
    }
    if (left.is_null() || right.is_null()) return Value::null();
    switch (op) {
      case FilterBinaryOp::Eq:
        return Value::boolean(query_equals(left, right));
      case FilterBinaryOp::Ne:
        return Value::boolean(!query_equals(left, right));
      case FilterBinaryOp::Lt:
      case FilterBinaryOp::Le:
      case FilterBinaryOp::Gt:
      case FilterBinaryOp::Ge: {
        auto ordering = query_order(left, right);
        if (!ordering) return Value::null();
        if (op == FilterBinaryOp::Lt) return Value::boolean(*ordering < 0);
        if (op == FilterBinaryOp::Le) return Value::boolean(*ordering <= 0);
        if (op == FilterBinaryOp::Gt) return Value::boolean(*ordering > 0);
        return Value::boolean(*ordering >= 0);
      }
      case FilterBinaryOp::StartsWith:
      case FilterBinaryOp::EndsWith:
      case FilterBinaryOp::Contains:
      case FilterBinaryOp::Regex: {
        if (!left.is(ValueTag::String) || !right.is(ValueTag::String)) return Value::null();
        const std::string_view text = left.as_string();
        const std::string_view part = right.as_string();
        if (op == FilterBinaryOp::StartsWith) return Value::boolean(text.starts_with(part));
        if (op == FilterBinaryOp::EndsWith) return Value::boolean(text.ends_with(part));
        if (op == FilterBinaryOp::Contains) return Value::boolean(text.find(part) != std::string_view::npos);
        return regex_search(left, right);
      }
      default: {
        bool overflow = false;
        auto result = arithmetic(op, left, right, overflow);
        if (overflow) fail(std::string(kIntegerOverflow));
        return result;
      }
    }
  }

  Missing apply_unary(FilterUnaryOp op, const Missing& operand) {
    switch (op) {
      case FilterUnaryOp::IsNull:
        return Value::boolean(!operand || operand->is_null());
      case FilterUnaryOp::IsNotNull:
        return Value::boolean(operand && !operand->is_null());
      case FilterUnaryOp::Not: {
        const auto value = operand ? truth(*operand) : std::nullopt;
        return truth_value(value ? std::optional<bool>(!*value) : std::nullopt);
      }
      case FilterUnaryOp::Neg:
        if (!operand) return std::nullopt;
        if (operand->is_null()) return Value::null();
        if (operand->is(ValueTag::Int64)) {
          if (operand->as_int64() == std::numeric_limits<int64_t>::min()) {
            fail(std::string(kIntegerOverflow));
            return std::nullopt;
          }
          return Value::int64(-operand->as_int64());
        }
        if (operand->is(ValueTag::Float64)) return Value::float64(-operand->as_float64());
        return std::nullopt;
    }
    return std::nullopt;
  }

  // ---- Selection over batches of rows ----

  // Scratch space of the batched reads.
  std::vector<uint16_t> candidates;
  std::vector<NodeId> node_ids;
  std::vector<EdgeId> edge_ids;

  void select(Compiled* node, const DataChunk& chunk, std::vector<uint16_t>& rows) {
    if (rows.empty()) return;
    if (node != nullptr && node->source != nullptr) {
      // The parts of a conjunction narrow the rows one after the other, as a
      // chain of filters would.
      if (std::holds_alternative<FilterExpression::Conjunction>(node->source->node)) {
        for (Compiled& part : node->items) select(&part, chunk, rows);
        return;
      }
      if (!node->hosts_probe) {
        if (std::holds_alternative<FilterExpression::Binary>(node->source->node)) {
          select_chain(*node, node->chain_ops.size(), chunk, rows);
          return;
        }
        if (select_by_label(*node, chunk, rows)) return;
      }
    }
    keep_rows(rows, [&](uint16_t row) { return evaluate(node, chunk, row); });
  }

  template <typename Evaluate>
  void keep_rows(std::vector<uint16_t>& rows, Evaluate&& evaluate_row) {
    size_t kept = 0;
    for (uint16_t row : rows) {
      auto value = evaluate_row(row);
      if (value && value->is(ValueTag::Bool) && value->as_bool()) rows[kept++] = row;
    }
    rows.resize(kept);
  }

  // Selection by the chain `node` up to its `links`-th operator. A
  // conjunction holds exactly where both sides yield true, and without
  // sub-plans evaluating a side has no effect besides its value, so the ANDs
  // at the top of the chain narrow the rows side by side.
  void select_chain(Compiled& node, size_t links, const DataChunk& chunk, std::vector<uint16_t>& rows) {
    size_t conjunction_start = links;
    while (conjunction_start > 0 && node.chain_ops[conjunction_start - 1] == FilterBinaryOp::And) {
      --conjunction_start;
    }
    if (conjunction_start == 0) {
      select(node.first.get(), chunk, rows);
    } else if (conjunction_start > 1 || !node.first ||
               !select_by_comparison(*node.first, node.chain_ops[0], node.items[0], chunk, rows)) {
      keep_rows(rows, [&](uint16_t row) { return evaluate_chain(node, conjunction_start, chunk, row); });
    }
    for (size_t index = conjunction_start; index < links; ++index) select(&node.items[index], chunk, rows);
  }

  // `property op literal` and `literal op property` for a comparison op: one
  // batched read of the property, compared where it lies in the store.
  bool select_by_comparison(Compiled& left, FilterBinaryOp op, Compiled& right, const DataChunk& chunk,
                            std::vector<uint16_t>& rows) {
    if (!is_comparison(op)) return false;
    if (const Value* literal = literal_of(&right); literal != nullptr && property_of(&left)) {
      narrow_by_comparison(left, property_of(&left)->property, chunk, rows, op, *literal, false);
      return true;
    }
    if (const Value* literal = literal_of(&left); literal != nullptr && property_of(&right)) {
      narrow_by_comparison(right, property_of(&right)->property, chunk, rows, op, *literal, true);
      return true;
    }
    return false;
  }

  // Keeps the rows whose property compares with `literal` (on the left when
  // `literal_first`) as `op` asks. Integers meet integers in place, without
  // a call per row.
  void narrow_by_comparison(Compiled& node, const std::string& name, const DataChunk& chunk,
                            std::vector<uint16_t>& rows, FilterBinaryOp op, const Value& literal, bool literal_first) {
    // The comparison is chosen once for the batch, so that the test of an
    // integer is a single compare with no switch per row.
    const bool fixed = literal.is(ValueTag::Int64) && with_comparison(op, [&]<FilterBinaryOp Op>() {
      const int64_t bound = literal.as_int64();
      narrow_by_property(node, name, chunk, rows, [&](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Value>) {
          if (value.is(ValueTag::Int64)) [[likely]] {
            return ordering_satisfies(Op, literal_first ? bound <=> value.as_int64() : value.as_int64() <=> bound);
          }
        }
        return literal_first ? comparison_holds(Op, literal, value) : comparison_holds(Op, value, literal);
      });
    });
    if (fixed) return;
    narrow_by_property(node, name, chunk, rows, [&](const auto& value) {
      return literal_first ? comparison_holds(op, literal, value) : comparison_holds(op, value, literal);
    });
  }

  // Keeps the rows whose entity has the property and whose value `keep`
  // accepts: the rows at which read_property yields a value `keep` accepts.
  // `keep` takes a Value, or a short String's text as a std::string_view.
  template <typename Keep>
  void narrow_by_property(Compiled& node, const std::string& name, const DataChunk& chunk, std::vector<uint16_t>& rows,
                          Keep&& keep) {
    if (!context.store || !node.column || *node.column >= chunk.column_count()) {
      rows.clear();
      return;
    }
    const ValueVector& column = chunk.column(*node.column);
    const bool of_nodes = column.storage_kind() == StorageKind::NodeId;
    if (!of_nodes && column.storage_kind() != StorageKind::EdgeId) {
      rows.clear();
      return;
    }
    std::optional<PropertyKeyId>& key = of_nodes ? node.node_key : node.edge_key;
    if (!key) key = of_nodes ? store().node_property_key(name) : store().edge_property_key(name);
    if (!key) {
      rows.clear();
      return;
    }
    gather_ids(column, rows, of_nodes);
    // The kept rows are written in place: there are never more of them than
    // candidates.
    rows.resize(candidates.size());
    struct Visit {
      Keep& keep;
      uint16_t* rows;
      const uint16_t* candidates;
      size_t kept = 0;
      // Every candidate is written and only the kept ones are counted, so
      // that a test that passes at random costs no mispredicted branch.
      void operator()(size_t position, const Value* value) {
        rows[kept] = candidates[position];
        kept += static_cast<size_t>(value != nullptr && keep(*value));
      }
      void operator()(size_t position, LpgStore::ShortText text) {
        rows[kept] = candidates[position];
        kept += static_cast<size_t>(keep(text.text));
      }
    } visit{keep, rows.data(), candidates.data()};
    if (of_nodes) {
      store().for_each_node_property(context.view, *key, node_ids, visit);
    } else {
      store().for_each_edge_property(context.view, *key, edge_ids, visit);
    }
    rows.resize(visit.kept);
  }

  // haslabel(variable, 'Label'): one batched label test.
  bool select_by_label(Compiled& node, const DataChunk& chunk, std::vector<uint16_t>& rows) {
    if (node.function != ScalarFunction::HasLabel || node.items.size() != 2 || !names_variable(node.items[0])) {
      return false;
    }
    const Value* label = literal_of(&node.items[1]);
    if (label == nullptr || !label->is(ValueTag::String)) return false;
    if (!context.store || !node.column || *node.column >= chunk.column_count() ||
        chunk.column(*node.column).storage_kind() != StorageKind::NodeId) {
      rows.clear();
      return true;
    }
    if (!node.label || node.label_text != label->as_string()) {
      node.label = store().label_id(label->as_string());
      node.label_text = label->as_string();
      node.label_rows_tested = 0;
      node.label_members.clear();
      node.label_members_read = false;
    }
    // No node carries a label the store has never seen.
    if (!node.label) {
      rows.clear();
      return true;
    }
    gather_ids(chunk.column(*node.column), rows, true);
    rows.clear();
    if (context.view_is_fixed() && read_label_members(node)) {
      const std::vector<uint64_t>& bits = node.label_members;
      for (size_t position = 0; position < node_ids.size(); ++position) {
        const uint64_t id = node_ids[position].value;
        if (id / 64 < bits.size() && ((bits[id / 64] >> (id % 64)) & 1) != 0) rows.push_back(candidates[position]);
      }
      return true;
    }
    store().for_each_node_has_label(context.view, *node.label, node_ids, [&](size_t position, std::optional<bool> carries) {
      if (carries.value_or(false)) rows.push_back(candidates[position]);
    });
    return true;
  }

  // Whether the label test `node` may test the ids of node_ids against its
  // label's members as bits; reads them once the test has seen enough rows
  // to pay for it. The members are the nodes the view sees with the label,
  // which a fixed view keeps seeing for the whole statement.
  bool read_label_members(Compiled& node) {
    if (node.label_members_read) return !node.label_members.empty();
    node.label_rows_tested += node_ids.size();
    if (node.label_rows_tested < store().label_index_size(*node.label) / kRowsPerMemberRead) return false;
    node.label_members_read = true;
    const std::vector<NodeId> members = store().nodes_with_label(*node.label, context.view);
    uint64_t highest = 0;
    for (NodeId member : members) highest = std::max(highest, member.value);
    // Ids far beyond the members' count would make the bits too many.
    if (members.empty() || highest / 64 > members.size() + kMaximumSparseWords) return false;
    node.label_members.assign(highest / 64 + 1, 0);
    for (NodeId member : members) node.label_members[member.value / 64] |= uint64_t{1} << (member.value % 64);
    return true;
  }
  // A label test reads its label's members after testing a row per this many
  // of them; the bits may take this many words more than one per member.
  static constexpr size_t kRowsPerMemberRead = 8;
  static constexpr size_t kMaximumSparseWords = 1024;

  // The rows of `rows` that hold an identifier (not null, not beyond the
  // column) into `candidates`, and their identifiers into node_ids (edge_ids).
  void gather_ids(const ValueVector& column, const std::vector<uint16_t>& rows, bool of_nodes) {
    candidates.clear();
    node_ids.clear();
    edge_ids.clear();
    if (!column.has_validity() && (rows.empty() || rows.back() < column.size())) {
      // No null and no row beyond the column (rows ascend): every row holds one.
      candidates.assign(rows.begin(), rows.end());
      if (of_nodes) {
        node_ids.reserve(rows.size());
        for (uint16_t row : rows) node_ids.emplace_back(column.id_at(row));
      } else {
        edge_ids.reserve(rows.size());
        for (uint16_t row : rows) edge_ids.emplace_back(column.id_at(row));
      }
      return;
    }
    for (uint16_t row : rows) {
      if (row >= column.size() || column.is_null(row)) continue;
      candidates.push_back(row);
      if (of_nodes) {
        node_ids.emplace_back(column.id_at(row));
      } else {
        edge_ids.emplace_back(column.id_at(row));
      }
    }
  }

  // ---- Evaluation ----

  Missing evaluate(Compiled* node, const DataChunk& chunk, size_t row) {
    if (node == nullptr || node->source == nullptr) return std::nullopt;
    return std::visit([&](const auto& member) { return evaluate_member(*node, member, chunk, row); },
                      node->source->node);
  }

  Missing evaluate_member(Compiled&, const FilterExpression::Literal& member, const DataChunk&, size_t) {
    return member.value;
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Variable&, const DataChunk& chunk, size_t row) {
    if (!node.column || *node.column >= chunk.column_count()) return std::nullopt;
    return chunk.column(*node.column).get(row);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Property& member, const DataChunk& chunk,
                          size_t row) {
    return read_property(node, member.property, chunk, row);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Binary&, const DataChunk& chunk, size_t row) {
    return evaluate_chain(node, node.chain_ops.size(), chunk, row);
  }

  // The value of the chain `node` up to its `links`-th operator.
  Missing evaluate_chain(Compiled& node, size_t links, const DataChunk& chunk, size_t row) {
    auto result = evaluate(node.first.get(), chunk, row);
    for (size_t index = 0; index < links; ++index) {
      auto right = evaluate(&node.items[index], chunk, row);
      result = apply_link(node.chain_ops[index], result, right);
    }
    return result;
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Conjunction&, const DataChunk& chunk, size_t row) {
    for (Compiled& part : node.items) {
      auto value = evaluate(&part, chunk, row);
      if (!value || !value->is(ValueTag::Bool) || !value->as_bool()) return Value::boolean(false);
    }
    return Value::boolean(true);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Unary& member, const DataChunk& chunk, size_t row) {
    return apply_unary(member.op, evaluate(node.first.get(), chunk, row));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::FunctionCall&, const DataChunk& chunk, size_t row) {
    const size_t arguments = node.items.size();
    switch (node.function) {
      case ScalarFunction::Id:
      case ScalarFunction::Type:
      case ScalarFunction::Labels:
      case ScalarFunction::StartNode:
      case ScalarFunction::EndNode: {
        if (arguments != 1 || !names_variable(node.items[0])) {
          return call_with_values(node, chunk, row);
        }
        if (node.function == ScalarFunction::Id) return read_id(node, chunk, row);
        if (node.function == ScalarFunction::Type) return read_type(node, chunk, row);
        if (node.function == ScalarFunction::Labels) return read_labels(node, chunk, row);
        return read_endpoint(node, node.function == ScalarFunction::StartNode, chunk, row);
      }
      case ScalarFunction::Keys:
      case ScalarFunction::Properties:
        if (arguments == 1 && names_variable(node.items[0])) {
          if (auto read = read_properties(node, node.function == ScalarFunction::Keys, chunk, row)) return read;
        }
        return call_with_values(node, chunk, row);
      case ScalarFunction::HasLabel: {
        if (arguments != 2 || !names_variable(node.items[0])) {
          return std::nullopt;
        }
        auto label = evaluate(&node.items[1], chunk, row);
        if (!label) return std::nullopt;
        return has_label(node, *label, chunk, row);
      }
      case ScalarFunction::Path:
        return read_path(node, chunk, row);
      case ScalarFunction::Unknown:
        return std::nullopt;
      default:
        return call_with_values(node, chunk, row);
    }
  }

  // _path(start, edges...): the nodes met walking the edges (ids, or lists of
  // ids) from the start node; null when a part is null (an optional match
  // that found nothing).
  Missing read_path(Compiled& node, const DataChunk& chunk, size_t row) {
    if (!context.store || node.items.empty()) return std::nullopt;
    auto start = evaluate(&node.items[0], chunk, row);
    if (!start || !start->is(ValueTag::Int64)) return Value::null();
    std::vector<Value> nodes{*start};
    std::vector<Value> edges;
    NodeId current{static_cast<uint64_t>(start->as_int64())};
    auto step = [&](const Value& edge) {
      if (!edge.is(ValueTag::Int64)) return false;
      auto endpoints = store().edge_endpoints(EdgeId{static_cast<uint64_t>(edge.as_int64())}, context.view);
      if (!endpoints) return false;
      current = endpoints->source == current ? endpoints->target : endpoints->source;
      edges.push_back(edge);
      nodes.push_back(Value::int64(static_cast<int64_t>(current.value)));
      return true;
    };
    for (size_t index = 1; index < node.items.size(); ++index) {
      auto part = evaluate(&node.items[index], chunk, row);
      if (!part || part->is_null()) return Value::null();
      if (part->is(ValueTag::List)) {
        for (const Value& edge : part->as_list()) {
          if (!step(edge)) return Value::null();
        }
      } else if (!step(*part)) {
        return Value::null();
      }
    }
    return path_value(std::move(nodes), std::move(edges));
  }

  // A function of its arguments' values; an argument of the wrong kind fails
  // the query.
  Missing call_with_values(Compiled& node, const DataChunk& chunk, size_t row) {
    std::vector<Missing> values;
    values.reserve(node.items.size());
    for (Compiled& argument : node.items) values.push_back(evaluate(&argument, chunk, row));
    return finish_call(node.function, values);
  }

  Missing finish_call(ScalarFunction function, std::span<const Missing> values) {
    // Functions that need the store have no value for plain values (a null
    // gives null).
    switch (function) {
      case ScalarFunction::Id:
      case ScalarFunction::Type:
      case ScalarFunction::Labels:
      case ScalarFunction::StartNode:
      case ScalarFunction::EndNode:
      case ScalarFunction::Keys:
      case ScalarFunction::Properties:
        if (values.size() == 1 && (!values[0] || values[0]->is_null())) return Value::null();
        if (values.size() == 1 && values[0]->is(ValueTag::Map) &&
            (function == ScalarFunction::Keys || function == ScalarFunction::Properties)) {
          if (function == ScalarFunction::Properties) return *values[0];
          std::vector<Value> keys;
          for (const auto& [key, value] : values[0]->as_map()) keys.push_back(Value::string(key.view()));
          return Value::list(std::move(keys));
        }
        return std::nullopt;
      default: break;
    }
    auto applied = apply_scalar_function(function, values);
    if (!applied) {
      fail(std::move(applied.error()));
      return std::nullopt;
    }
    return std::move(*applied);
  }

  void fail(std::string message) {
    if (!error) error = OperatorError::query(std::move(message));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::List&, const DataChunk& chunk, size_t row) {
    std::vector<Value> elements;
    elements.reserve(node.items.size());
    // A missing element is null, so that positions keep their meaning.
    for (Compiled& element : node.items) elements.push_back(evaluate(&element, chunk, row).value_or(Value::null()));
    return Value::list(std::move(elements));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Map& member, const DataChunk& chunk, size_t row) {
    std::vector<MapEntry> entries;
    for (size_t index = 0; index < node.items.size(); ++index) {
      entries.emplace_back(PropertyKey(member.entries[index].first),
                           evaluate(&node.items[index], chunk, row).value_or(Value::null()));
    }
    return Value::map(std::move(entries));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::IndexAccess&, const DataChunk& chunk, size_t row) {
    auto base = evaluate(node.first.get(), chunk, row);
    auto index = evaluate(node.second.get(), chunk, row);
    if (!base || !index || base->is_null() || index->is_null()) return Value::null();
    if (base->is(ValueTag::Map) && index->is(ValueTag::String)) {
      const Value* found = base->find_in_map(index->as_string());
      return found == nullptr ? Value::null() : *found;
    }
    if (!index->is(ValueTag::Int64)) return std::nullopt;
    int64_t position = index->as_int64();
    if (base->is(ValueTag::String)) {
      const std::string_view text = base->as_string();
      const auto starts = character_starts(text);
      const auto length = static_cast<int64_t>(starts.size() - 1);
      if (position < 0) position += length;
      if (position < 0 || position >= length) return std::nullopt;
      const size_t begin = starts[static_cast<size_t>(position)];
      const size_t end = starts[static_cast<size_t>(position) + 1];
      return Value::string(text.substr(begin, end - begin));
    }
    if (base->is(ValueTag::List)) {
      const auto items = base->as_list();
      const auto length = static_cast<int64_t>(items.size());
      if (position < 0) position += length;
      if (position < 0 || position >= length) return Value::null();
      return items[static_cast<size_t>(position)];
    }
    return std::nullopt;
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::SliceAccess&, const DataChunk& chunk, size_t row) {
    auto base = evaluate(node.first.get(), chunk, row);
    if (!base) return std::nullopt;
    std::vector<size_t> starts;
    size_t length = 0;
    if (base->is(ValueTag::String)) {
      starts = character_starts(base->as_string());
      length = starts.size() - 1;
    } else if (base->is(ValueTag::List)) {
      length = base->as_list().size();
    } else {
      return std::nullopt;
    }
    // Bounds compare as unsigned numbers: a negative start selects nothing and
    // a negative end reaches the end.
    auto bound = [&](Compiled* expression, uint64_t otherwise) -> uint64_t {
      if (expression == nullptr) return otherwise;
      auto value = evaluate(expression, chunk, row);
      return value && value->is(ValueTag::Int64) ? static_cast<uint64_t>(value->as_int64()) : otherwise;
    };
    const uint64_t start = bound(node.second.get(), 0);
    const uint64_t end = std::min<uint64_t>(bound(node.third.get(), length), length);
    if (base->is(ValueTag::String)) {
      if (start >= end) return Value::string(std::string_view());
      return Value::string(base->as_string().substr(starts[start], starts[end] - starts[start]));
    }
    if (start >= end) return Value::list({});
    const auto items = base->as_list();
    return Value::list(std::vector<Value>(items.begin() + static_cast<std::ptrdiff_t>(start),
                                          items.begin() + static_cast<std::ptrdiff_t>(end)));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Case&, const DataChunk& chunk, size_t row) {
    // A WHEN is taken when its condition is true (searched form) or equal to
    // the operand (simple form); null equals nothing, not even null.
    Missing operand;
    if (node.first) operand = evaluate(node.first.get(), chunk, row).value_or(Value::null());
    for (size_t index = 0; index + 1 < node.items.size(); index += 2) {
      auto condition = evaluate(&node.items[index], chunk, row).value_or(Value::null());
      const bool selected = operand ? !operand->is_null() && !condition.is_null() && query_equals(condition, *operand)
                                    : truth(condition).value_or(false);
      if (selected) return evaluate(&node.items[index + 1], chunk, row);
    }
    if (node.second) return evaluate(node.second.get(), chunk, row);
    return Value::null();
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Id&, const DataChunk& chunk, size_t row) {
    return read_id(node, chunk, row);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Labels&, const DataChunk& chunk, size_t row) {
    return read_labels(node, chunk, row);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::Type&, const DataChunk& chunk, size_t row) {
    return read_type(node, chunk, row);
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::ListComprehension& member, const DataChunk& chunk,
                          size_t row) {
    auto list = evaluate(node.first.get(), chunk, row);
    if (!list || !list->is(ValueTag::List)) return std::nullopt;
    std::vector<Value> results;
    for (const Value& element : list->as_list()) {
      if (node.second) {
        auto keep = evaluate_bound(node.second.get(), member.variable, element);
        if (!keep || !keep->is(ValueTag::Bool) || !keep->as_bool()) continue;
      }
      if (auto mapped = evaluate_bound(node.third.get(), member.variable, element)) results.push_back(*mapped);
    }
    return Value::list(std::move(results));
  }

  Missing evaluate_member(Compiled& node, const FilterExpression::ExistsSubquery& member, const DataChunk& chunk,
                          size_t row) {
    return exists(node, member, chunk, row);
  }

  // Evaluation with a comprehension's variable bound to one list element.
  // Only literals, the bound variable, a property of a bound map, and unary
  // and binary operators (except IN) over those evaluate; everything else is
  // missing.
  Missing evaluate_bound(Compiled* node, const std::string& bound, const Value& element) {
    if (node == nullptr || node->source == nullptr) return std::nullopt;
    const FilterExpression::Variant& source = node->source->node;
    if (auto* literal = std::get_if<FilterExpression::Literal>(&source)) return literal->value;
    if (auto* variable = std::get_if<FilterExpression::Variable>(&source)) {
      return variable->name == bound ? Missing(element) : std::nullopt;
    }
    if (auto* property = std::get_if<FilterExpression::Property>(&source)) {
      if (property->variable != bound || !element.is(ValueTag::Map)) return std::nullopt;
      const Value* found = element.find_in_map(property->property);
      return found == nullptr ? std::nullopt : Missing(*found);
    }
    if (std::holds_alternative<FilterExpression::Binary>(source)) {
      const auto& ops = node->chain_ops;
      if (std::find(ops.begin(), ops.end(), FilterBinaryOp::In) != ops.end()) return std::nullopt;
      auto result = evaluate_bound(node->first.get(), bound, element);
      for (size_t index = 0; index < ops.size(); ++index) {
        auto right = evaluate_bound(&node->items[index], bound, element);
        result = apply_link(ops[index], result, right);
      }
      return result;
    }
    if (auto* unary = std::get_if<FilterExpression::Unary>(&source)) {
      return apply_unary(unary->op, evaluate_bound(node->first.get(), bound, element));
    }
    return std::nullopt;
  }
};

ExpressionEvaluator::ExpressionEvaluator(ExpressionPtr expression, const VariableColumns& columns,
                                         ExecutionContext context)
    : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  state_->root = state_->compile(expression, columns);
  state_->expression = std::move(expression);
}

ExpressionEvaluator::~ExpressionEvaluator() = default;
ExpressionEvaluator::ExpressionEvaluator(ExpressionEvaluator&&) noexcept = default;
ExpressionEvaluator& ExpressionEvaluator::operator=(ExpressionEvaluator&&) noexcept = default;

std::optional<Value> ExpressionEvaluator::evaluate(const DataChunk& chunk, size_t row) {
  return state_->evaluate(state_->root.get(), chunk, row);
}

bool ExpressionEvaluator::holds(const DataChunk& chunk, size_t row) {
  auto value = evaluate(chunk, row);
  return value && value->is(ValueTag::Bool) && value->as_bool();
}

void ExpressionEvaluator::select(const DataChunk& chunk, std::vector<uint16_t>& rows) {
  state_->select(state_->root.get(), chunk, rows);
}

std::optional<OperatorError> ExpressionEvaluator::take_error() {
  auto error = std::move(state_->error);
  state_->error.reset();
  return error;
}

}  // namespace velmora
