/*
 * Defines Expr's special members out of line. The destructor moves an expression's direct children
 * into a local vector and passes that vector, together with take_children, to tree::dismantle,
 * instead of letting each child's destructor run nested inside its parent's.
 */
#include "adapters/query/gql/ast.h"

#include "core/common/tree_walk.h"

namespace velmora::gql {
namespace {

// Moves the sub-expressions of `expression` into `out`.
void take_children(Expr& expression, std::vector<Expr>& out) {
  // Moving the payload out leaves the box owning a moved-from Expr with no children, so destroying
  // that box later does not go deeper.
  auto take = [&out](std::unique_ptr<Expr>& child) {
    if (child) out.push_back(std::move(*child));
  };
  if (auto* binary = std::get_if<Binary>(&expression.node)) {
    take(binary->left);
    take(binary->right);
  } else if (auto* unary = std::get_if<Unary>(&expression.node)) {
    take(unary->operand);
  } else if (auto* call = std::get_if<FunctionCall>(&expression.node)) {
    for (Expr& argument : call->args) out.push_back(std::move(argument));
    // Clears the moved-from arguments now, while each is shallow. The same applies to the elements
    // cleared below.
    call->args.clear();
  } else if (auto* list = std::get_if<List>(&expression.node)) {
    for (Expr& element : list->elements) out.push_back(std::move(element));
    list->elements.clear();
  }
}

}  // namespace

Expr::Expr() = default;
Expr::Expr(Node node, SourceSpan span) : node(std::move(node)), span(span) {}
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

// Strips this expression's children before its members are destroyed, so the Node variant is torn
// down shallowly.
Expr::~Expr() {
  std::vector<Expr> pending;
  take_children(*this, pending);
  tree::dismantle(pending, take_children);
}

}  // namespace velmora::gql
