/*
 * Turns a checked logical plan into a tree of executable operators, and records the names and
 * types of each operator's output columns. plan_operator walks the logical tree without recursion,
 * plans each operator's inputs first, and passes their Planned results to the plan_member overload
 * for that operator kind. Before descending, it records choices that span several operators:
 * edge-type scans that replace an expansion and its scan, and expansions whose target label a
 * filter tests. Filter chains, sorts under a LIMIT, correlated optional sides and MERGE paths
 * decide which inputs are planned. Subqueries, optional continuations and MERGE paths are planned
 * by nested planners that read an argument row holding the enclosing columns.
 */
#include "core/planning/physical_planner.h"

#include "core/execution/operators/node_lookup.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>

#include "core/common/tree_walk.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operators/aggregate.h"
#include "core/execution/operators/apply.h"
#include "core/execution/operators/argument.h"
#include "core/execution/operators/create.h"
#include "core/execution/operators/delete.h"
#include "core/execution/operators/distinct.h"
#include "core/execution/operators/edge_scan.h"
#include "core/execution/operators/expand.h"
#include "core/execution/operators/filter.h"
#include "core/execution/operators/hash_join.h"
#include "core/execution/operators/index_definition.h"
#include "core/execution/operators/label_update.h"
#include "core/execution/operators/limit.h"
#include "core/execution/operators/merge.h"
#include "core/execution/operators/node_lookup.h"
#include "core/execution/operators/project.h"
#include "core/execution/operators/scan.h"
#include "core/execution/operators/set_property.h"
#include "core/execution/operators/sort.h"
#include "core/execution/operators/union.h"
#include "core/execution/operators/unwind.h"
#include "core/execution/operators/var_expand.h"
#include "core/planning/optimizer.h"

namespace velmora {

// An operator with the names and types of the columns it produces.
struct PhysicalPlanner::Planned {
  // Both vectors below run parallel to the operator's output: index i holds the name and type of
  // column i. A name may appear more than once.
  OperatorPtr op;
  std::vector<std::string> names;
  std::vector<LogicalType> types;

  // The first column of that name.
  std::optional<size_t> find(const std::string& name) const {
    // A name that repeats is found only at its first column.
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<size_t>(found - names.begin());
  }
  // Name to column; a repeated name maps to its first column.
  VariableColumns columns() const {
    VariableColumns map;
    for (size_t index = 0; index < names.size(); ++index) map.emplace(names[index], index);
    return map;
  }
};

namespace {

Error internal(std::string text) { return Error::internal(std::move(text)); }

// Decides an EXISTS test by running the sub-plan from the tested row: the
// enclosing columns are copied into the sub-plan's argument row, the sub-plan
// is reset and asked for one chunk.
class SubplanProbe final : public ExistsProbe {
 public:
  // The argument row is shared with the Argument operator at the leaf of root, so values written
  // here are the ones the sub-plan reads.
  SubplanProbe(std::shared_ptr<ArgumentRow> argument, std::vector<size_t> outer_columns, OperatorPtr root)
      : argument_(std::move(argument)), outer_columns_(std::move(outer_columns)), root_(std::move(root)) {}

  std::expected<bool, OperatorError> exists(const DataChunk& chunk, size_t row) override {
    // The row is cleared and refilled on every call, one value per outer column in order, so no
    // value carries over from the previous row.
    argument_->values.clear();
    for (size_t column : outer_columns_) {
      std::optional<Value> value;
      // A column past the chunk's width contributes null.
      if (column < chunk.column_count()) value = chunk.column(column).get(row);
      argument_->values.push_back(value.value_or(Value()));
    }
    // Without a reset, the sub-plan would go on from where the previous row's probe left off
    // instead of restarting from the new argument row.
    root_->reset();
    auto produced = root_->next();
    if (!produced) return std::unexpected(produced.error());
    // Only the first chunk is requested. A produced chunk means the pattern matched for this row,
    // and an exhausted sub-plan means it did not.
    return produced->has_value();
  }

 private:
  std::shared_ptr<ArgumentRow> argument_;
  std::vector<size_t> outer_columns_;
  OperatorPtr root_;
};

// Maps a logical binary operator to the filter evaluator's operator. Like has no mapping, and
// convert then fails with an internal error that names the operator.
std::optional<FilterBinaryOp> filter_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return FilterBinaryOp::Eq;
    case BinaryOp::Ne: return FilterBinaryOp::Ne;
    case BinaryOp::Lt: return FilterBinaryOp::Lt;
    case BinaryOp::Le: return FilterBinaryOp::Le;
    case BinaryOp::Gt: return FilterBinaryOp::Gt;
    case BinaryOp::Ge: return FilterBinaryOp::Ge;
    case BinaryOp::And: return FilterBinaryOp::And;
    case BinaryOp::Or: return FilterBinaryOp::Or;
    case BinaryOp::Xor: return FilterBinaryOp::Xor;
    case BinaryOp::Add: return FilterBinaryOp::Add;
    case BinaryOp::Sub: return FilterBinaryOp::Sub;
    case BinaryOp::Mul: return FilterBinaryOp::Mul;
    case BinaryOp::Div: return FilterBinaryOp::Div;
    case BinaryOp::Mod: return FilterBinaryOp::Mod;
    case BinaryOp::StartsWith: return FilterBinaryOp::StartsWith;
    case BinaryOp::EndsWith: return FilterBinaryOp::EndsWith;
    case BinaryOp::Contains: return FilterBinaryOp::Contains;
    case BinaryOp::In: return FilterBinaryOp::In;
    case BinaryOp::Regex: return FilterBinaryOp::Regex;
    case BinaryOp::Pow: return FilterBinaryOp::Pow;
    case BinaryOp::Concat: return FilterBinaryOp::Concat;
    case BinaryOp::Like: return std::nullopt;
  }
  // Reached only by a value outside the listed enumerators. The same holds for the fallbacks in
  // the next two functions.
  return std::nullopt;
}

FilterUnaryOp filter_op(UnaryOp op) {
  switch (op) {
    case UnaryOp::Not: return FilterUnaryOp::Not;
    case UnaryOp::Neg: return FilterUnaryOp::Neg;
    case UnaryOp::IsNull: return FilterUnaryOp::IsNull;
    case UnaryOp::IsNotNull: return FilterUnaryOp::IsNotNull;
  }
  return FilterUnaryOp::Not;
}

Direction store_direction(ExpandDirection direction) {
  switch (direction) {
    case ExpandDirection::Outgoing: return Direction::Outgoing;
    case ExpandDirection::Incoming: return Direction::Incoming;
    case ExpandDirection::Both: return Direction::Both;
  }
  return Direction::Outgoing;
}

// The label of a `haslabel(variable, 'Label')` test on `variable`, if the
// predicate is one.
std::optional<std::string> label_test_on(const LogicalExpression& predicate, const std::string& variable) {
  const auto* call = predicate.as<FunctionCallExpression>();
  if (call == nullptr || call->name != "haslabel" || call->args.size() != 2) return std::nullopt;
  const auto* subject = call->args[0].as<VariableExpression>();
  const auto* label = call->args[1].as<LiteralExpression>();
  if (subject == nullptr || subject->name != variable || label == nullptr || !label->value.is(ValueTag::String)) {
    return std::nullopt;
  }
  return std::string(label->value.as_string());
}

// `expression` as a comparison (=, <>, <, <=, >, >=), or nullptr.
const BinaryExpression* comparison(const LogicalExpression& expression) {
  const auto* binary = expression.as<BinaryExpression>();
  if (binary == nullptr) return nullptr;
  switch (binary->op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return binary;
    default:
      return nullptr;
  }
}

// Whether `predicate` compares a property of an edge column (of `names`, with
// `types`) with a literal. Over an expansion such a test reads the edges' own
// column, in about the order the edges were made, where a test of the node at
// the far end reaches into the node tables at random: it goes first.
bool compares_edge_property(const LogicalExpression& predicate, const std::vector<std::string>& names,
                            const std::vector<LogicalType>& types) {
  // Either operand order is accepted. With names {a, r, b} and types {Node, Edge, Node}, r.w > 3
  // and 3 < r.w both qualify, while b.age > 3 does not.
  const BinaryExpression* binary = comparison(predicate);
  if (binary == nullptr) return false;
  const auto* property = binary->left->as<PropertyExpression>();
  const LogicalExpression* other = &*binary->right;
  if (property == nullptr) {
    property = binary->right->as<PropertyExpression>();
    other = &*binary->left;
  }
  if (property == nullptr || other->as<LiteralExpression>() == nullptr) return false;
  const auto column = std::find(names.begin(), names.end(), property->variable);
  if (column == names.end()) return false;
  const auto index = static_cast<size_t>(column - names.begin());
  // The bounds check keeps a types vector shorter than names from being read past its end.
  return index < types.size() && types[index].id() == LogicalTypeId::Edge;
}

// What an index could answer of `predicate` on `variable`: an equality of one
// of its properties with a literal, or membership in a literal list.
std::optional<IndexProbe> index_probe(const LogicalExpression& predicate, const std::string& variable) {
  // Eq matches with the property on either side. In matches only as property IN list. Examples:
  // n.uid = 5 gives key uid with values {5}; n.uid IN [1, 2] gives {1, 2}.
  const auto* binary = predicate.as<BinaryExpression>();
  if (binary == nullptr || (binary->op != BinaryOp::Eq && binary->op != BinaryOp::In)) return std::nullopt;
  const LogicalExpression* property_side = &*binary->left;
  const LogicalExpression* value_side = &*binary->right;
  // Only an equality is swapped; 5 IN n.uid is a different test, and it fails the property check
  // below.
  if (binary->op == BinaryOp::Eq && property_side->as<PropertyExpression>() == nullptr) {
    std::swap(property_side, value_side);
  }
  const auto* property = property_side->as<PropertyExpression>();
  if (property == nullptr || property->variable != variable) return std::nullopt;
  IndexProbe probe{property->property, {}, std::nullopt};
  if (const auto* literal = value_side->as<LiteralExpression>()) {
    if (binary->op == BinaryOp::Eq) {
      probe.values.push_back(literal->value);
    } else {
      // A literal on the right of IN must be a list value, and its items become the probe values.
      if (!literal->value.is(ValueTag::List)) return std::nullopt;
      const auto items = literal->value.as_list();
      probe.values.assign(items.begin(), items.end());
    }
  } else if (const auto* list = value_side->as<ListExpression>(); list != nullptr && binary->op == BinaryOp::In) {
    for (const LogicalExpression& element : list->elements) {
      const auto* item = element.as<LiteralExpression>();
      // Any element that is not a literal makes the value set unknown at planning time, so no
      // probe is offered.
      if (item == nullptr) return std::nullopt;
      probe.values.push_back(item->value);
    }
  } else {
    return std::nullopt;
  }
  // Null matches nothing; other unindexable values leave the choice to the
  // scan at run time.
  if (std::any_of(probe.values.begin(), probe.values.end(), [](const Value& value) { return value.is_null(); })) {
    return std::nullopt;
  }
  return probe;
}

// What an ordered index could answer of `predicates` on `variable`: the
// comparisons (<, <=, >, >=, either operand order) of one of its properties
// with a number or a text literal, as a range with the first lower and upper
// end of one kind, or else a STARTS WITH of the property with a text literal.
// The first key that `indexed` accepts is taken.
std::optional<IndexProbe> index_range(std::span<const LogicalExpression* const> predicates,
                                      const std::string& variable,
                                      const std::function<bool(const std::string&)>& indexed) {
  // key and value point into the predicates, which outlive this function's use of them.
  struct Comparison {
    const std::string* key;
    BinaryOp op;
    const Value* value;
  };
  std::vector<Comparison> comparisons;
  for (const LogicalExpression* predicate : predicates) {
    const auto* binary = predicate->as<BinaryExpression>();
    if (binary == nullptr) continue;
    auto end_value = [](const LogicalExpression& side) -> const Value* {
      const auto* literal = side.as<LiteralExpression>();
      if (literal == nullptr) return nullptr;
      const Value& value = literal->value;
      if (value.is(ValueTag::Int64) || value.is(ValueTag::String)) return &value;
      // NaN is left out because it has no place in an ordering.
      if (value.is(ValueTag::Float64) && !std::isnan(value.as_float64())) return &value;
      return nullptr;
    };
    BinaryOp op = binary->op;
    const auto* property = binary->left->as<PropertyExpression>();
    const Value* value = end_value(*binary->right);
    // Only ordering comparisons are flipped. A literal STARTS WITH a property is a different test,
    // so it is skipped.
    if (property == nullptr && op != BinaryOp::StartsWith) {
      // `30 < n.age` is `n.age > 30`.
      property = binary->right->as<PropertyExpression>();
      value = end_value(*binary->left);
      // Flipping keeps the range the same: 30 < n.age becomes n.age > 30.
      if (op == BinaryOp::Lt) op = BinaryOp::Gt;
      else if (op == BinaryOp::Le) op = BinaryOp::Ge;
      else if (op == BinaryOp::Gt) op = BinaryOp::Lt;
      else if (op == BinaryOp::Ge) op = BinaryOp::Le;
    }
    if (property == nullptr || value == nullptr || property->variable != variable) continue;
    const bool ordering = op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
    if (ordering || (op == BinaryOp::StartsWith && value->is(ValueTag::String))) {
      comparisons.push_back({&property->property, op, value});
    }
  }
  // Comparisons are tried in predicate order, and the first whose key is indexed wins. For
  // example, with n.age > 30, n.age >= 40 and n.age < 50 on an indexed age, the range is (30, 50),
  // both ends exclusive. n.age >= 40 is not part of the range, and the filter above still tests
  // every predicate.
  for (const Comparison& first : comparisons) {
    if (!indexed(*first.key)) continue;
    IndexProbe probe{*first.key, {}, IndexRange{}};
    IndexRange& range = *probe.range;
    // A STARTS WITH met first gives a prefix probe at once, and no range is built.
    if (first.op == BinaryOp::StartsWith) {
      range.prefix = std::string(first.value->as_string());
      return probe;
    }
    const bool text = first.value->is(ValueTag::String);
    for (const Comparison& each : comparisons) {
      // Only bounds of the first comparison's kind are combined, text or numeric. Int64 and
      // Float64 count as one kind, so n.age > 1 and n.age < 2.5 form a single range.
      if (*each.key != probe.key || each.op == BinaryOp::StartsWith || each.value->is(ValueTag::String) != text) {
        continue;
      }
      if ((each.op == BinaryOp::Gt || each.op == BinaryOp::Ge) && !range.lower) {
        range.lower = IndexBound{*each.value, each.op == BinaryOp::Ge};
      } else if ((each.op == BinaryOp::Lt || each.op == BinaryOp::Le) && !range.upper) {
        range.upper = IndexBound{*each.value, each.op == BinaryOp::Le};
      }
    }
    return probe;
  }
  return std::nullopt;
}

// The sort under a LIMIT, directly or through one SKIP, which the limit
// bounds; `skip` is the count of that SKIP.
struct BoundedSort {
  const SortOp* sort;
  size_t skip;
};
// LIMIT 10 over SKIP 5 over a keyed SORT gives skip 5. A LIMIT directly over the SORT gives skip
// 0. A sort without keys, or any other operator below, gives nothing.
std::optional<BoundedSort> sort_under(const LimitOp& limit) {
  const LogicalOperator* below = &*limit.input;
  size_t skip = 0;
  if (const auto* skip_op = below->as<SkipOp>()) {
    skip = skip_op->count;
    below = &*skip_op->input;
  }
  const auto* sort = below->as<SortOp>();
  if (sort == nullptr || sort->keys.empty()) return std::nullopt;
  return BoundedSort{sort, skip};
}

}  // namespace

PhysicalPlanner::PhysicalPlanner(ExecutionContext context) : context_(std::move(context)) {}
PhysicalPlanner::~PhysicalPlanner() = default;

namespace {

// Whether `plan` creates, changes or deletes anything.
bool makes_changes(const LogicalOperator& plan) {
  // The walk stops at the first writing operator, and the negation turns a stopped walk into true.
  return !visit_plan(plan, [](const LogicalOperator& op) {
    switch (op.kind()) {
      case OperatorKind::CreateNode:
      case OperatorKind::CreateEdge:
      case OperatorKind::DeleteNode:
      case OperatorKind::DeleteEdge:
      case OperatorKind::SetProperty:
      case OperatorKind::AddLabel:
      case OperatorKind::RemoveLabel:
      case OperatorKind::Merge: return tree::Step::Stop;
      default: return tree::Step::Descend;
    }
  });
}

}  // namespace

Result<PhysicalPlan> PhysicalPlanner::plan(const LogicalOperator& plan) {
  // Read-only status is decided once, for the whole plan. Expansions use it for read-ahead,
  // note_edge_scan checks it, and nested planners copy it.
  read_only_ = !makes_changes(plan);
  context_.reads_only = read_only_;
  // Returns the root's columns as the result columns of the physical plan.
  auto planned = plan_operator(plan);
  if (!planned) return failure(planned.error());
  return PhysicalPlan{std::move(planned->op), std::move(planned->names), std::move(planned->types)};
}

// Converts a logical expression into an executable one that reads the columns of `input`.
Result<ExpressionPtr> PhysicalPlanner::convert(const LogicalExpression& expression, const Planned& input) {
  using Converted = Result<ExpressionPtr>;
  // Bottom-up without recursion; only a subquery plans with a planner of its
  // own, once per level of nesting.
  return tree::fold<Converted>(
      expression, [](const LogicalExpression& node, auto&& emit) { for_each_child(node, emit); },
      [&](const LogicalExpression& node, std::span<Converted> children) -> Converted {
        // The first child that failed decides the error, and nothing is built.
        for (Converted& child : children) {
          if (!child) return failure(child.error());
        }
        size_t next = 0;
        auto child = [&]() -> ExpressionPtr { return std::move(*children[next++]); };
        // Takes a child only when the optional part is present, which matches a child that
        // for_each_child emits only in that case.
        auto optional_child = [&](const auto& present) -> ExpressionPtr { return present ? child() : nullptr; };
        auto all_children = [&]() {
          std::vector<ExpressionPtr> converted;
          while (next < children.size()) converted.push_back(child());
          return converted;
        };
        return std::visit(
            [&](const auto& member) -> Converted {
              using T = std::decay_t<decltype(member)>;
              if constexpr (std::is_same_v<T, LiteralExpression>) {
                return expression::literal(member.value);
              } else if constexpr (std::is_same_v<T, VariableExpression>) {
                return expression::variable(member.name);
              } else if constexpr (std::is_same_v<T, PropertyExpression>) {
                return expression::property(member.variable, member.property);
              } else if constexpr (std::is_same_v<T, BinaryExpression>) {
                auto op = filter_op(member.op);
                if (!op) {
                  return failure(internal("Binary operator " + std::string(to_string(member.op)) +
                                          " not yet supported in filters"));
                }
                // A named local fixes the order of the two child() calls; the order of evaluation
                // of a function's arguments is unspecified in C++. The same holds wherever a child
                // is taken into a local before a call below.
                ExpressionPtr left = child();
                return expression::binary(std::move(left), *op, child());
              } else if constexpr (std::is_same_v<T, UnaryExpression>) {
                return expression::unary(filter_op(member.op), child());
              } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
                return expression::function(member.name, all_children());
              } else if constexpr (std::is_same_v<T, ListExpression>) {
                return expression::list(all_children());
              } else if constexpr (std::is_same_v<T, MapExpression>) {
                std::vector<std::pair<std::string, ExpressionPtr>> entries;
                // One value child per entry, in entry order. Keys are copied from the logical map.
                for (const auto& entry : member.entries) entries.emplace_back(entry.first, child());
                return expression::map(std::move(entries));
              } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
                ExpressionPtr base = child();
                return expression::index(std::move(base), child());
              } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
                ExpressionPtr base = child();
                ExpressionPtr start = optional_child(member.start);
                ExpressionPtr end = optional_child(member.end);
                return expression::slice(std::move(base), std::move(start), std::move(end));
              } else if constexpr (std::is_same_v<T, CaseExpression>) {
                ExpressionPtr operand = optional_child(member.operand);
                std::vector<std::pair<ExpressionPtr, ExpressionPtr>> clauses;
                for (size_t index = 0; index < member.when_clauses.size(); ++index) {
                  ExpressionPtr condition = child();
                  // Each WHEN takes its condition child and then its result child.
                  clauses.emplace_back(std::move(condition), child());
                }
                ExpressionPtr otherwise = optional_child(member.else_clause);
                return expression::case_of(std::move(operand), std::move(clauses), std::move(otherwise));
              } else if constexpr (std::is_same_v<T, ParameterExpression>) {
                return failure(internal("Parameters not yet supported in filters"));
              } else if constexpr (std::is_same_v<T, LabelsExpression>) {
                return expression::labels(member.variable);
              } else if constexpr (std::is_same_v<T, TypeExpression>) {
                return expression::type(member.variable);
              } else if constexpr (std::is_same_v<T, IdExpression>) {
                return expression::id(member.variable);
              } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
                ExpressionPtr list = child();
                ExpressionPtr filter = optional_child(member.filter_expr);
                return expression::comprehension(member.variable, std::move(list), std::move(filter), child());
              } else if constexpr (std::is_same_v<T, ExistsSubqueryExpression>) {
                // The subquery sees every column of the current input, which becomes its argument
                // row.
                return exists_subquery(*member.plan, input);
              } else {
                return failure(internal("COUNT subqueries not yet supported"));
              }
            },
            node.node);
      });
}

Result<ExpressionPtr> PhysicalPlanner::exists_subquery(const LogicalOperator& subquery, const Planned& input) {
  // The sub-plan starts from an argument row holding the tested row's
  // columns; it is planned by a planner of its own so that its column names do
  // not mix with the enclosing query's.
  auto argument = std::make_shared<ArgumentRow>();
  // A fresh planner is used for the sub-plan, so its column names and notes stay apart from this
  // planner's.
  PhysicalPlanner inner(context_);
  // Setting argument_ makes the sub-plan's Empty leaf produce the tested row's columns, with these
  // names and types.
  inner.argument_ = Argument{argument, input.names, input.types};
  inner.read_only_ = read_only_;
  auto planned = inner.plan_operator(subquery);
  if (!planned) return failure(planned.error());
  std::vector<size_t> outer_columns(input.names.size());
  // The identity mapping: column i of the tested row fills value i of the argument row.
  for (size_t index = 0; index < outer_columns.size(); ++index) outer_columns[index] = index;
  auto probe = std::make_shared<SubplanProbe>(std::move(argument), std::move(outer_columns), std::move(planned->op));
  // The probe carries the whole test. The other arguments are given empty values.
  return expression::exists(std::string(), std::nullopt, Direction::Outgoing, std::move(probe));
}

// Evaluates an expression that names no variable, once, at planning time, on a one-row chunk with
// no columns. An evaluation error fails planning. An evaluation that gives no value fails with an
// execution error that names `property`.
Result<Value> PhysicalPlanner::constant(const LogicalExpression& expression, const std::string& property) {
  Planned nothing;
  auto converted = convert(expression, nothing);
  if (!converted) return failure(converted.error());
  ExpressionEvaluator evaluator(*converted, {}, context_);
  DataChunk row;
  row.set_count(1);
  auto value = evaluator.evaluate(row, 0);
  if (auto error = evaluator.take_error()) return failure(error->to_error());
  if (!value) {
    return failure(Error::query(QueryError(QueryErrorKind::Execution,
                                           "The value of property '" + property + "' cannot be computed: " +
                                               to_query_text(expression))));
  }
  return std::move(*value);
}

Result<std::vector<PropertyWrite>> PhysicalPlanner::property_writes(const PropertyExpressions& properties,
                                                                    const Planned& input) {
  // Each property is written in one of three ways. A literal is written as is. An expression that
  // names no variable, such as {age: 1 + 1}, is computed once now and written as the constant 2.
  // Anything else, such as {age: row.x}, is converted and computed per row over the input columns.
  std::vector<PropertyWrite> writes;
  for (const auto& [name, expression] : properties) {
    if (const auto* literal = expression.as<LiteralExpression>()) {
      writes.push_back({name, PropertySource::constant(literal->value)});
      continue;
    }
    if (referenced_names(expression).empty()) {
      auto value = constant(expression, name);
      if (!value) return failure(value.error());
      writes.push_back({name, PropertySource::constant(std::move(*value))});
      continue;
    }
    auto converted = convert(expression, input);
    if (!converted) return failure(converted.error());
    writes.push_back({name, PropertySource::expression(std::move(*converted))});
  }
  return writes;
}

// Lists names in visit order, with duplicates kept. An EXISTS adds "", so an expression holding
// one is never treated as constant. A COUNT subquery adds nothing.
std::vector<std::string> PhysicalPlanner::referenced_names(const LogicalExpression& expression) {
  std::vector<std::string> names;
  visit_expression(expression, [&](const LogicalExpression& node) {
    if (const auto* variable = node.as<VariableExpression>()) names.push_back(variable->name);
    if (const auto* property = node.as<PropertyExpression>()) names.push_back(property->variable);
    if (const auto* id = node.as<IdExpression>()) names.push_back(id->variable);
    if (const auto* labels = node.as<LabelsExpression>()) names.push_back(labels->variable);
    if (const auto* type = node.as<TypeExpression>()) names.push_back(type->variable);
    if (node.as<ExistsSubqueryExpression>() != nullptr) names.push_back("");
    return tree::Step::Descend;
  });
  return names;
}

// A plain variable keeps its column's type. Anything else is Any, so a projected property or a
// computed value is never taken for a node or an edge.
LogicalType PhysicalPlanner::type_of(const LogicalExpression& expression, const Planned& input) {
  // Only columns that hold node or edge ids are node or edge columns; every
  // other value keeps whatever kind it has (Any).
  if (const auto* variable = expression.as<VariableExpression>()) {
    if (auto column = input.find(variable->name)) return input.types[*column];
  }
  return LogicalType(LogicalTypeId::Any);
}

namespace {

// The filters directly over a scan without input, top first, when `op` is the
// top one: the planner folds their label tests into the scan.
std::vector<const FilterOp*> filters_over_scan(const LogicalOperator& op) {
  // Filter(Filter(Scan n)) gives both filters, top first. The chain is dropped when the bottom is
  // not a node scan, or is a scan that has an input, such as Filter(Expand(...)).
  std::vector<const FilterOp*> chain;
  const LogicalOperator* at = &op;
  while (const auto* filter = at->as<FilterOp>()) {
    chain.push_back(filter);
    at = &*filter->input;
  }
  if (chain.empty()) return chain;
  const auto* scan = chain.back()->input->as<NodeScanOp>();
  if (scan == nullptr || scan->input) chain.clear();
  return chain;
}

// Whether an Empty leaf, which stands for the row of an enclosing operator,
// is among the inputs of `plan` (subqueries inside expressions do not count).
bool starts_from_argument(const LogicalOperator& plan) {
  // As in makes_changes, a stopped walk means an Empty leaf was found.
  return !visit_plan(plan, [](const LogicalOperator& op) {
    return op.kind() == OperatorKind::Empty ? tree::Step::Stop : tree::Step::Descend;
  });
}

// A chain of filters over a cross join of rows with a scan, where a filter
// compares a property of the scanned node with a value computed from the
// row: `MATCH (a:L {key: row.value})` after rows that bind the value. The
// scan becomes a lookup of each row's value.
struct RowLookup {
  const JoinOp* join;
  const NodeScanOp* scan;
  // Below the scan's filters, top first.
  std::vector<const FilterOp*> scan_filters;
  const PropertyExpression* property;
  const LogicalExpression* value;
  // The filter whose equality the lookup answers.
  const FilterOp* filter;
};

// Matches Filter*(CrossJoin(rows, Filter*(Scan n))) where some filter says n.key = value and the
// value uses only names the rows define. The top chain is searched from the top, and the first
// such filter is the one taken.
std::optional<RowLookup> row_lookup(const FilterOp& top) {
  std::vector<const FilterOp*> chain{&top};
  const LogicalOperator* below = &*top.input;
  while (const auto* filter = below->as<FilterOp>()) {
    chain.push_back(filter);
    below = &*filter->input;
  }
  const auto* join = below->as<JoinOp>();
  // A join with conditions, or of any type other than Cross, is planned as an ordinary join.
  if (chain.empty() || join == nullptr || join->join_type != JoinType::Cross || !join->conditions.empty()) {
    return std::nullopt;
  }
  RowLookup lookup{join, nullptr, {}, nullptr, nullptr, nullptr};
  const LogicalOperator* right = &*join->right;
  if (right->kind() == OperatorKind::Filter) {
    lookup.scan_filters = filters_over_scan(*right);
    // The right side's filters qualify only when they sit directly on an input-less scan.
    if (lookup.scan_filters.empty()) return std::nullopt;
    right = &*lookup.scan_filters.back()->input;
  }
  lookup.scan = right->as<NodeScanOp>();
  if (lookup.scan == nullptr || lookup.scan->input) return std::nullopt;
  const std::set<std::string> row_names = defined_variables(*join->left);
  // The scanned variable must be new. If the rows already bind it, n would name a column of the
  // rows rather than the node found.
  if (row_names.contains(lookup.scan->variable)) return std::nullopt;
  for (const FilterOp* filter : chain) {
    const auto* binary = filter->predicate.as<BinaryExpression>();
    if (binary == nullptr || binary->op != BinaryOp::Eq) continue;
    // Tries n.key = value, and then value = n.key, stopping at the first that fits.
    for (int side = 0; side < 2 && lookup.property == nullptr; ++side) {
      const LogicalExpression& property_side = side == 0 ? *binary->left : *binary->right;
      const LogicalExpression& value_side = side == 0 ? *binary->right : *binary->left;
      const auto* property = property_side.as<PropertyExpression>();
      if (property == nullptr || property->variable != lookup.scan->variable) continue;
      const std::set<std::string> used = referenced_variables(value_side);
      if (used.empty()) continue;  // a constant: a scan answers it
      // A value that uses a name the rows lack, say the scanned node's own, cannot be computed
      // from a row before the lookup.
      if (!std::all_of(used.begin(), used.end(), [&](const std::string& name) { return row_names.contains(name); })) {
        continue;
      }
      lookup.property = property;
      lookup.value = &value_side;
      lookup.filter = filter;
    }
    if (lookup.property != nullptr) return lookup;
  }
  return std::nullopt;
}

}  // namespace

// Lists the logical operators whose Planned results become `op`'s Inputs, in order. Each case must
// agree with what the matching plan_member expects to receive.
void PhysicalPlanner::inputs_to_plan(const LogicalOperator& op, std::vector<const LogicalOperator*>& inputs) const {
  switch (op.kind()) {
    case OperatorKind::NodeScan:
    case OperatorKind::EdgeScan:
    case OperatorKind::TripleScan:
    case OperatorKind::Bind:
      // A scan's input is not planned; the others are refused.
      return;
    case OperatorKind::Expand:
      // An expansion from a scan of every node that walks the edges of its
      // type instead plans no scan (see note_edge_scan).
      if (edge_scans_.contains(op.as<ExpandOp>())) return;
      break;
    case OperatorKind::Filter: {
      // The whole chain of filters is planned as one, over the operator
      // below it (or folded into the scan below it).
      if (!filters_over_scan(op).empty()) return;
      if (auto lookup = row_lookup(*op.as<FilterOp>())) {
        inputs.push_back(&*lookup->join->left);
        return;
      }
      // Otherwise the chain's single input is the first non-filter operator below it.
      // plan_member(FilterOp) then gathers the whole chain.
      const LogicalOperator* below = &op;
      while (const auto* filter = below->as<FilterOp>()) below = &*filter->input;
      inputs.push_back(below);
      return;
    }
    case OperatorKind::LeftJoin: {
      // An optional side that continues from each left row is planned by a
      // planner of its own, over the left side's columns.
      const auto& join = *op.as<LeftJoinOp>();
      // With one input, plan_member(LeftJoinOp) builds an apply; with both inputs, it builds a
      // hash left join.
      if (starts_from_argument(*join.right)) {
        inputs.push_back(&*join.left);
        return;
      }
      break;
    }
    case OperatorKind::Merge:
      // The pattern and the creation of a path run from each input row,
      // planned by planners of their own.
      inputs.push_back(&*op.as<MergeOp>()->input);
      return;
    case OperatorKind::Limit:
      // A sort under the limit is planned with it, over the sort's input.
      if (auto bounded = sort_under(*op.as<LimitOp>())) {
        inputs.push_back(&*bounded->sort->input);
        return;
      }
      break;
    default: break;
  }
  // Every other operator, and the fallthrough cases, plan each of their inputs in for_each_input
  // order.
  for_each_input(op, [&](const LogicalOperator& input) { inputs.push_back(&input); });
}

// Plans the tree with an explicit stack, so a deep plan does not deepen the call stack. Each frame
// is met twice. The first visit pushes its inputs, reversed so that they are planned in order. The
// second visit builds the operator from the trailing results in planned. For example, Join(A, B)
// pushes B and then A; planned becomes [A], then [A, B], then [Join].
Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_operator(const LogicalOperator& root) {
  struct Frame {
    const LogicalOperator* op;
    size_t first_input;
    bool expanded;
  };
  std::vector<Frame> pending{{&root, 0, false}};
  std::vector<Planned> planned;
  std::vector<const LogicalOperator*> inputs;
  while (!pending.empty()) {
    // The reference is not used after this iteration pushes frames, a push that may reallocate
    // pending.
    Frame& frame = pending.back();
    if (frame.expanded) {
      const LogicalOperator& op = *frame.op;
      const size_t first = frame.first_input;
      pending.pop_back();
      // Every result from first onward belongs to this operator's inputs. Anything before first
      // belongs to an ancestor's earlier inputs.
      auto built = build(op, Inputs(planned.data() + first, planned.size() - first));
      if (!built) return built;
      // The inputs are replaced by their one result, so the ancestor still finds its inputs as a
      // contiguous tail.
      planned.erase(planned.begin() + static_cast<std::ptrdiff_t>(first), planned.end());
      planned.push_back(std::move(*built));
      continue;
    }
    frame.expanded = true;
    frame.first_input = planned.size();
    // Notes are taken on the way down, before the operators below are built, because the expansion
    // under this filter reads them when it is planned.
    if (const auto* filter = frame.op->as<FilterOp>()) note_target_tests(*filter);
    if (const auto* aggregate = frame.op->as<AggregateOp>()) note_edge_scan(*aggregate);
    inputs.clear();
    inputs_to_plan(*frame.op, inputs);
    for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back({*input, 0, false});
  }
  // After the root is built, planned holds exactly its result.
  return std::move(planned.back());
}

// When a chain of filters sits directly on a fixed-length expansion and tests the label of the
// expansion's target, the expansion is marked. The filter then tests that label, and
// plan_member(ExpandOp) turns off the expansion's own target check.
void PhysicalPlanner::note_target_tests(const FilterOp& top) {
  std::vector<const LogicalExpression*> predicates;
  const FilterOp* filter = &top;
  while (true) {
    predicates.push_back(&filter->predicate);
    const auto* below = filter->input->as<FilterOp>();
    if (below == nullptr) break;
    filter = below;
  }
  const auto* expand = filter->input->as<ExpandOp>();
  if (expand == nullptr || expand->variable_length) return;
  bool tested = false;
  // Iterated by index, because splitting an AND appends both halves to predicates during the loop.
  // For example, haslabel(b, 'P') AND b.x > 1 is examined as its two halves.
  for (size_t index = 0; index < predicates.size(); ++index) {
    const LogicalExpression& predicate = *predicates[index];
    if (const auto* binary = predicate.as<BinaryExpression>(); binary != nullptr && binary->op == BinaryOp::And) {
      predicates.push_back(&*binary->left);
      predicates.push_back(&*binary->right);
      continue;
    }
    if (label_test_on(predicate, expand->to_variable)) tested = true;
    bool subquery = false;
    visit_expression(predicate, [&](const LogicalExpression& node) {
      if (node.as<ExistsSubqueryExpression>() != nullptr || node.as<CountSubqueryExpression>() != nullptr) {
        subquery = true;
      }
      return tree::Step::Descend;
    });
    // A sub-plan could fail on a row that the label test would have dropped.
    if (subquery) return;
  }
  // No mark is made when any predicate holds a subquery, even if a label test was seen.
  if (tested) targets_tested_.insert(expand);
}

namespace {

// Whether reading `expression` can neither fail nor depend on anything but
// the row: a variable or a property of one.
bool plain_access(const LogicalExpression& expression) {
  // For example, n and n.x qualify, while n.x + 1 and f(n) do not.
  return expression.as<VariableExpression>() != nullptr || expression.as<PropertyExpression>() != nullptr;
}

// Whether `predicate` compares two properties or literals, which gives true,
// false or null for any values and never fails; `edge_tested` is set when one
// side is a property of `edge` and the other a literal.
bool plain_comparison(const LogicalExpression& predicate, const std::string& edge, bool& edge_tested) {
  // r.w > 3 on edge r is accepted and sets edge_tested. a.x = b.y is accepted and leaves
  // edge_tested as it is. a.x + 1 > 3 is refused.
  const BinaryExpression* binary = comparison(predicate);
  if (binary == nullptr) return false;
  for (const LogicalExpression* side : {&*binary->left, &*binary->right}) {
    if (side->as<PropertyExpression>() == nullptr && side->as<LiteralExpression>() == nullptr) return false;
  }
  for (int side = 0; side < 2; ++side) {
    const auto* property = (side == 0 ? *binary->left : *binary->right).as<PropertyExpression>();
    const auto* literal = (side == 0 ? *binary->right : *binary->left).as<LiteralExpression>();
    if (property != nullptr && literal != nullptr && property->variable == edge) edge_tested = true;
  }
  return true;
}

// The integers a comparison of a property of `edge` with an Int64 literal
// keeps, as an inclusive range; nothing for another predicate.
std::optional<EdgeTypeScanOptions::IntegerTest> integer_test(const LogicalExpression& predicate,
                                                               const std::string& edge) {
  // Turns a comparison of an edge property with an Int64 into an inclusive range. r.w > 5 gives
  // [6, max], 5 < r.w gives the same, r.w = 7 gives [7, 7], and r.w <> 7 or a Float64 literal
  // gives nothing.
  const auto* binary = predicate.as<BinaryExpression>();
  if (binary == nullptr) return std::nullopt;
  BinaryOp op = binary->op;
  const auto* property = binary->left->as<PropertyExpression>();
  const auto* literal = binary->right->as<LiteralExpression>();
  if (property == nullptr) {
    // `literal op property`: the property is on the other side of the op.
    property = binary->right->as<PropertyExpression>();
    literal = binary->left->as<LiteralExpression>();
    switch (op) {
      case BinaryOp::Lt: op = BinaryOp::Gt; break;
      case BinaryOp::Le: op = BinaryOp::Ge; break;
      case BinaryOp::Gt: op = BinaryOp::Lt; break;
      case BinaryOp::Ge: op = BinaryOp::Le; break;
      default: break;
    }
  }
  if (property == nullptr || literal == nullptr || property->variable != edge ||
      !literal->value.is(ValueTag::Int64)) {
    return std::nullopt;
  }
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t highest = std::numeric_limits<int64_t>::max();
  const int64_t bound = literal->value.as_int64();
  EdgeTypeScanOptions::IntegerTest test{property->property, lowest, highest};
  switch (op) {
    case BinaryOp::Eq: test.low = test.high = bound; break;
    case BinaryOp::Le: test.high = bound; break;
    case BinaryOp::Ge: test.low = bound; break;
    case BinaryOp::Lt:
      // Nothing is below the lowest integer: an empty range.
      if (bound == lowest) return EdgeTypeScanOptions::IntegerTest{property->property, highest, lowest};
      test.high = bound - 1;
      break;
    case BinaryOp::Gt:
      if (bound == highest) return EdgeTypeScanOptions::IntegerTest{property->property, highest, lowest};
      test.low = bound + 1;
      break;
    default: return std::nullopt;
  }
  return test;
}

}  // namespace

// Decides whether a whole-graph count over one expansion can be answered by walking the edges of
// its type, instead of scanning nodes and expanding each one. For example: MATCH (a:P)-[r:T]->(b)
// WHERE r.w > 5 RETURN count(*). When it can, the choice is stored in edge_scans_ for the
// expansion and for the filter planned above it.
void PhysicalPlanner::note_edge_scan(const AggregateOp& aggregate) {
  // Only counts, which no order of rows changes, of a statement that changes
  // nothing (so that every row is read at one epoch) and starts no sub-plan.
  if (!read_only_ || argument_ || !aggregate.group_by.empty()) return;
  for (const AggregateExpr& each : aggregate.aggregates) {
    if (each.function != AggregateFunction::Count) return;
    if (each.expression && !plain_access(*each.expression)) return;
  }
  const LogicalOperator* below = &*aggregate.input;
  // Any number of projections may sit between the aggregate and the filters, provided each only
  // copies variables or reads properties.
  while (const auto* project = below->as<ProjectOp>()) {
    for (const Projection& projection : project->projections) {
      if (!plain_access(projection.expression)) return;
    }
    below = &*project->input;
  }
  std::vector<const LogicalExpression*> predicates;
  while (const auto* filter = below->as<FilterOp>()) {
    predicates.push_back(&filter->predicate);
    below = &*filter->input;
  }
  const auto* expand = below->as<ExpandOp>();
  // The expansion must be fixed-length, have a named edge, take exactly one edge type and go in
  // one direction, and its three names must all differ.
  if (expand == nullptr || expand->variable_length || !expand->edge_type || !expand->additional_edge_types.empty() ||
      expand->direction == ExpandDirection::Both || !expand->edge_variable ||
      expand->to_variable == expand->from_variable || *expand->edge_variable == expand->from_variable ||
      *expand->edge_variable == expand->to_variable) {
    return;
  }
  // Filters of the first node alone may sit between the expansion and the
  // scan: they move above the walk, after the tests of the edge.
  EdgeScan chosen;
  const LogicalOperator* under = &*expand->input;
  // The filters above the expansion are counted before those below it are added, since only the
  // upper ones decide whether the walk is used.
  const size_t tests_above = predicates.size();
  while (const auto* filter = under->as<FilterOp>()) {
    chosen.source_tests.push_back(&filter->predicate);
    predicates.push_back(&filter->predicate);
    under = &*filter->input;
  }
  // The lowest filter's tests first, as the scan's filters would run them.
  std::reverse(chosen.source_tests.begin(), chosen.source_tests.end());
  const auto* scan = under->as<NodeScanOp>();
  if (scan == nullptr || scan->input || scan->variable != expand->from_variable) return;
  // Rows reach the filter whose first node the scan would not have listed
  // (without its label), so every test must be one that cannot fail; and
  // only a test of the edge's own column makes the walk worth it: the tests
  // of the ends then run on the few edges that pass it.
  bool edge_tested = false;
  // Iterated by index for the same reason as in note_target_tests: split ANDs grow the vector.
  for (size_t index = 0; index < predicates.size(); ++index) {
    const LogicalExpression& predicate = *predicates[index];
    if (const auto* binary = predicate.as<BinaryExpression>(); binary != nullptr && binary->op == BinaryOp::And) {
      predicates.push_back(&*binary->left);
      predicates.push_back(&*binary->right);
      continue;
    }
    if (label_test_on(predicate, expand->from_variable) || label_test_on(predicate, expand->to_variable)) continue;
    if (!plain_comparison(predicate, *expand->edge_variable, edge_tested)) return;
    // The first integer test found is kept and passed on to the edge scan.
    if (!chosen.integer_test) chosen.integer_test = integer_test(predicate, *expand->edge_variable);
  }
  if (!edge_tested || tests_above == 0) return;
  // The scan's label becomes a haslabel test, because the edge walk lists edges whatever the label
  // of their first node. While this test is present, the edge scan is built with check_from off.
  if (scan->label) {
    std::vector<LogicalExpression> arguments;
    arguments.push_back(LogicalExpression::variable(scan->variable));
    arguments.push_back(LogicalExpression::literal(Value::string(*scan->label)));
    chosen.source_test = LogicalExpression{FunctionCallExpression{"haslabel", std::move(arguments), false}};
  }
  edge_scans_.emplace(expand, std::move(chosen));
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::build(const LogicalOperator& op, Inputs inputs) {
  // Dispatches on the logical operator's alternative to the matching plan_member overload.
  return std::visit([&](const auto& member) -> Result<Planned> { return plan_member(member, inputs); }, op.node);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const NodeScanOp& op, Inputs) {
  return scan(op, {});
}

// Labels are deduplicated and the scan's own label stays first. For example, label P with more
// labels {Q, P} gives {P, Q}.
Result<PhysicalPlanner::Planned> PhysicalPlanner::scan(const NodeScanOp& op, std::vector<std::string> more_labels) {
  std::vector<std::string> labels;
  if (op.label) labels.push_back(*op.label);
  for (std::string& label : more_labels) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  return Planned{make_scan(context_, std::move(labels)), {op.variable}, {LogicalTypeId::Node}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const ExpandOp& op, Inputs inputs) {
  // A chosen expansion was given no inputs by inputs_to_plan. It becomes one scan over the edge
  // type, with the columns first node, edge and far node.
  if (auto chosen = edge_scans_.find(&op); chosen != edge_scans_.end()) {
    EdgeTypeScanOptions options;
    options.edge_type = *op.edge_type;
    // For an incoming expansion, the expansion's first node is taken from each edge's target end.
    options.from_target = op.direction == ExpandDirection::Incoming;
    options.check_from = !chosen->second.source_test;
    options.check_to = !targets_tested_.contains(&op);
    options.integer_test = chosen->second.integer_test;
    return Planned{make_edge_type_scan(context_, std::move(options)),
                   {op.from_variable, *op.edge_variable, op.to_variable},
                   {LogicalTypeId::Node, LogicalTypeId::Edge, LogicalTypeId::Node}};
  }
  Planned* input = &inputs[0];
  auto source = input->find(op.from_variable);
  if (!source) return failure(internal("Source variable '" + op.from_variable + "' not found in input columns"));
  if (op.variable_length) return variable_length_expand(op, std::move(*input), *source);
  ExpandOptions options;
  options.source_column = *source;
  options.direction = store_direction(op.direction);
  // Read-ahead is enabled only for statements that change nothing.
  options.read_ahead = read_only_;
  options.check_target = !targets_tested_.contains(&op);
  if (op.edge_type) {
    options.edge_types.push_back(*op.edge_type);
    options.edge_types.insert(options.edge_types.end(), op.additional_edge_types.begin(),
                              op.additional_edge_types.end());
  }
  // Each unnamed edge gets a numbered column name such as _anon_edge_0. Nested planners for
  // optional sides and MERGE paths take the counter and hand it back, so the names stay distinct
  // across them.
  std::string edge_name = op.edge_variable.value_or("_anon_edge_" + std::to_string(anonymous_edges_++));
  // Output columns are the input's columns, then the edge, then the target node.
  Planned planned{make_expand(std::move(input->op), context_, std::move(options)), std::move(input->names),
                  std::move(input->types)};
  planned.names.push_back(std::move(edge_name));
  planned.types.emplace_back(LogicalTypeId::Edge);
  planned.names.push_back(op.to_variable);
  planned.types.emplace_back(LogicalTypeId::Node);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::variable_length_expand(const ExpandOp& op, Planned input,
                                                                        size_t source) {
  VarExpandOptions options;
  options.source_column = source;
  options.direction = store_direction(op.direction);
  if (op.edge_type) {
    options.edge_types.push_back(*op.edge_type);
    options.edge_types.insert(options.edge_types.end(), op.additional_edge_types.begin(),
                              op.additional_edge_types.end());
  }
  options.min_hops = op.min_hops;
  // Without a maximum, the range is min_hops alone. For example, a minimum of 2 with no maximum
  // walks exactly 2 hops.
  options.max_hops = op.max_hops.value_or(op.min_hops);
  // shortest takes precedence over distinct_targets, and Paths applies when neither is set.
  options.mode = op.shortest            ? VarExpandMode::Shortest
                 : op.distinct_targets ? VarExpandMode::DistinctTargets
                                       : VarExpandMode::Paths;
  if (op.target_variable) {
    auto target = input.find(*op.target_variable);
    if (!target) return failure(internal("Target variable '" + *op.target_variable + "' not found in input columns"));
    options.target_column = *target;
  }
  std::string edge_name = op.edge_variable.value_or("_anon_edge_" + std::to_string(anonymous_edges_++));
  Planned planned{make_var_expand(std::move(input.op), context_, std::move(options)), std::move(input.names),
                  std::move(input.types)};
  planned.names.push_back(std::move(edge_name));
  // The edge column is typed Any, so projections and compares_edge_property do not treat it as a
  // single edge.
  planned.types.emplace_back(LogicalTypeId::Any);
  planned.names.push_back(op.to_variable);
  planned.types.emplace_back(LogicalTypeId::Node);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const FilterOp& op, Inputs inputs) {
  // A chain of filters is one Filter operator testing their predicates from
  // the lowest up (see inputs_to_plan), however many the optimizer made of a
  // long conjunction. Label tests directly over a scan of their variable
  // become part of the scan.
  std::vector<const FilterOp*> chain{&op};
  while (const auto* below = chain.back()->input->as<FilterOp>()) chain.push_back(below);
  std::optional<Planned> planned;
  std::vector<const LogicalExpression*> predicates;
  // Used only in the first branch, where an empty Inputs means the chain ends on an input-less
  // node scan.
  const auto* scan_op = chain.back()->input->as<NodeScanOp>();
  // Three cases follow. In the first, the chain is over a bare scan, and the filters fold into a
  // scan or an index scan. In the second, the chain is over a rows-by-scan cross join, and the
  // scan becomes a lookup per row. Otherwise the chain is a filter over its planned input.
  if (inputs.empty()) {
    std::vector<std::string> labels;
    // Goes from the lowest filter up, so labels and predicates keep the order in which they were
    // written, lowest first.
    for (auto filter = chain.rbegin(); filter != chain.rend(); ++filter) {
      if (auto label = label_test_on((*filter)->predicate, scan_op->variable)) {
        labels.push_back(std::move(*label));
      } else {
        predicates.push_back(&(*filter)->predicate);
      }
    }
    // An equality on a key with an index goes first, then a range on one,
    // then an equality on any key (its index may exist when the plan runs).
    std::optional<IndexProbe> probe;
    // An index is looked up only when some label is known, because indexes are found per label and
    // key.
    if (!labels.empty() || scan_op->label) {
      // A comparison with a value computed from literals alone, as in
      // `n.uid = 1 + 1`, chooses as with the value; the filter still
      // computes the comparison itself.
      std::vector<LogicalExpression> folded;
      // Reserving space for every predicate means the push_back below never reallocates, so the
      // &folded.back() pointers stored in choices stay valid.
      folded.reserve(predicates.size());
      std::vector<const LogicalExpression*> choices(predicates.begin(), predicates.end());
      for (const LogicalExpression*& choice : choices) {
        const auto* binary = choice->as<BinaryExpression>();
        if (binary == nullptr) continue;
        auto computed = [&](const LogicalExpression& side) -> std::optional<Value> {
          // A literal needs no folding. A side naming any variable, or holding an EXISTS (which
          // adds ""), cannot be computed now.
          if (side.as<LiteralExpression>() != nullptr || !referenced_names(side).empty()) return std::nullopt;
          bool subquery = false;
          visit_expression(side, [&](const LogicalExpression& node) {
            // COUNT subqueries add no name in referenced_names, so they are looked for here.
            if (node.as<CountSubqueryExpression>() != nullptr) subquery = true;
            return tree::Step::Descend;
          });
          if (subquery) return std::nullopt;
          auto value = constant(side, std::string());
          // A side that fails to compute is simply not folded; the choice, not the plan, is what
          // depends on it.
          if (!value) return std::nullopt;
          return std::move(*value);
        };
        auto left = computed(*binary->left);
        auto right = computed(*binary->right);
        if (!left && !right) continue;
        // For example, n.uid = 1 + 1 is replaced in choices by a copy n.uid = 2. The predicate
        // actually tested stays the original.
        folded.push_back(LogicalExpression{BinaryExpression{
            left ? ExpressionBox(LogicalExpression{LiteralExpression{std::move(*left)}}) : binary->left, binary->op,
            right ? ExpressionBox(LogicalExpression{LiteralExpression{std::move(*right)}}) : binary->right}});
        choice = &folded.back();
      }
      auto indexed = [&](const std::string& key) {
        if (scan_op->label && context_.store->has_index(*scan_op->label, key)) return true;
        return std::any_of(labels.begin(), labels.end(),
                           [&](const std::string& label) { return context_.store->has_index(label, key); });
      };
      std::optional<IndexProbe> unindexed;
      // The first equality on an indexed key wins. The first equality on a key without an index is
      // kept as a fallback. For example, n.a = 1 with no index and n.b = 2 with one gives a probe
      // on b.
      for (const LogicalExpression* predicate : choices) {
        probe = index_probe(*predicate, scan_op->variable);
        if (probe && indexed(probe->key)) break;
        if (probe && !unindexed) unindexed = std::move(probe);
        probe.reset();
      }
      // Range and STARTS WITH probes are considered only when no equality hits an index, and are
      // taken before an unindexed equality.
      if (!probe) probe = index_range(choices, scan_op->variable, indexed);
      if (!probe) probe = std::move(unindexed);
    }
    if (probe) {
      std::vector<std::string> all_labels;
      if (scan_op->label) all_labels.push_back(*scan_op->label);
      for (std::string& label : labels) {
        if (std::find(all_labels.begin(), all_labels.end(), label) == all_labels.end()) all_labels.push_back(label);
      }
      // Every predicate other than a label test is still converted below and tested over the index
      // scan's rows, including the one the probe answers.
      planned = Planned{make_index_scan(context_, std::move(all_labels), std::move(*probe)), {scan_op->variable},
                        {LogicalTypeId::Node}};
    } else {
      auto scanned = scan(*scan_op, std::move(labels));
      if (!scanned) return scanned;
      planned = std::move(*scanned);
    }
  } else if (auto lookup = row_lookup(op)) {
    // The rows, each followed by the nodes its value finds; every filter,
    // the scan's included, then tests the joined rows.
    planned = std::move(inputs[0]);
    NodeLookupOptions options;
    if (lookup->scan->label) options.labels.push_back(*lookup->scan->label);
    // The scan's own filters run from the lowest up. Their labels narrow the lookup, and the rest
    // are tested first over the joined rows.
    for (auto filter = lookup->scan_filters.rbegin(); filter != lookup->scan_filters.rend(); ++filter) {
      if (auto label = label_test_on((*filter)->predicate, lookup->scan->variable)) {
        if (std::find(options.labels.begin(), options.labels.end(), *label) == options.labels.end()) {
          options.labels.push_back(std::move(*label));
        }
      } else {
        predicates.push_back(&(*filter)->predicate);
      }
    }
    options.key = lookup->property->property;
    auto value = convert(*lookup->value, *planned);
    if (!value) return failure(value.error());
    options.value = std::move(*value);
    // The lookup's value reads only the rows' columns, so the column map is taken before the node
    // column is appended.
    VariableColumns variables = planned->columns();
    planned->names.push_back(lookup->scan->variable);
    planned->types.emplace_back(LogicalTypeId::Node);
    // The lookup tests its equality itself, where its index does not prove it.
    auto check = convert(lookup->filter->predicate, *planned);
    if (!check) return failure(check.error());
    options.check = std::move(*check);
    options.check_columns = planned->columns();
    planned->op = make_node_lookup(context_, std::move(planned->op), std::move(options), planned->types, variables);
    for (auto filter = chain.rbegin(); filter != chain.rend(); ++filter) {
      // The filter the lookup answers is not tested again. The other filters of the top chain
      // follow the scan's filters, lowest first.
      if (*filter != lookup->filter) predicates.push_back(&(*filter)->predicate);
    }
  } else {
    planned = std::move(inputs[0]);
    for (auto filter = chain.rbegin(); filter != chain.rend(); ++filter) predicates.push_back(&(*filter)->predicate);
    // Tests without effects narrow the rows in any order to the same rows.
    std::stable_partition(predicates.begin(), predicates.end(), [&](const LogicalExpression* predicate) {
      return compares_edge_property(*predicate, planned->names, planned->types);
    });
    // A walk over the edges of a type lists edges whose first node the scan
    // it replaces would not have listed: the scan's label is tested last.
    if (const auto* expand = chain.back()->input->as<ExpandOp>()) {
      if (auto chosen = edge_scans_.find(expand); chosen != edge_scans_.end()) {
        // The first node's own filters and the scan's label test run after the tests of the edge,
        // so the cheap edge test narrows the rows first.
        predicates.insert(predicates.end(), chosen->second.source_tests.begin(), chosen->second.source_tests.end());
        if (chosen->second.source_test) predicates.push_back(&*chosen->second.source_test);
      }
    }
  }
  // No Filter operator is added when every predicate was absorbed, for example when all were label
  // tests folded into the scan.
  if (predicates.empty()) return std::move(*planned);
  std::vector<ExpressionPtr> parts;
  for (const LogicalExpression* predicate : predicates) {
    auto converted = convert(*predicate, *planned);
    if (!converted) return failure(converted.error());
    parts.push_back(std::move(*converted));
  }
  // All predicates become one conjunction, tested in list order over the input's columns.
  FilterPredicate filter{expression::all_of(std::move(parts)), planned->columns()};
  planned->op = make_filter(std::move(planned->op), std::move(filter), context_);
  return std::move(*planned);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const ProjectOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  return project(op.projections, std::move(*input));
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::join(Planned left, Planned right, JoinType type,
                                                       std::vector<size_t> left_keys,
                                                       std::vector<size_t> right_keys) {
  // Output columns are the left side's, then the right side's. A name both sides have appears
  // twice, and find resolves it to the left column.
  Planned planned;
  planned.names = std::move(left.names);
  planned.types = std::move(left.types);
  // Semi and anti joins only pass left rows through, so they add no right columns.
  if (type != JoinType::Semi && type != JoinType::Anti) {
    planned.names.insert(planned.names.end(), right.names.begin(), right.names.end());
    planned.types.insert(planned.types.end(), right.types.begin(), right.types.end());
  }
  planned.op = make_hash_join(std::move(left.op), std::move(right.op), std::move(left_keys), std::move(right_keys),
                              type, planned.types);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const JoinOp& op, Inputs inputs) {
  Planned* left = &inputs[0];
  Planned* right = &inputs[1];
  std::vector<size_t> left_keys;
  std::vector<size_t> right_keys;
  for (const JoinCondition& condition : op.conditions) {
    const auto* left_variable = condition.left.as<VariableExpression>();
    const auto* right_variable = condition.right.as<VariableExpression>();
    // A condition that is not variable = variable, or whose names are not columns on both sides,
    // adds no key.
    if (left_variable == nullptr || right_variable == nullptr) continue;
    auto left_column = left->find(left_variable->name);
    auto right_column = right->find(right_variable->name);
    if (!left_column || !right_column) continue;
    left_keys.push_back(*left_column);
    right_keys.push_back(*right_column);
  }
  // A join gathers its right side before it reads its left. When the left
  // side writes, the sides change places, so that the right side is matched
  // against the graph those writes leave.
  if ((op.join_type == JoinType::Inner || op.join_type == JoinType::Cross) && makes_changes(*op.left)) {
    // When the sides are swapped, the output lists the right side's columns first, and the keys
    // swap with them.
    return join(std::move(*right), std::move(*left), op.join_type, std::move(right_keys), std::move(left_keys));
  }
  return join(std::move(*left), std::move(*right), op.join_type, std::move(left_keys), std::move(right_keys));
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::shared_column_join(Planned left, Planned right, JoinType type) {
  std::vector<size_t> left_keys;
  std::vector<size_t> right_keys;
  // Every right column whose name the left side also has becomes a key. For example, left {a, b}
  // and right {b, c} give left key 1 and right key 0.
  for (size_t index = 0; index < right.names.size(); ++index) {
    if (auto column = left.find(right.names[index])) {
      left_keys.push_back(*column);
      right_keys.push_back(index);
    }
  }
  return join(std::move(left), std::move(right), type, std::move(left_keys), std::move(right_keys));
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const LeftJoinOp& op, Inputs inputs) {
  // Two inputs mean the optional side does not start from an Empty leaf, so it can be matched as a
  // whole by shared names.
  if (inputs.size() == 2) return shared_column_join(std::move(inputs[0]), std::move(inputs[1]), JoinType::Left);
  // The optional side continues from each left row: run it once per row.
  Planned* left = &inputs[0];
  auto argument = std::make_shared<ArgumentRow>();
  PhysicalPlanner inner(context_);
  inner.argument_ = Argument{argument, left->names, left->types};
  inner.read_only_ = read_only_;
  // The anonymous edge counter goes in and comes back out, so edges on both sides get distinct
  // names.
  inner.anonymous_edges_ = anonymous_edges_;
  auto right = inner.plan_operator(*op.right);
  anonymous_edges_ = inner.anonymous_edges_;
  if (!right) return right;
  // Only the right side's names are kept. Its Empty leaf produced the left row's columns, so they
  // already come first among them.
  Planned planned{nullptr, std::move(right->names), std::move(right->types)};
  planned.op = make_apply(std::move(left->op), std::move(right->op), std::move(argument), true, planned.types);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const AntiJoinOp&, Inputs inputs) {
  return shared_column_join(std::move(inputs[0]), std::move(inputs[1]), JoinType::Anti);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const AggregateOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  // Keys and aggregate arguments that are not plain columns are computed by a
  // projection under the aggregation.
  std::vector<ProjectExpr> extra;
  std::vector<LogicalType> extra_types;
  const size_t input_width = input->names.size();
  // A plain variable reuses its column. Anything else is appended to the extra projection and
  // addressed past the input's width. For example, with input {n}, the key n.age becomes column 1.
  auto resolve = [&](const LogicalExpression& expression) -> Result<size_t> {
    if (const auto* variable = expression.as<VariableExpression>()) {
      if (auto column = input->find(variable->name)) return *column;
      return failure(internal("Variable '" + variable->name + "' not found"));
    }
    auto converted = convert(expression, *input);
    if (!converted) return failure(converted.error());
    extra.push_back(ProjectExpr::expression(std::move(*converted)));
    extra_types.emplace_back(LogicalTypeId::Any);
    return input_width + extra.size() - 1;
  };
  std::vector<size_t> group_columns;
  Planned planned;
  for (const LogicalExpression& key : op.group_by) {
    auto column = resolve(key);
    if (!column) return failure(column.error());
    group_columns.push_back(*column);
    // Output columns are the group keys and then the aggregates, in that order.
    planned.names.push_back(expression_name(key));
    planned.types.push_back(type_of(key, *input));
  }
  std::vector<AggregateSpec> specs;
  for (const AggregateExpr& aggregate : op.aggregates) {
    AggregateSpec spec;
    spec.distinct = aggregate.distinct;
    if (aggregate.expression) {
      auto column = resolve(*aggregate.expression);
      if (!column) return failure(column.error());
      spec.column = *column;
    }
    switch (aggregate.function) {
      case AggregateFunction::Count:
        // count(x) counts the rows where x is not null; count() counts rows.
        spec.kind = aggregate.expression ? AggregateKind::Count : AggregateKind::CountAll;
        break;
      case AggregateFunction::Sum: spec.kind = AggregateKind::Sum; break;
      case AggregateFunction::Avg: spec.kind = AggregateKind::Avg; break;
      case AggregateFunction::Min: spec.kind = AggregateKind::Min; break;
      case AggregateFunction::Max: spec.kind = AggregateKind::Max; break;
      case AggregateFunction::Collect: spec.kind = AggregateKind::Collect; break;
    }
    specs.push_back(spec);
    // An aggregate without an alias is named after its function, as in "sum(...)".
    planned.names.push_back(aggregate.alias.value_or(std::string(to_string(aggregate.function)) + "(...)"));
    planned.types.emplace_back(aggregate.function == AggregateFunction::Count ? LogicalTypeId::Int64
                                                                              : LogicalTypeId::Any);
  }
  OperatorPtr child = std::move(input->op);
  if (!extra.empty()) {
    std::vector<ProjectExpr> projections;
    std::vector<LogicalType> types = input->types;
    // The projection copies every input column first, so indexes below input_width still address
    // the same values.
    for (size_t column = 0; column < input_width; ++column) projections.push_back(ProjectExpr::column(column));
    for (ProjectExpr& projection : extra) projections.push_back(std::move(projection));
    types.insert(types.end(), extra_types.begin(), extra_types.end());
    child = make_project(std::move(child), std::move(projections), std::move(types), context_, input->columns());
  }
  // Without keys, one simple aggregate produces a single row. With keys, a hash aggregate produces
  // one row per group.
  planned.op = group_columns.empty()
                   ? make_simple_aggregate(std::move(child), std::move(specs), planned.types)
                   : make_hash_aggregate(std::move(child), std::move(group_columns), std::move(specs), planned.types);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const LimitOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  // For example, SKIP 5 LIMIT 10 over a sort keeps the top 15 rows, skips 5 of them and limits to
  // 10. The sum saturates at the largest size_t instead of wrapping.
  if (auto bounded = sort_under(op)) {
    // Only the first SKIP + LIMIT rows of the order are ever emitted.
    auto keys = sort_keys(*bounded->sort, *input);
    if (!keys) return failure(keys.error());
    const size_t kept = op.count > std::numeric_limits<size_t>::max() - bounded->skip
                            ? std::numeric_limits<size_t>::max()
                            : bounded->skip + op.count;
    input->op = make_top(std::move(input->op), std::move(*keys), input->types, kept);
    if (bounded->skip > 0) input->op = make_skip(std::move(input->op), bounded->skip);
  }
  // The limit is applied in every case, including after a top-k.
  input->op = make_limit(std::move(input->op), op.count);
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const SkipOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  input->op = make_skip(std::move(input->op), op.count);
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const SortOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto keys = sort_keys(op, *input);
  if (!keys) return failure(keys.error());
  input->op = make_sort(std::move(input->op), std::move(*keys), input->types);
  return std::move(*input);
}

Result<std::vector<PhysicalSortKey>> PhysicalPlanner::sort_keys(const SortOp& op, const Planned& input) {
  std::vector<PhysicalSortKey> keys;
  // Each key must be a variable or a property, and it resolves to the column of that variable. Any
  // other expression fails planning.
  for (const SortKey& key : op.keys) {
    std::string name;
    if (const auto* variable = key.expression.as<VariableExpression>()) {
      name = variable->name;
    } else if (const auto* property = key.expression.as<PropertyExpression>()) {
      name = property->variable;
    } else {
      return failure(internal("Unsupported ORDER BY expression: " + to_query_text(key.expression)));
    }
    auto column = input.find(name);
    if (!column) return failure(internal("Variable '" + name + "' not found for ORDER BY"));
    keys.push_back({*column, static_cast<uint8_t>(key.order == SortOrder::Descending ? 1 : 0), 1});
  }
  return keys;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const DistinctOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  input->op = make_distinct(std::move(input->op));
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const ReturnOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  std::vector<std::string> names;
  for (const ReturnItem& item : op.items) names.push_back(item.alias.value_or(expression_name(item.expression)));
  // Returning exactly the input's columns in order needs no projection.
  bool identity = op.items.size() == input->names.size();
  for (size_t index = 0; identity && index < op.items.size(); ++index) {
    const auto* variable = op.items[index].expression.as<VariableExpression>();
    identity = variable != nullptr && input->find(variable->name) == index;
  }
  if (identity) {
    // The columns take the returned names, which are the aliases where given.
    input->names = std::move(names);
    if (op.distinct) input->op = make_distinct(std::move(input->op));
    return std::move(*input);
  }
  std::vector<Projection> projections;
  for (size_t index = 0; index < op.items.size(); ++index) {
    projections.push_back({op.items[index].expression, names[index]});
  }
  auto projected = project(projections, std::move(*input));
  if (!projected) return projected;
  if (op.distinct) projected->op = make_distinct(std::move(projected->op));
  return projected;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::project(const std::vector<Projection>& items, Planned input) {
  // Whether the column of `name` holds nodes or edges (not, say, maps).
  auto holds_entities = [](const Planned& planned, const std::string& name) {
    const LogicalTypeId type = planned.types[*planned.find(name)].id();
    return type == LogicalTypeId::Node || type == LogicalTypeId::Edge;
  };
  std::vector<ProjectExpr> projections;
  Planned planned;
  for (const Projection& projection : items) {
    const LogicalExpression& expression = projection.expression;
    planned.names.push_back(projection.alias.value_or(expression_name(expression)));
    // Only a plain variable keeps a node or edge type; see type_of.
    planned.types.push_back(type_of(expression, input));
    if (const auto* variable = expression.as<VariableExpression>()) {
      auto column = input.find(variable->name);
      if (!column) return failure(internal("Variable '" + variable->name + "' not found in input"));
      projections.push_back(ProjectExpr::column(*column));
    } else if (const auto* literal = expression.as<LiteralExpression>()) {
      projections.push_back(ProjectExpr::constant(literal->value));
    } else if (const auto* property = expression.as<PropertyExpression>();
               property != nullptr && input.find(property->variable) && holds_entities(input, property->variable)) {
      projections.push_back(ProjectExpr::property(property->property, *input.find(property->variable)));
    } else {
      auto converted = convert(expression, input);
      if (!converted) return failure(converted.error());
      projections.push_back(ProjectExpr::expression(std::move(*converted)));
    }
  }
  planned.op = make_project(std::move(input.op), std::move(projections), planned.types, context_, input.columns());
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const CreateNodeOp& op, Inputs inputs) {
  Planned planned;
  // Without an input, the node is created from nothing, and its column is the only output column.
  if (op.input) {
    Planned* input = &inputs[0];
    planned = std::move(*input);
  }
  // Property values are computed over the input row, before the new node's column exists.
  auto writes = property_writes(op.properties, planned);
  if (!writes) return failure(writes.error());
  const size_t new_column = planned.names.size();
  planned.names.push_back(op.variable);
  planned.types.emplace_back(LogicalTypeId::Node);
  VariableColumns variables = planned.columns();
  planned.op = make_create_node(context_, std::move(planned.op), op.labels, std::move(*writes), new_column,
                                planned.types, std::move(variables));
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const CreateEdgeOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto from = input->find(op.from_variable);
  if (!from) return failure(internal("Source variable '" + op.from_variable + "' not found"));
  auto to = input->find(op.to_variable);
  if (!to) return failure(internal("Target variable '" + op.to_variable + "' not found"));
  auto writes = property_writes(op.properties, *input);
  if (!writes) return failure(writes.error());
  CreateEdgeOptions options{*from, *to, op.edge_type, std::move(*writes), std::nullopt};
  VariableColumns variables = input->columns();
  // The new edge gets a column only when it is named. The column map passed on was taken before
  // that column was added.
  if (op.variable) {
    options.edge_column = input->names.size();
    input->names.push_back(*op.variable);
    input->types.emplace_back(LogicalTypeId::Edge);
  }
  input->op = make_create_edge(context_, std::move(input->op), std::move(options), input->types, std::move(variables));
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const DeleteNodeOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto column = input->find(op.variable);
  if (!column) return failure(internal("Variable '" + op.variable + "' not found for delete"));
  // With pass_rows, the input rows flow on. Otherwise the single output column deleted_count
  // replaces them.
  if (op.pass_rows) {
    input->op = make_delete_node(context_, std::move(input->op), *column, true, input->types, true);
    return std::move(*input);
  }
  return Planned{make_delete_node(context_, std::move(input->op), *column, true), {"deleted_count"},
                 {LogicalTypeId::Int64}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const DeleteEdgeOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto column = input->find(op.variable);
  if (!column) return failure(internal("Variable '" + op.variable + "' not found for delete"));
  if (op.pass_rows) {
    input->op = make_delete_edge(context_, std::move(input->op), *column, input->types, true);
    return std::move(*input);
  }
  return Planned{make_delete_edge(context_, std::move(input->op), *column), {"deleted_count"}, {LogicalTypeId::Int64}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const SetPropertyOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto column = input->find(op.variable);
  if (!column) return failure(internal("Variable '" + op.variable + "' not found for SET"));
  auto writes = property_writes(op.properties, *input);
  if (!writes) return failure(writes.error());
  // Only an Edge column updates an edge. Every other type, including Any from UNWIND or a
  // projection, is written as a node.
  const PropertyTarget target =
      input->types[*column].id() == LogicalTypeId::Edge ? PropertyTarget::Edge : PropertyTarget::Node;
  VariableColumns variables = input->columns();
  input->op = make_set_property(context_, std::move(input->op), *column, std::move(*writes), target, input->types,
                                std::move(variables), op.replace, true);
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const AddLabelOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto column = input->find(op.variable);
  if (!column) return failure(internal("Variable '" + op.variable + "' not found for ADD LABEL"));
  // Label changes follow the same pattern as delete: pass rows through, or emit a single count
  // column.
  if (op.pass_rows) {
    input->op = make_add_label(context_, std::move(input->op), *column, op.labels, input->types, true);
    return std::move(*input);
  }
  return Planned{make_add_label(context_, std::move(input->op), *column, op.labels), {"labels_added"},
                 {LogicalTypeId::Int64}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const RemoveLabelOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  auto column = input->find(op.variable);
  if (!column) return failure(internal("Variable '" + op.variable + "' not found for REMOVE LABEL"));
  if (op.pass_rows) {
    input->op = make_remove_label(context_, std::move(input->op), *column, op.labels, input->types, true);
    return std::move(*input);
  }
  return Planned{make_remove_label(context_, std::move(input->op), *column, op.labels), {"labels_removed"},
                 {LogicalTypeId::Int64}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const UnionOp&, Inputs inputs) {
  if (inputs.empty()) return failure(internal("Union requires at least one input"));
  std::vector<OperatorPtr> operators;
  // The output takes the first input's names and types, and the operators are combined in input
  // order.
  Planned first;
  first.names = inputs[0].names;
  first.types = inputs[0].types;
  for (Planned& input : inputs) operators.push_back(std::move(input.op));
  first.op = make_union(std::move(operators));
  return first;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const UnwindOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  // A list that is not a column of the input is computed into a hidden one,
  // which the rows leave behind as they are unwound.
  std::optional<size_t> column;
  // For example, UNWIND [1, 2] AS x over {n} projects {n, _unwound_x}, unwinds column 1 and drops
  // it, and ends as {n, x}. UNWIND l AS x over {n, l} unwinds l in place and gives {n, l, x}.
  if (const auto* variable = op.expression.as<VariableExpression>()) column = input->find(variable->name);
  const bool hidden = !column;
  if (hidden) {
    std::vector<ProjectExpr> projections;
    for (size_t index = 0; index < input->names.size(); ++index) projections.push_back(ProjectExpr::column(index));
    auto converted = convert(op.expression, *input);
    if (!converted) return failure(converted.error());
    projections.push_back(ProjectExpr::expression(std::move(*converted)));
    VariableColumns variables = input->columns();
    input->names.push_back("_unwound_" + op.variable);
    input->types.emplace_back(LogicalTypeId::Any);
    input->op = make_project(std::move(input->op), std::move(projections), input->types, context_, variables);
    column = input->names.size() - 1;
  }
  input->op = make_unwind(std::move(input->op), *column, LogicalTypeId::Any, hidden);
  // The hidden column is removed from the names here because the unwind leaves it behind in its
  // output.
  if (hidden) {
    input->names.erase(input->names.begin() + static_cast<std::ptrdiff_t>(*column));
    input->types.erase(input->types.begin() + static_cast<std::ptrdiff_t>(*column));
  }
  input->names.push_back(op.variable);
  input->types.emplace_back(LogicalTypeId::Any);
  return std::move(*input);
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::merge_path(const MergeOp& op, Planned& input) {
  // The pattern runs from each input row; when it finds nothing, the
  // creation runs from the same row, and its columns go where the pattern's
  // of the same name would.
  auto argument = std::make_shared<ArgumentRow>();
  // Both sub-plans read the same argument row. Each is planned by a nested planner that takes the
  // anonymous edge counter and returns it.
  auto from_row = [&](const LogicalOperator& subplan) -> Result<Planned> {
    PhysicalPlanner inner(context_);
    inner.argument_ = Argument{argument, input.names, input.types};
    inner.read_only_ = read_only_;
    inner.anonymous_edges_ = anonymous_edges_;
    auto planned = inner.plan_operator(subplan);
    anonymous_edges_ = inner.anonymous_edges_;
    return planned;
  };
  auto pattern = from_row(**op.pattern);
  if (!pattern) return pattern;
  auto create = from_row(**op.create);
  if (!create) return create;
  ApplyOtherwise otherwise{std::move(create->op), {}};
  // Each pattern column is taken from the create's column of the same name, or is left empty when
  // the create has no such column.
  for (const std::string& name : pattern->names) otherwise.columns.push_back(create->find(name));
  Planned planned{nullptr, std::move(pattern->names), std::move(pattern->types)};
  planned.op = make_apply(std::move(input.op), std::move(pattern->op), std::move(argument), std::move(otherwise),
                          planned.types);
  return planned;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const MergeOp& op, Inputs inputs) {
  Planned* input = &inputs[0];
  if (op.pattern && op.create) return merge_path(op, *input);
  MergeOptions options;
  options.labels = op.labels;
  // The merged node is the last output column; what is set on it is
  // computed over the output row.
  Planned output;
  output.names = input->names;
  output.types = input->types;
  output.names.push_back(op.variable);
  output.types.emplace_back(op.edge_type ? LogicalTypeId::Edge : LogicalTypeId::Node);
  if (op.edge_type) {
    auto from = input->find(op.from_variable);
    auto to = input->find(op.to_variable);
    if (!from || !to) return failure(internal("The ends of a merged edge are not among the input's columns"));
    // The merged edge's ends must already be columns of the input row.
    options.edge = MergeEdge{*from, *to, *op.edge_type, op.both_ways};
  }
  auto match = property_writes(op.match_properties, *input);
  if (!match) return failure(match.error());
  auto on_create = property_writes(op.on_create, output);
  if (!on_create) return failure(on_create.error());
  auto on_match = property_writes(op.on_match, output);
  if (!on_match) return failure(on_match.error());
  options.match_writes = std::move(*match);
  options.on_create_writes = std::move(*on_create);
  options.on_match_writes = std::move(*on_match);
  output.op = make_merge(context_, std::move(options), std::move(input->op), output.columns());
  return output;
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const IndexDefinitionOp& op, Inputs) {
  // Defining or dropping an index produces no columns.
  return Planned{make_index_definition(context_, {op.drop, op.unique, op.label, op.key}), {}, {}};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const EmptyOp&, Inputs) {
  // Inside a subquery, Empty stands for the row of the enclosing query; at
  // the top of a query that does not begin with a MATCH, for one row without
  // columns.
  if (!argument_) return Planned{make_argument(std::make_shared<ArgumentRow>(), {}), {}, {}};
  return Planned{make_argument(argument_->row, argument_->types), argument_->names, argument_->types};
}

Result<PhysicalPlanner::Planned> PhysicalPlanner::unsupported(OperatorKind kind) {
  // The message gives the operator kind only as its enum number.
  return failure(internal("Unsupported operator: Discriminant(" + std::to_string(static_cast<int>(kind)) + ")"));
}

// inputs_to_plan plans no inputs for these scans, and they are refused here.
Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const EdgeScanOp&, Inputs) {
  return unsupported(OperatorKind::EdgeScan);
}
Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const TripleScanOp&, Inputs) {
  return unsupported(OperatorKind::TripleScan);
}
Result<PhysicalPlanner::Planned> PhysicalPlanner::plan_member(const BindOp&, Inputs) { return unsupported(OperatorKind::Bind); }

}  // namespace velmora
