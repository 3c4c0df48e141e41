/*
 * Builds immutable expression nodes and releases them without deep recursion. Each builder wraps
 * one variant in a const FilterExpression owned by a shared pointer, so a subtree can be reused
 * under several parents. When a node is destroyed, its destructor moves out each child it alone
 * owns and passes them to tree::dismantle. Every solely owned node is emptied the same way before
 * it is released, so a long chain is taken apart without one destructor calling the next.
 */
#include "core/execution/expression.h"

#include "core/common/tree_walk.h"

namespace velmora {
namespace {

// Moves the sub-expressions that `expression` alone owns into `out`; those it
// shares with another tree are only released.
void take_children(FilterExpression& expression, std::vector<ExpressionPtr>& out) {
  // A child with another owner stays alive there, so it is only released. A sole-owned child is
  // moved to `out` and emptied later, so its own destructor finds no children left to release.
  auto take = [&out](ExpressionPtr& child) {
    if (child && child.use_count() == 1) out.push_back(std::move(child));
    child.reset();
  };
  // Literal, Variable, Property, Id, Labels, Type and ExistsSubquery hold no child expressions and
  // take nothing. An EXISTS probe is a separate shared object and is released normally.
  std::visit(
      [&](auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, FilterExpression::Binary>) {
          take(member.left);
          take(member.right);
        } else if constexpr (std::is_same_v<T, FilterExpression::Unary>) {
          take(member.operand);
        } else if constexpr (std::is_same_v<T, FilterExpression::FunctionCall>) {
          for (auto& argument : member.arguments) take(argument);
        } else if constexpr (std::is_same_v<T, FilterExpression::List>) {
          for (auto& element : member.elements) take(element);
        } else if constexpr (std::is_same_v<T, FilterExpression::Conjunction>) {
          for (auto& part : member.parts) take(part);
        } else if constexpr (std::is_same_v<T, FilterExpression::Map>) {
          for (auto& entry : member.entries) take(entry.second);
        } else if constexpr (std::is_same_v<T, FilterExpression::IndexAccess>) {
          take(member.base);
          take(member.index);
        } else if constexpr (std::is_same_v<T, FilterExpression::SliceAccess>) {
          take(member.base);
          take(member.start);
          take(member.end);
        } else if constexpr (std::is_same_v<T, FilterExpression::Case>) {
          take(member.operand);
          for (auto& clause : member.when_clauses) {
            take(clause.first);
            take(clause.second);
          }
          take(member.else_result);
        } else if constexpr (std::is_same_v<T, FilterExpression::ListComprehension>) {
          take(member.list);
          take(member.filter);
          take(member.map);
        }
      },
      expression.node);
}

}  // namespace

FilterExpression::~FilterExpression() {
  // A node being destroyed is no longer shared, so its children may be taken
  // from it; a child held by this tree alone is emptied before it is released.
  std::vector<ExpressionPtr> pending;
  // The first level comes from this node itself. It cannot be shared, because its destructor is
  // already running.
  take_children(*this, pending);
  tree::dismantle(pending, [](ExpressionPtr& next, std::vector<ExpressionPtr>& out) {
    // A count of one means only the worklist holds this node. Casting away const therefore changes
    // nothing another tree can see. A node that is still shared keeps its children for its other
    // owners.
    if (next.use_count() == 1) take_children(const_cast<FilterExpression&>(*next), out);
  });
}

}  // namespace velmora

namespace velmora::expression {
namespace {

// Every builder goes through here. Each node is created const once and never changes afterward, so
// copying an ExpressionPtr shares the same node instead of copying it.
ExpressionPtr make(FilterExpression::Variant node) {
  return std::make_shared<const FilterExpression>(std::move(node));
}

}  // namespace

ExpressionPtr literal(Value value) { return make(FilterExpression::Literal{std::move(value)}); }
ExpressionPtr variable(std::string name) { return make(FilterExpression::Variable{std::move(name)}); }
ExpressionPtr property(std::string variable, std::string property) {
  return make(FilterExpression::Property{std::move(variable), std::move(property)});
}
ExpressionPtr binary(ExpressionPtr left, FilterBinaryOp op, ExpressionPtr right) {
  return make(FilterExpression::Binary{std::move(left), std::move(right), op});
}
ExpressionPtr unary(FilterUnaryOp op, ExpressionPtr operand) {
  return make(FilterExpression::Unary{std::move(operand), op});
}
ExpressionPtr function(std::string name, std::vector<ExpressionPtr> arguments) {
  return make(FilterExpression::FunctionCall{std::move(name), std::move(arguments)});
}
ExpressionPtr list(std::vector<ExpressionPtr> elements) { return make(FilterExpression::List{std::move(elements)}); }
ExpressionPtr map(std::vector<std::pair<std::string, ExpressionPtr>> entries) {
  return make(FilterExpression::Map{std::move(entries)});
}
ExpressionPtr index(ExpressionPtr base, ExpressionPtr index) {
  return make(FilterExpression::IndexAccess{std::move(base), std::move(index)});
}
ExpressionPtr slice(ExpressionPtr base, ExpressionPtr start, ExpressionPtr end) {
  return make(FilterExpression::SliceAccess{std::move(base), std::move(start), std::move(end)});
}
ExpressionPtr case_of(ExpressionPtr operand, std::vector<std::pair<ExpressionPtr, ExpressionPtr>> when_clauses,
                      ExpressionPtr else_result) {
  return make(FilterExpression::Case{std::move(operand), std::move(when_clauses), std::move(else_result)});
}
ExpressionPtr id(std::string variable) { return make(FilterExpression::Id{std::move(variable)}); }
ExpressionPtr labels(std::string variable) { return make(FilterExpression::Labels{std::move(variable)}); }
ExpressionPtr type(std::string variable) { return make(FilterExpression::Type{std::move(variable)}); }
ExpressionPtr comprehension(std::string variable, ExpressionPtr list, ExpressionPtr filter, ExpressionPtr map) {
  return make(FilterExpression::ListComprehension{std::move(variable), std::move(list), std::move(filter),
                                                  std::move(map)});
}
ExpressionPtr exists(std::string anchor, std::optional<std::string> edge_type, Direction direction,
                     std::shared_ptr<ExistsProbe> probe) {
  return make(FilterExpression::ExistsSubquery{std::move(anchor), std::move(edge_type), direction, std::move(probe)});
}
ExpressionPtr all_of(std::vector<ExpressionPtr> parts) {
  // A single part needs no wrapper. For example, all_of({a}) returns `a` itself, while all_of({a,
  // b}) returns one Conjunction over both. An empty list still becomes a Conjunction; the
  // evaluator gives Bool(true) for one with no parts.
  if (parts.size() == 1) return std::move(parts.front());
  return make(FilterExpression::Conjunction{std::move(parts)});
}

}  // namespace velmora::expression
