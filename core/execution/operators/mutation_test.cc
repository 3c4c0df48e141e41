/*
 * Exercises the mutation operators (node and edge creation, deletion, property setting, label
 * updates and merge) against a fresh `LpgStore`. The fixture's operators all write through one
 * `PrivateWrites` writer. `node` creates nodes through the store's direct writer, so they belong
 * to the base state that `revert()` leaves alone. `own()` views the writer's private changes,
 * `commit()` publishes them, and `revert()` undoes them. The tests check the emitted rows,
 * operator names, exact error texts, and what is visible before and after commit or revert.
 */
#include <gtest/gtest.h>

#include "core/execution/operators/create.h"
#include "core/execution/operators/delete.h"
#include "core/execution/operators/label_update.h"
#include "core/execution/operators/merge.h"
#include "core/execution/operators/scan.h"
#include "core/execution/operators/set_property.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;

class MutationTest : public ::testing::Test {
 protected:
  // Each test starts from its own empty store.
  MutationTest() : store_(std::make_shared<LpgStore>()) {}

  // Operators write through one writer, as a statement's do: nothing is
  // visible to others before commit(), and revert() undoes it all.
  ExecutionContext context() { return ExecutionContext::at_current_epoch(store_, &writes_); }
  ReadView own() const { return writes_.view(); }
  void commit() {
    // Publishing is done while holding the commit lock, which is taken first.
    auto commit_lock = store_->lock_commits();
    store_->publish(writes_, commit_lock);
  }
  void revert() { store_->revert(writes_); }
  NodeId node(std::vector<std::string> labels = {}) { return store_->create_node(labels, store_->direct_writer()); }
  // Node ids travel through sources as Int64 values.
  static Value id_of(NodeId id) { return I(static_cast<int64_t>(id.value)); }
  OperatorPtr nodes(std::vector<NodeId> ids) {
    Rows rows;
    for (NodeId id : ids) rows.push_back({id_of(id)});
    return source({LogicalTypeId::Node}, {rows});
  }

  std::shared_ptr<LpgStore> store_;
  PrivateWrites writes_{TxId(9), kLatestEpoch};
};

TEST_F(MutationTest, CreateNodeWithoutChildRunsOnce) {
  // Without a child there is no input row, so the column-sourced "skipped" property is not set.
  auto create = make_create_node(context(), nullptr, {"Person"},
                                 {{"name", PropertySource::constant(S("Ann"))}, {"skipped", PropertySource::column(0)}},
                                 0, {LogicalTypeId::Node});
  EXPECT_EQ(create->name(), "CreateNode");
  auto drained = drain(*create);
  ASSERT_EQ(drained->rows.size(), 1u);
  const NodeId id(static_cast<uint64_t>(drained->rows[0][0].as_int64()));
  // The node is private to the writer, so the store's unviewed count is still 0.
  EXPECT_EQ(store_->node_count(), 0u);  // private to the writer
  EXPECT_TRUE(store_->node_property(id, "name", own())->equals(S("Ann")));
  EXPECT_FALSE(store_->node_property(id, "skipped", own()));
  // A second drain yields nothing: a childless create runs once.
  EXPECT_TRUE(drain(*create)->rows.empty());

  // Every change went through the writer and can be undone.
  revert();
  EXPECT_FALSE(store_->node_visible(id, own()));
  // Reverting also frees the node's slot, leaving zero slots.
  EXPECT_EQ(store_->stats().node_slots, 0u);
  // The label id outlives the revert, but no node carries the label any more.
  EXPECT_TRUE(store_->nodes_with_label(*store_->label_id("Person"), own()).empty());
}

TEST_F(MutationTest, CreateNodeAndEdgePerInputRow) {
  const NodeId a = node();
  const NodeId b = node();
  const std::vector<LogicalType> two_nodes = {LogicalTypeId::Node, LogicalTypeId::Node};
  // One node is created per input row, with its id written to output column 1; variable "x" is
  // bound to input column 0, so "double" becomes x × 2.
  auto create = make_create_node(
      context(), nodes({a, b}), {"Copy"},
      {{"of", PropertySource::column(0)},
       {"double", PropertySource::expression(expression::binary(expression::variable("x"), FilterBinaryOp::Mul,
                                                                expression::literal(I(2))))}},
      1, two_nodes, {{"x", 0}});
  auto created = drain(*create);
  ASSERT_EQ(created->rows.size(), 2u);
  // Row 1 belongs to input node `b`: column 0 passes it through, and column 1 holds its copy.
  const NodeId copy(static_cast<uint64_t>(created->rows[1][1].as_int64()));
  EXPECT_TRUE(created->rows[1][0].equals(id_of(b)));
  commit();
  EXPECT_TRUE(store_->node_property(copy, "of")->equals(id_of(b)));
  // For example, if `b` has id 1, the copy's "double" is 2.
  EXPECT_TRUE(store_->node_property(copy, "double")->equals(I(static_cast<int64_t>(b.value) * 2)));

  const std::vector<LogicalType> three = {LogicalTypeId::Node, LogicalTypeId::Node, LogicalTypeId::Edge};
  // The edge goes from input column 0 to input column 1, and its id is written to output column 2.
  auto edge = make_create_edge(context(), source(two_nodes, {{{id_of(a), id_of(b)}}}),
                               {.from_column = 0, .to_column = 1, .edge_type = "KNOWS",
                                .properties = {{"since", PropertySource::constant(I(2020))}}, .edge_column = 2},
                               three);
  EXPECT_EQ(edge->name(), "CreateEdge");
  auto edges = drain(*edge);
  ASSERT_EQ(edges->rows.size(), 1u);
  const EdgeId created_edge(static_cast<uint64_t>(edges->rows[0][2].as_int64()));
  commit();
  EXPECT_EQ(store_->edge_type(created_edge)->view(), "KNOWS");
  EXPECT_TRUE(store_->edge_property(created_edge, "since")->equals(I(2020)));
  // After the commit, the edge is visible without a view.
  EXPECT_EQ(store_->out_neighbors(a).size(), 1u);
}

TEST_F(MutationTest, IdentifierErrorsNameTheColumnsRole) {
  struct Case {
    OperatorPtr op;
    std::string error;
  };
  const std::vector<LogicalType> any = {LogicalTypeId::Any};
  std::vector<Case> cases;
  // Each error names the role of the column that failed: node, edge, entity, from or to.
  cases.push_back({make_delete_node(context(), source(any, {{{S("x")}}}), 0, true),
                   "Type mismatch: expected Int64 (node ID), found String(\"x\")"});
  cases.push_back({make_delete_node(context(), source(any, {{{I(0)}}}), 2, false),
                   "Invalid value: Column not found: node column 2"});
  cases.push_back({make_delete_edge(context(), source(any, {{{F(1.5)}}}), 0),
                   "Type mismatch: expected Int64 (edge ID), found Float64(1.5)"});
  cases.push_back({make_delete_edge(context(), source(any, {{{I(0)}}}), 1),
                   "Invalid value: Column not found: edge column 1"});
  // A null entity id is a type mismatch, not a skipped row.
  cases.push_back({make_set_property(context(), source(any, {{{N()}}}), 0, {}, PropertyTarget::Node, any),
                   "Type mismatch: expected Int64 (entity ID), found Null"});
  cases.push_back({make_set_property(context(), source(any, {{{I(0)}}}), 3, {}, PropertyTarget::Node, any),
                   "Invalid value: Column not found: entity column 3"});
  // The from column is checked before the to column, so from = 1 fails first here, while the next
  // case fails on to = 1.
  cases.push_back({make_create_edge(context(), source(any, {{{I(0)}}}), {.from_column = 1, .to_column = 0}, any),
                   "Invalid value: Column not found: from column 1"});
  cases.push_back({make_create_edge(context(), source(any, {{{I(0)}}}), {.from_column = 0, .to_column = 1}, any),
                   "Invalid value: Column not found: to column 1"});
  cases.push_back({make_add_label(context(), source(any, {{{S("n")}}}), 0, {"L"}),
                   "Type mismatch: expected Int64 (node ID), found String(\"n\")"});
  cases.push_back({make_remove_label(context(), source(any, {{{I(0)}}}), 1, {"L"}),
                   "Invalid value: Column not found: node column 1"});
  for (Case& test : cases) {
    auto result = drain(*test.op);
    ASSERT_FALSE(result) << test.op->name();
    EXPECT_EQ(result.error().to_error().to_text(), test.error) << test.op->name();
  }
}

TEST_F(MutationTest, CreateEdgeFailsAtTheFirstBadRowAsRowByRowWould) {
  // The edges of a chunk are made together; still, of the failures of two
  // rows the earlier row's is reported, whichever kind it is.
  const NodeId a = node();
  const NodeId b = node();
  const NodeId missing(999);
  const std::vector<LogicalType> ends = {LogicalTypeId::Any, LogicalTypeId::Any};
  struct Case {
    Rows rows;
    std::string error;
  };
  // Case one: a missing node in row 2 comes before a type error in row 3. Case two: a type error
  // in row 2 comes before a missing node in row 3. Case three: a missing node in row 1 comes
  // before a null in row 2.
  const std::vector<Case> cases = {
      {{{id_of(a), id_of(b)}, {id_of(a), id_of(missing)}, {S("x"), id_of(b)}}, "Node not found: 999"},
      {{{id_of(a), id_of(b)}, {S("x"), id_of(b)}, {id_of(missing), id_of(a)}},
       "Type mismatch: expected Int64 (node ID), found String(\"x\")"},
      {{{id_of(missing), id_of(b)}, {id_of(a), N()}}, "Node not found: 999"},
  };
  for (const Case& test : cases) {
    auto create = make_create_edge(context(), source(ends, {test.rows}),
                                   {.from_column = 0, .to_column = 1, .edge_type = "R",
                                    .properties = {{"w", PropertySource::constant(I(1))}}},
                                   ends);
    auto result = drain(*create);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_error().to_text(), test.error);
    // Whatever the failed run wrote is undone before the next case, so each case starts without
    // private edges.
    revert();
    EXPECT_TRUE(store_->edge_ids(own()).empty());
  }
}

TEST_F(MutationTest, DeletesCountPerInputChunk) {
  const NodeId a = node();
  const NodeId b = node();
  const NodeId c = node();
  const EdgeId ab = store_->create_edge(a, b, "T", store_->direct_writer());
  store_->create_edge(c, a, "T", store_->direct_writer());
  // Two input chunks, [a, a] and [b], with detaching on. The first chunk deletes `a` once, since
  // the second `a` is already gone, and removes its edges; the second chunk deletes `b`. Each
  // chunk reports a count of 1.
  auto remove = make_delete_node(context(), source({LogicalTypeId::Node}, {{{id_of(a)}, {id_of(a)}}, {{id_of(b)}}}), 0,
                                 true);
  EXPECT_EQ(remove->name(), "DeleteNode");
  EXPECT_ROWS(drain(*remove)->rows, {{I(1)}, {I(1)}});
  // Only `c` is left in the writer's view.
  EXPECT_EQ(store_->node_ids(own()).size(), 1u);
  EXPECT_TRUE(store_->edge_ids(own()).empty());  // detached first

  auto remove_edge = make_delete_edge(context(), source({LogicalTypeId::Edge}, {{{I(static_cast<int64_t>(ab.value))}}}), 0);
  EXPECT_EQ(remove_edge->name(), "DeleteEdge");
  // Edge `ab` went with `a`, so deleting it changes nothing and counts 0.
  EXPECT_ROWS(drain(*remove_edge)->rows, {{I(0)}});  // already gone

  // The revert restores every node and edge deleted through the writer.
  revert();
  EXPECT_EQ(store_->node_ids(own()).size(), 3u);
  EXPECT_EQ(store_->edge_ids(own()).size(), 2u);
}

TEST_F(MutationTest, SetPropertyAndLabels) {
  const NodeId a = node({"A"});
  const std::vector<LogicalType> schema = {LogicalTypeId::Node, LogicalTypeId::Int64};
  // Column 9 lies outside the row; it yields a null value rather than an error.
  auto set = make_set_property(context(), source(schema, {{{id_of(a), I(42)}}}), 0,
                               {{"x", PropertySource::column(1)}, {"y", PropertySource::constant(S("k"))},
                                {"z", PropertySource::column(9)}},
                               PropertyTarget::Node, schema);
  EXPECT_EQ(set->name(), "SetProperty");
  // Input rows pass through unchanged.
  EXPECT_ROWS(drain(*set)->rows, {{id_of(a), I(42)}});
  // Without a view, only committed state is read.
  EXPECT_FALSE(store_->node_property(a, "x"));  // private to the writer
  EXPECT_TRUE(store_->node_property(a, "x", own())->equals(I(42)));
  EXPECT_TRUE(store_->node_property(a, "y", own())->equals(S("k")));
  EXPECT_TRUE(store_->node_property(a, "z", own())->is_null());

  // A property write to a node the writer cannot see fails and stores nothing.
  auto missing = make_set_property(context(), source(schema, {{{I(99), I(1)}}}), 0, {{"x", PropertySource::column(1)}},
                                   PropertyTarget::Node, schema);
  auto refused = drain(*missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_error().to_text(), "Node not found: 99");

  auto add = make_add_label(context(), nodes({a}), 0, {"A", "B", "C"});
  EXPECT_EQ(add->name(), "AddLabel");
  // `a` already has A, so only B and C count: 2.
  EXPECT_ROWS(drain(*add)->rows, {{I(2)}});
  auto remove = make_remove_label(context(), nodes({a}), 0, {"B", "Nope"});
  EXPECT_EQ(remove->name(), "RemoveLabel");
  // "Nope" is not on the node, so only removing B counts.
  EXPECT_ROWS(drain(*remove)->rows, {{I(1)}});
  // The writer's view shows A and C, while committed state still shows only A.
  EXPECT_EQ(store_->node_labels(a, own()).size(), 2u);
  EXPECT_EQ(store_->node_labels(a).size(), 1u);

  revert();
  EXPECT_FALSE(store_->node_property(a, "x", own()));
  EXPECT_EQ(store_->node_labels(a, own()).size(), 1u);
}

TEST_F(MutationTest, MergeFindsOrCreates) {
  // A childless merge must emit exactly one row and then nothing on a second drain.
  auto merge_with = [&](MergeOptions options) {
    auto merge = make_merge(context(), std::move(options));
    auto drained = drain(*merge);
    EXPECT_EQ(drained->rows.size(), 1u);
    EXPECT_TRUE(drain(*merge)->rows.empty());
    return NodeId(static_cast<uint64_t>(drained->rows[0][0].as_int64()));
  };
  // An empty store gets a node; then any node matches an empty pattern.
  const NodeId first = merge_with({});
  // The node made by the first empty merge matches the second one.
  EXPECT_EQ(merge_with({}), first);

  const NodeId person = node({"Person"});
  // Set directly as Float64 1.0, which an Int64 1 match value cannot match.
  ASSERT_TRUE(store_->set_node_property(person, "n", F(1.0)));
  const NodeId created = merge_with({.labels = {"Person"},
                                     .match_properties = {{"n", I(1)}},
                                     .on_create = {{"n", I(2)}, {"new", B(true)}},
                                     .on_match = {{"matched", B(true)}}});
  EXPECT_NE(created, person);  // 1 does not match 1.0
  // The on-create n = 2 replaced the match value n = 1 on the new node.
  EXPECT_TRUE(store_->node_property(created, "n", own())->equals(I(2)));
  EXPECT_TRUE(store_->node_property(created, "new", own())->equals(B(true)));
  // On-match properties go only to matched nodes.
  EXPECT_FALSE(store_->node_property(person, "matched", own()));

  const NodeId matched = merge_with({.labels = {"Person"}, .match_properties = {{"n", F(1.0)}},
                                     .on_match = {{"matched", B(true)}}});
  EXPECT_EQ(matched, person);
  EXPECT_TRUE(store_->node_property(person, "matched", own())->equals(B(true)));

  // Created through the statement's writer: undone with it.
  revert();
  EXPECT_FALSE(store_->node_visible(created, own()));
  EXPECT_FALSE(store_->node_property(person, "matched", own()));
}

TEST_F(MutationTest, MergeWithInputMergesPerRowAndSeesItsOwnNodes) {
  const std::vector<LogicalType> schema{LogicalTypeId::Any};
  // Match key "k" and the computed "c" and "m" all come from input column 0; the constant `gone` =
  // null removes that property on a match.
  MergeOptions options{.labels = {"M"},
                       .on_create = {{"c", I(0)}},
                       .match_writes = {{"k", PropertySource::column(0)}},
                       .on_create_writes = {{"c", PropertySource::column(0)}},
                       .on_match_writes = {{"m", PropertySource::column(0)}, {"gone", PropertySource::constant(N())}}};
  const NodeId existing = node({"M"});
  ASSERT_TRUE(store_->set_node_property(existing, "k", I(3)));
  ASSERT_TRUE(store_->set_node_property(existing, "gone", I(1)));
  // Chunks [1, 1] and [2, 3]: the first 1 creates a node, the second 1 matches the node made for
  // the earlier row, 2 creates another node, and 3 matches `existing`.
  auto merge = make_merge(context(), options, source(schema, {{{I(1)}, {I(1)}}, {{I(2)}, {I(3)}}}));
  auto drained = drain(*merge);
  ASSERT_TRUE(drained);
  ASSERT_EQ(drained->rows.size(), 4u);
  const Value first = drained->rows[0][1];
  EXPECT_TRUE(drained->rows[1][1].equals(first));
  EXPECT_FALSE(drained->rows[2][1].equals(first));
  EXPECT_TRUE(drained->rows[3][1].equals(id_of(existing)));
  const NodeId created(static_cast<uint64_t>(first.as_int64()));
  // The computed on-create value replaces the constant one; on a match, null
  // removes a property.
  EXPECT_TRUE(store_->node_property(created, "c", own())->equals(I(1)));
  // The node created for the first row got m = 1 when the second row matched it.
  EXPECT_TRUE(store_->node_property(created, "m", own())->equals(I(1)));
  EXPECT_TRUE(store_->node_property(existing, "m", own())->equals(I(3)));
  EXPECT_FALSE(store_->node_property(existing, "gone", own()));

  // A null match value fails.
  auto null_merge = make_merge(context(), options, source(schema, {{{N()}}}));
  auto failed = drain(*null_merge);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Invalid value: MERGE cannot match property 'k' with null");
}

TEST_F(MutationTest, MergeSeesTheTransactionsOwnNodes) {
  // A separate transaction writer at the store's current epoch; the context reads through that
  // writer's view.
  PrivateWrites transaction(TxId(3), store_->current_epoch());
  const WriteContext writer{&transaction};
  const ExecutionContext inside{store_, writer.view(), writer};
  auto first = make_merge(inside, {.labels = {"L"}});
  const Value created = drain(*first)->rows[0][0];
  auto second = make_merge(inside, {.labels = {"L"}});
  // The second merge finds the node the first one created, through the transaction's own writes.
  EXPECT_TRUE(drain(*second)->rows[0][0].equals(created));
  EXPECT_EQ(store_->node_count(), 0u);  // not visible outside before commit
}

}  // namespace
}  // namespace velmora
