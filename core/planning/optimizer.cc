#include "core/planning/optimizer.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

std::set<std::string> referenced_variables(const LogicalExpression& expression) {
  std::set<std::string> names;
  visit_expression(expression, [&](const LogicalExpression& node) {
    if (const auto* variable = node.as<VariableExpression>()) {
      names.insert(variable->name);
    } else if (const auto* property = node.as<PropertyExpression>()) {
      names.insert(property->variable);
    } else if (const auto* labels = node.as<LabelsExpression>()) {
      names.insert(labels->variable);
    } else if (const auto* type = node.as<TypeExpression>()) {
      names.insert(type->variable);
    } else if (const auto* id = node.as<IdExpression>()) {
      names.insert(id->variable);
    } else if (node.as<ExistsSubqueryExpression>() != nullptr || node.as<CountSubqueryExpression>() != nullptr) {
      // A correlated subquery may use any variable of the row: such a
      // predicate must not move at all, which an unknown name guarantees.
      names.insert("");
    }
    return tree::Step::Descend;
  });
  return names;
}

namespace {

// The operators whose inputs the optimizer rewrites; below any other operator
// the plan is left as it is.
bool passes_filters_through(const LogicalOperator& op) {
  switch (op.kind()) {
    case OperatorKind::Filter:
    case OperatorKind::Expand:
    case OperatorKind::Project:
    case OperatorKind::Aggregate:
    case OperatorKind::Limit:
    case OperatorKind::Skip:
    case OperatorKind::Sort:
    case OperatorKind::Distinct:
    case OperatorKind::Return:
    case OperatorKind::Join:
    case OperatorKind::LeftJoin: return true;
    default: return false;
  }
}

// Operators through which what their input defines stays visible.
bool keeps_input_names(const LogicalOperator& op) {
  switch (op.kind()) {
    case OperatorKind::Filter:
    case OperatorKind::Limit:
    case OperatorKind::Skip:
    case OperatorKind::Sort:
    case OperatorKind::Distinct:
    case OperatorKind::Return:
    case OperatorKind::Expand:
    case OperatorKind::Join:
    case OperatorKind::LeftJoin:
    case OperatorKind::Unwind:
    case OperatorKind::CreateNode:
    case OperatorKind::CreateEdge:
    case OperatorKind::SetProperty:
    case OperatorKind::Merge: return true;
    case OperatorKind::DeleteNode: return op.as<DeleteNodeOp>()->pass_rows;
    case OperatorKind::DeleteEdge: return op.as<DeleteEdgeOp>()->pass_rows;
    case OperatorKind::AddLabel: return op.as<AddLabelOp>()->pass_rows;
    case OperatorKind::RemoveLabel: return op.as<RemoveLabelOp>()->pass_rows;
    default: return false;
  }
}

// The names `op` itself adds to what its inputs define.
template <typename Emit>
void own_names(const LogicalOperator& op, Emit&& emit) {
  if (const auto* scan = op.as<NodeScanOp>()) {
    emit(scan->variable);
  } else if (const auto* edges = op.as<EdgeScanOp>()) {
    emit(edges->variable);
  } else if (const auto* expand = op.as<ExpandOp>()) {
    emit(expand->to_variable);
    if (expand->edge_variable) emit(*expand->edge_variable);
  } else if (const auto* project = op.as<ProjectOp>()) {
    for (const Projection& projection : project->projections) {
      emit(projection.alias.value_or(expression_name(projection.expression)));
    }
  } else if (const auto* unwind = op.as<UnwindOp>()) {
    emit(unwind->variable);
  } else if (const auto* created = op.as<CreateNodeOp>()) {
    emit(created->variable);
  } else if (const auto* edge = op.as<CreateEdgeOp>()) {
    if (edge->variable) emit(*edge->variable);
  } else if (const auto* merge = op.as<MergeOp>()) {
    if (!merge->variable.empty()) emit(merge->variable);
  } else if (const auto* aggregate = op.as<AggregateOp>()) {
    for (const LogicalExpression& key : aggregate->group_by) emit(expression_name(key));
    for (const AggregateExpr& each : aggregate->aggregates) {
      if (each.alias) emit(*each.alias);
    }
  }
}

}  // namespace

std::set<std::string> defined_variables(const LogicalOperator& plan) {
  std::set<std::string> names;
  visit_plan(plan, [&](const LogicalOperator& op) {
    own_names(op, [&](const std::string& name) { names.insert(name); });
    return keeps_input_names(op) ? tree::Step::Descend : tree::Step::Skip;
  });
  return names;
}

namespace {

// A conjunct taken out of a filter, with the place it was written: above the
// operator `origin`, in the filter that was `filter_rank`-th in a walk from the
// root (deeper filters come later), as its `position`-th conjunct.
struct Conjunct {
  LogicalExpression predicate;
  std::vector<std::string> references;  // sorted
  LogicalOperator* origin;
  size_t filter_rank;
  size_t position;
};

// Splits `predicate` at its top-level ANDs, in written order, without
// recursing along a chain of ANDs.
void split_conjunction(LogicalExpression predicate, std::vector<LogicalExpression>& conjuncts) {
  std::vector<LogicalExpression> pending;
  pending.push_back(std::move(predicate));
  while (!pending.empty()) {
    LogicalExpression next = std::move(pending.back());
    pending.pop_back();
    if (auto* binary = next.as<BinaryExpression>(); binary != nullptr && binary->op == BinaryOp::And) {
      LogicalExpression right = std::move(*binary->right);
      LogicalExpression left = std::move(*binary->left);
      pending.push_back(std::move(right));
      pending.push_back(std::move(left));
      continue;
    }
    conjuncts.push_back(std::move(next));
  }
}

// Where each variable is defined in a plan without filters, and the extent
// of every operator in a walk from the root, to answer "does this subtree
// define all these names?" in time proportional to the names.
class Definitions {
 public:
  explicit Definitions(LogicalOperator& root) {
    // Entry numbers in pre-order, with the nearest enclosing operator that
    // hides its input's names (a projection or an aggregation).
    struct Frame {
      LogicalOperator* op;
      uint32_t hider;
      bool expanded;
    };
    std::vector<Frame> pending{{&root, kNone, false}};
    std::vector<LogicalOperator*> inputs;
    while (!pending.empty()) {
      Frame& frame = pending.back();
      if (frame.expanded) {
        extents_[frame.op].end = counter_;
        pending.pop_back();
        continue;
      }
      frame.expanded = true;
      LogicalOperator& op = *frame.op;
      const uint32_t index = counter_++;
      extents_[&op].start = index;
      own_names(op, [&](const std::string& name) { definitions_[name].push_back({index, frame.hider}); });
      if (!passes_filters_through(op) && op.kind() != OperatorKind::Filter) continue;
      const uint32_t hider = keeps_input_names(op) ? frame.hider : index;
      inputs.clear();
      for_each_input(op, [&](LogicalOperator& input) { inputs.push_back(&input); });
      for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back({*input, hider, false});
    }
  }

  // Whether every name of `names` is defined by `subtree` for the operators
  // above it.
  bool defines_all(const LogicalOperator& subtree, const std::vector<std::string>& names) const {
    auto extent = extents_.find(&subtree);
    if (extent == extents_.end()) return false;
    const auto [start, end] = extent->second;
    for (const std::string& name : names) {
      auto found = definitions_.find(name);
      if (found == definitions_.end()) return false;
      const std::vector<Definition>& places = found->second;
      auto place = std::lower_bound(places.begin(), places.end(), start,
                                    [](const Definition& each, uint32_t index) { return each.index < index; });
      bool visible = false;
      for (; place != places.end() && place->index < end && !visible; ++place) {
        visible = place->hider == kNone || place->hider < start;
      }
      if (!visible) return false;
    }
    return true;
  }

  uint32_t start_of(const LogicalOperator* op) const { return extents_.at(op).start; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Definition {
    uint32_t index;
    uint32_t hider;
  };
  struct Extent {
    uint32_t start = 0;
    uint32_t end = 0;
  };

  uint32_t counter_ = 0;
  std::unordered_map<const LogicalOperator*, Extent> extents_;
  // Per name, the places that define it, by ascending entry number.
  std::unordered_map<std::string, std::vector<Definition>> definitions_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// The operator above which a conjunct using `references`, written above
// `origin`, comes to rest.
LogicalOperator* resting_place(LogicalOperator* origin, const std::vector<std::string>& references,
                               const Definitions& definitions) {
  LogicalOperator* at = origin;
  while (true) {
    LogicalOperator* below = nullptr;
    if (auto* expand = at->as<ExpandOp>()) {
      const bool needs_expansion = contains(references, expand->to_variable) ||
                                   (expand->edge_variable && contains(references, *expand->edge_variable));
      if (!needs_expansion && definitions.defines_all(*expand->input, references)) below = &*expand->input;
    } else if (auto* project = at->as<ProjectOp>()) {
      std::vector<std::string> passed_through;
      bool blocked = false;
      for (const Projection& projection : project->projections) {
        if (projection.alias) {
          blocked = blocked || contains(references, *projection.alias);
        } else if (const auto* variable = projection.expression.as<VariableExpression>()) {
          passed_through.push_back(variable->name);
        }
      }
      std::sort(passed_through.begin(), passed_through.end());
      if (!blocked && std::includes(passed_through.begin(), passed_through.end(), references.begin(),
                                    references.end())) {
        below = &*project->input;
      }
    } else if (auto* join = at->as<JoinOp>()) {
      if ((join->join_type == JoinType::Inner || join->join_type == JoinType::Cross) && !references.empty()) {
        if (definitions.defines_all(*join->left, references)) {
          below = &*join->left;
        } else if (definitions.defines_all(*join->right, references)) {
          below = &*join->right;
        }
      }
    } else if (auto* result = at->as<ReturnOp>()) {
      below = &*result->input;
    }
    if (below == nullptr) return at;
    at = below;
  }
}

}  // namespace

void mark_distinct_targets(LogicalOperator& plan) {
  // Most plans have no expansion to mark: they skip collecting the names.
  const bool candidates = !visit_plan(std::as_const(plan), [](const LogicalOperator& op) {
    const auto* expand = op.as<ExpandOp>();
    return expand != nullptr && expand->variable_length && !expand->shortest ? tree::Step::Stop : tree::Step::Descend;
  });
  if (!candidates) return;
  // The names some expression of the plan uses: a variable-length expansion
  // whose edge list is one of them must produce its paths.
  std::set<std::string> used;
  visit_plan(plan, [&](const LogicalOperator& op) {
    for_each_expression(op, [&](const LogicalExpression& expression) {
      std::set<std::string> names = referenced_variables(expression);
      used.insert(names.begin(), names.end());
    });
    return tree::Step::Descend;
  });
  // Walk down with whether the rows are made distinct further up, with only
  // operators between that turn equal rows into equal rows.
  struct Pending {
    LogicalOperator* op;
    bool distinct_above;
  };
  std::vector<Pending> pending{{&plan, false}};
  while (!pending.empty()) {
    auto [op, distinct_above] = pending.back();
    pending.pop_back();
    bool below = false;
    switch (op->kind()) {
      case OperatorKind::Aggregate: {
        const auto& aggregates = op->as<AggregateOp>()->aggregates;
        below = std::all_of(aggregates.begin(), aggregates.end(), [](const AggregateExpr& each) {
          return each.distinct || each.function == AggregateFunction::Min || each.function == AggregateFunction::Max;
        });
        break;
      }
      case OperatorKind::Distinct: below = true; break;
      case OperatorKind::Return: below = distinct_above || op->as<ReturnOp>()->distinct; break;
      case OperatorKind::Project:
      case OperatorKind::Filter:
      case OperatorKind::Expand:
      case OperatorKind::Join:
      case OperatorKind::LeftJoin:
      case OperatorKind::Sort:
      case OperatorKind::NodeScan: below = distinct_above; break;
      default: break;
    }
    if (auto* expand = op->as<ExpandOp>()) {
      if (expand->variable_length && !expand->shortest && distinct_above && expand->min_hops <= 1 &&
          expand->direction != ExpandDirection::Both &&
          (!expand->edge_variable || !used.contains(*expand->edge_variable))) {
        expand->distinct_targets = true;
      }
    }
    for_each_input(*op, [&](LogicalOperator& input) { pending.push_back({&input, below}); });
  }
}

LogicalOperator PlanOptimizer::optimize(LogicalOperator plan) const {
  if (distinct_expansions) mark_distinct_targets(plan);
  if (!filter_push_down) return plan;

  // Take every filter out of the part of the plan the optimizer rewrites,
  // remembering where each conjunct was written.
  std::vector<Conjunct> conjuncts;
  size_t filters = 0;
  std::vector<LogicalOperator*> pending{&plan};
  std::vector<LogicalExpression> split;
  while (!pending.empty()) {
    LogicalOperator* slot = pending.back();
    pending.pop_back();
    std::vector<Conjunct> here;
    while (auto* filter = slot->as<FilterOp>()) {
      split.clear();
      split_conjunction(std::move(filter->predicate), split);
      const size_t rank = filters++;
      std::vector<Conjunct> of_filter;
      for (LogicalExpression& predicate : split) {
        std::set<std::string> names = referenced_variables(predicate);
        of_filter.push_back({std::move(predicate), {names.begin(), names.end()}, slot, rank, 0});
      }
      // A subquery runs a plan per row: test it after the cheaper conditions,
      // on the rows they leave.
      std::stable_partition(of_filter.begin(), of_filter.end(),
                            [](const Conjunct& conjunct) { return !contains(conjunct.references, ""); });
      for (size_t index = 0; index < of_filter.size(); ++index) of_filter[index].position = index;
      for (Conjunct& conjunct : of_filter) conjuncts.push_back(std::move(conjunct));
      LogicalOperator input = std::move(*filter->input);
      *slot = std::move(input);
    }
    if (!passes_filters_through(*slot)) continue;
    std::vector<LogicalOperator*> inputs;
    for_each_input(*slot, [&](LogicalOperator& input) { inputs.push_back(&input); });
    for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back(*input);
  }
  if (conjuncts.empty()) return plan;

  // Find where each conjunct comes to rest; conjuncts with the same names
  // written in the same place travel together.
  const Definitions definitions(plan);
  std::unordered_map<std::string, LogicalOperator*> resting;
  std::vector<std::pair<LogicalOperator*, Conjunct*>> placed;
  for (Conjunct& conjunct : conjuncts) {
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(conjunct.origin));
    for (const std::string& name : conjunct.references) (key += '\0') += name;
    auto [found, inserted] = resting.try_emplace(std::move(key), nullptr);
    if (inserted) found->second = resting_place(conjunct.origin, conjunct.references, definitions);
    placed.emplace_back(found->second, &conjunct);
  }

  // Wrap the deepest places first, so that wrapping one never moves a place
  // still to be wrapped; in each place, filters written lower come first.
  std::sort(placed.begin(), placed.end(), [&](const auto& left, const auto& right) {
    if (left.first != right.first) return definitions.start_of(left.first) > definitions.start_of(right.first);
    if (left.second->filter_rank != right.second->filter_rank) {
      return left.second->filter_rank > right.second->filter_rank;
    }
    return left.second->position < right.second->position;
  });
  for (auto& [place, conjunct] : placed) {
    LogicalOperator below = std::move(*place);
    *place = FilterOp{std::move(conjunct->predicate), std::move(below)};
  }
  return plan;
}

}  // namespace velmora
