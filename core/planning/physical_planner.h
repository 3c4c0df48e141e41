#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/error.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/operators/edge_scan.h"
#include "core/execution/operators/property_source.h"
#include "core/execution/operators/sort.h"
#include "core/execution/result_collector.h"
#include "core/planning/logical_plan.h"

namespace velmora {

struct ArgumentRow;

// Turns a checked, optimised logical plan into a tree of physical operators
// and names and types its output columns: node and edge columns are typed Node
// and Edge, counts Int64, and every other column Any, so that no declared type
// ever changes a value. One planner plans one query.
class PhysicalPlanner {
 public:
  explicit PhysicalPlanner(ExecutionContext context);
  ~PhysicalPlanner();

  Result<PhysicalPlan> plan(const LogicalOperator& plan);

 private:
  struct Planned;
  // The enclosing row a subquery's plan starts from.
  struct Argument {
    std::shared_ptr<ArgumentRow> row;
    std::vector<std::string> names;
    std::vector<LogicalType> types;
  };

  // The planned inputs of an operator, in for_each_input order, which its
  // plan_member takes.
  using Inputs = std::span<Planned>;

  // Plans the operators after their inputs, without recursion; only a
  // subquery or an optional match that continues from each row gets a
  // planner of its own.
  Result<Planned> plan_operator(const LogicalOperator& plan);
  // The inputs of `op` that are planned before it (see plan_operator).
  void inputs_to_plan(const LogicalOperator& op, std::vector<const LogicalOperator*>& inputs) const;
  Result<Planned> build(const LogicalOperator& op, Inputs inputs);
  // Notes the expansion under the chain of filters from `top` down whose
  // other end one of the filters tests for a label (see targets_tested_).
  void note_target_tests(const FilterOp& top);
  // Notes the expansion under `aggregate` (through projections and a chain
  // of filters) that is better planned as a walk over the edges of its type
  // than as an expansion from a scan of every node: see edge_scans_.
  void note_edge_scan(const AggregateOp& aggregate);
  Result<Planned> plan_member(const NodeScanOp& op, Inputs inputs);
  Result<Planned> plan_member(const EdgeScanOp& op, Inputs inputs);
  Result<Planned> plan_member(const ExpandOp& op, Inputs inputs);
  Result<Planned> plan_member(const FilterOp& op, Inputs inputs);
  Result<Planned> plan_member(const ProjectOp& op, Inputs inputs);
  Result<Planned> plan_member(const JoinOp& op, Inputs inputs);
  Result<Planned> plan_member(const AggregateOp& op, Inputs inputs);
  Result<Planned> plan_member(const LimitOp& op, Inputs inputs);
  Result<Planned> plan_member(const SkipOp& op, Inputs inputs);
  Result<Planned> plan_member(const SortOp& op, Inputs inputs);
  Result<Planned> plan_member(const DistinctOp& op, Inputs inputs);
  Result<Planned> plan_member(const CreateNodeOp& op, Inputs inputs);
  Result<Planned> plan_member(const CreateEdgeOp& op, Inputs inputs);
  Result<Planned> plan_member(const DeleteNodeOp& op, Inputs inputs);
  Result<Planned> plan_member(const DeleteEdgeOp& op, Inputs inputs);
  Result<Planned> plan_member(const SetPropertyOp& op, Inputs inputs);
  Result<Planned> plan_member(const AddLabelOp& op, Inputs inputs);
  Result<Planned> plan_member(const RemoveLabelOp& op, Inputs inputs);
  Result<Planned> plan_member(const ReturnOp& op, Inputs inputs);
  Result<Planned> plan_member(const EmptyOp& op, Inputs inputs);
  Result<Planned> plan_member(const TripleScanOp& op, Inputs inputs);
  Result<Planned> plan_member(const UnionOp& op, Inputs inputs);
  Result<Planned> plan_member(const LeftJoinOp& op, Inputs inputs);
  Result<Planned> plan_member(const AntiJoinOp& op, Inputs inputs);
  Result<Planned> plan_member(const BindOp& op, Inputs inputs);
  Result<Planned> plan_member(const UnwindOp& op, Inputs inputs);
  Result<Planned> plan_member(const MergeOp& op, Inputs inputs);
  Result<Planned> merge_path(const MergeOp& op, Planned& input);
  Result<Planned> plan_member(const IndexDefinitionOp& op, Inputs inputs);

  Result<Planned> variable_length_expand(const ExpandOp& op, Planned input, size_t source);
  // A scan of `op`'s variable carrying its label and `more_labels`.
  Result<Planned> scan(const NodeScanOp& op, std::vector<std::string> more_labels);
  Result<Planned> project(const std::vector<Projection>& items, Planned input);
  Result<std::vector<PhysicalSortKey>> sort_keys(const SortOp& op, const Planned& input);
  Result<Planned> join(Planned left, Planned right, JoinType type, std::vector<size_t> left_keys,
                       std::vector<size_t> right_keys);
  // Joins on every column name the two inputs share.
  Result<Planned> shared_column_join(Planned left, Planned right, JoinType type);
  Result<Planned> unsupported(OperatorKind kind);

  Result<ExpressionPtr> convert(const LogicalExpression& expression, const Planned& input);
  Result<ExpressionPtr> exists_subquery(const LogicalOperator& subquery, const Planned& input);
  // The value of an expression that uses no variables.
  Result<Value> constant(const LogicalExpression& expression, const std::string& property);
  Result<std::vector<PropertyWrite>> property_writes(const PropertyExpressions& properties, const Planned& input);
  static std::vector<std::string> referenced_names(const LogicalExpression& expression);
  static LogicalType type_of(const LogicalExpression& expression, const Planned& input);

  ExecutionContext context_;
  uint32_t anonymous_edges_ = 0;
  std::optional<Argument> argument_;
  // Whether the query changes nothing, so that operators may read ahead.
  bool read_only_ = false;
  // Expansions whose other end a label test right above them checks, under
  // a chain of filters without sub-plans: the filter drops the rows whose
  // other end is not visible, so the expansion need not test it first.
  std::unordered_set<const ExpandOp*> targets_tested_;
  // Expansions from a scan of every node (of a label) under filters that
  // test the edge's own properties and a count: planned as a walk over the
  // edges of the type in id order, each with the test of the scan's label
  // (when it has one) that the filter adds after its own tests.
  struct EdgeScan {
    // The tests of the filters between the expansion and the scan, lowest
    // first, which the filter above adds after its own.
    std::vector<const LogicalExpression*> source_tests;
    std::optional<LogicalExpression> source_test;
    // A comparison of the edge's property with an integer among the tests,
    // which the walk applies to integers where they lie.
    std::optional<EdgeTypeScanOptions::IntegerTest> integer_test;
  };
  std::unordered_map<const ExpandOp*, EdgeScan> edge_scans_;
};

}  // namespace velmora
