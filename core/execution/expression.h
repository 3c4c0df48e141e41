#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/value.h"
#include "core/execution/data_chunk.h"
#include "core/execution/operator_error.h"
#include "core/graph/lpg/store.h"

namespace velmora {

enum class FilterBinaryOp : uint8_t {
  Eq = 0,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
  Xor,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  StartsWith,
  EndsWith,
  Contains,
  In,
  Regex,
  Pow,
};

enum class FilterUnaryOp : uint8_t { Not = 0, IsNull, IsNotNull, Neg };

// Decides an EXISTS test for one row by running a correlated sub-plan. The
// evaluator calls it with the chunk and physical row it evaluates; a failure
// ends the query through the operator that evaluates the expression.
class ExistsProbe {
 public:
  virtual ~ExistsProbe() = default;
  virtual std::expected<bool, OperatorError> exists(const DataChunk& chunk, size_t row) = 0;
};

struct FilterExpression;
// Expressions are immutable trees shared by reference.
using ExpressionPtr = std::shared_ptr<const FilterExpression>;

// An expression evaluated row by row against a chunk; variables name chunk
// columns. Evaluation yields a value or nothing ("missing": a failed lookup, a
// type mismatch or an unsupported combination).
struct FilterExpression {
  struct Literal {
    Value value;
  };
  struct Variable {
    std::string name;
  };
  // A property of the node or edge in the variable's column.
  struct Property {
    std::string variable;
    std::string property;
  };
  struct Binary {
    ExpressionPtr left;
    ExpressionPtr right;
    FilterBinaryOp op;
  };
  struct Unary {
    ExpressionPtr operand;
    FilterUnaryOp op;
  };
  // The name is matched without regard to case.
  struct FunctionCall {
    std::string name;
    std::vector<ExpressionPtr> arguments;
  };
  struct List {
    std::vector<ExpressionPtr> elements;
  };
  struct Map {
    std::vector<std::pair<std::string, ExpressionPtr>> entries;
  };
  struct IndexAccess {
    ExpressionPtr base;
    ExpressionPtr index;
  };
  // Start and end may be null.
  struct SliceAccess {
    ExpressionPtr base;
    ExpressionPtr start;
    ExpressionPtr end;
  };
  // Operand and else result may be null; clauses are (condition, result).
  struct Case {
    ExpressionPtr operand;
    std::vector<std::pair<ExpressionPtr, ExpressionPtr>> when_clauses;
    ExpressionPtr else_result;
  };
  struct Id {
    std::string variable;
  };
  struct Labels {
    std::string variable;
  };
  struct Type {
    std::string variable;
  };
  // The filter may be null.
  struct ListComprehension {
    std::string variable;
    ExpressionPtr list;
    ExpressionPtr filter;
    ExpressionPtr map;
  };
  // The conditions of a filter, tested in order: it yields Bool(true) when
  // every part does, and Bool(false) as soon as one does not, without
  // evaluating the parts after it. A chain of filters becomes one.
  struct Conjunction {
    std::vector<ExpressionPtr> parts;
  };
  // Whether the anchor node has an edge of the type (any type when absent) in
  // the direction. With a probe, the probe decides instead.
  struct ExistsSubquery {
    std::string anchor;
    std::optional<std::string> edge_type;
    Direction direction = Direction::Outgoing;
    std::shared_ptr<ExistsProbe> probe;
  };

  using Variant = std::variant<Literal, Variable, Property, Binary, Unary, FunctionCall, List, Map, IndexAccess,
                               SliceAccess, Case, Id, Labels, Type, ListComprehension, ExistsSubquery, Conjunction>;
  Variant node;

  explicit FilterExpression(Variant node) : node(std::move(node)) {}
  FilterExpression(const FilterExpression&) = delete;
  FilterExpression& operator=(const FilterExpression&) = delete;
  // A flat chain of operators is a tree as deep as the chain is long;
  // releasing one does not recurse along it.
  ~FilterExpression();
};

// Calls visit(child) for the sub-expressions of `expression` that are set, in
// order.
template <typename Visitor>
void for_each_child(const FilterExpression& expression, Visitor&& visit) {
  auto each = [&](const ExpressionPtr& child) {
    if (child) visit(*child);
  };
  std::visit(
      [&](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, FilterExpression::Binary>) {
          each(member.left);
          each(member.right);
        } else if constexpr (std::is_same_v<T, FilterExpression::Unary>) {
          each(member.operand);
        } else if constexpr (std::is_same_v<T, FilterExpression::FunctionCall>) {
          for (const auto& argument : member.arguments) each(argument);
        } else if constexpr (std::is_same_v<T, FilterExpression::List>) {
          for (const auto& element : member.elements) each(element);
        } else if constexpr (std::is_same_v<T, FilterExpression::Conjunction>) {
          for (const auto& part : member.parts) each(part);
        } else if constexpr (std::is_same_v<T, FilterExpression::Map>) {
          for (const auto& entry : member.entries) each(entry.second);
        } else if constexpr (std::is_same_v<T, FilterExpression::IndexAccess>) {
          each(member.base);
          each(member.index);
        } else if constexpr (std::is_same_v<T, FilterExpression::SliceAccess>) {
          each(member.base);
          each(member.start);
          each(member.end);
        } else if constexpr (std::is_same_v<T, FilterExpression::Case>) {
          each(member.operand);
          for (const auto& clause : member.when_clauses) {
            each(clause.first);
            each(clause.second);
          }
          each(member.else_result);
        } else if constexpr (std::is_same_v<T, FilterExpression::ListComprehension>) {
          each(member.list);
          each(member.filter);
          each(member.map);
        }
      },
      expression.node);
}

// Builders for expression trees.
namespace expression {

ExpressionPtr literal(Value value);
ExpressionPtr variable(std::string name);
ExpressionPtr property(std::string variable, std::string property);
ExpressionPtr binary(ExpressionPtr left, FilterBinaryOp op, ExpressionPtr right);
ExpressionPtr unary(FilterUnaryOp op, ExpressionPtr operand);
ExpressionPtr function(std::string name, std::vector<ExpressionPtr> arguments);
ExpressionPtr list(std::vector<ExpressionPtr> elements);
ExpressionPtr map(std::vector<std::pair<std::string, ExpressionPtr>> entries);
ExpressionPtr index(ExpressionPtr base, ExpressionPtr index);
ExpressionPtr slice(ExpressionPtr base, ExpressionPtr start, ExpressionPtr end);
ExpressionPtr case_of(ExpressionPtr operand, std::vector<std::pair<ExpressionPtr, ExpressionPtr>> when_clauses,
                      ExpressionPtr else_result);
ExpressionPtr id(std::string variable);
ExpressionPtr labels(std::string variable);
ExpressionPtr type(std::string variable);
ExpressionPtr comprehension(std::string variable, ExpressionPtr list, ExpressionPtr filter, ExpressionPtr map);
ExpressionPtr exists(std::string anchor, std::optional<std::string> edge_type, Direction direction,
                     std::shared_ptr<ExistsProbe> probe = nullptr);
// The conjunction of `parts` in order; a single part is returned as it is.
ExpressionPtr all_of(std::vector<ExpressionPtr> parts);

}  // namespace expression
}  // namespace velmora
