/*
 * Exercises ExpressionEvaluator against a small store holding two nodes and one edge. Most tests
 * build an expression, evaluate it at row 0 of a one-row chunk whose columns n, e, x and m hold a
 * node, an edge, any value and a null node, and compare the result by equality or debug text. The
 * batched tests instead build wider chunks and require select to keep exactly the rows for which
 * holds answers true, including under pinned snapshots and private writes. Deep expression chains
 * run on a thread with a deliberately small stack.
 */
#include "core/execution/expression_evaluator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;
namespace ex = expression;
using Op = FilterBinaryOp;

// lit wraps a value as a literal; bin joins two literals, so operator rules are tested without
// reading any chunk column.
ExpressionPtr lit(Value value) { return ex::literal(std::move(value)); }
ExpressionPtr bin(Value left, Op op, Value right) { return ex::binary(lit(left), op, lit(right)); }

class ExpressionTest : public ::testing::Test {
 protected:
  // Ann gets label Person, name Ann and age 30; Bob has no labels or properties; one KNOWS edge
  // runs from Ann to Bob with since 2020. All go through the direct writer, so a context at the
  // current epoch sees them.
  ExpressionTest() : store_(std::make_shared<LpgStore>()) {
    const std::string person[] = {"Person"};
    ann_ = store_->create_node(person, store_->direct_writer());
    store_->set_node_property(ann_, "name", S("Ann"));
    store_->set_node_property(ann_, "age", I(30));
    bob_ = store_->create_node({}, store_->direct_writer());
    knows_ = store_->create_edge(ann_, bob_, "KNOWS", store_->direct_writer());
    store_->set_edge_property(knows_, "since", I(2020));
  }

  // Built per call at the store's current epoch, so it sees every direct write made before the
  // call but no PrivateWrites.
  ExecutionContext context() const { return ExecutionContext::at_current_epoch(store_); }

  // A one-row chunk: n (node), e (edge), x (any value), m (node, null).
  DataChunk row(Value x = N(), NodeId node = NodeId(0)) const {
    // Column positions must match the VariableColumns used in eval: 0 is n, 1 is e, 2 is x, 3 is
    // m, and m gets a null pushed into a Node column.
    DataChunk chunk = DataChunk::with_capacity(
        std::vector<LogicalType>{LogicalTypeId::Node, LogicalTypeId::Edge, LogicalTypeId::Any, LogicalTypeId::Node}, 1);
    chunk.column(0).push_node_id(node);
    chunk.column(1).push_edge_id(knows_);
    chunk.column(2).push(x);
    chunk.column(3).push(N());
    chunk.set_count(1);
    return chunk;
  }

  // A new evaluator per call means no resolved key, label or regex carries over between
  // assertions; eval always places Ann in column n.
  std::optional<Value> eval(const ExpressionPtr& expression, Value x = N(), std::optional<ExecutionContext> at = {}) {
    const VariableColumns columns{{"n", 0}, {"e", 1}, {"x", 2}, {"m", 3}};
    ExpressionEvaluator evaluator(expression, columns, at ? *at : context());
    return evaluator.evaluate(row(x, ann_), 0);
  }

  void expect_value(const ExpressionPtr& expression, const Value& expected, Value x = N()) {
    auto value = eval(expression, x);
    ASSERT_TRUE(value.has_value()) << "missing, expected " << expected.debug_text();
    // Either test passing counts as a match, so values that equals does not report equal can still
    // match through identical debug text.
    EXPECT_TRUE(value->equals(expected) || value->debug_text() == expected.debug_text())
        << value->debug_text() << " != " << expected.debug_text();
  }
  void expect_missing(const ExpressionPtr& expression, Value x = N()) {
    auto value = eval(expression, x);
    // The streamed text is built only when the expectation fails, which is exactly when value
    // holds something to print.
    EXPECT_FALSE(value.has_value()) << value->debug_text();
  }

  std::shared_ptr<LpgStore> store_;
  NodeId ann_;
  NodeId bob_;
  EdgeId knows_;
};

TEST_F(ExpressionTest, ComparisonsFollowTheNumericTolerance) {
  // A comparison with null is null, as in SQL.
  expect_value(bin(N(), Op::Eq, N()), N());
  expect_value(bin(N(), Op::Ne, I(1)), N());
  // Integer 1 and float 1.0 compare equal; 0.1 + 0.2 equals 0.3 under the tolerance, yet 1.0 and
  // 1.0001 differ, so the tolerance is tighter than 1e-4.
  expect_value(bin(I(1), Op::Eq, F(1.0)), B(true));
  expect_value(ex::binary(ex::binary(lit(F(0.1)), Op::Add, lit(F(0.2))), Op::Eq, lit(F(0.3))), B(true));
  expect_value(bin(F(1.0), Op::Eq, F(1.0001)), B(false));
  const double infinity = std::numeric_limits<double>::infinity();
  expect_value(bin(F(infinity), Op::Eq, F(infinity)), B(true));
  expect_value(bin(F(std::nan("")), Op::Eq, F(std::nan(""))), B(false));
  expect_value(bin(S("a"), Op::Ne, I(1)), B(true));
  expect_value(bin(L({I(1)}), Op::Eq, L({I(1)})), B(false));  // lists never compare equal
  expect_value(bin(S("ab"), Op::Lt, S("b")), B(true));
  expect_value(bin(I(2), Op::Ge, F(1.5)), B(true));
  expect_value(bin(F(std::nan("")), Op::Le, I(1)), B(true));  // NaN orders equal to everything
  expect_value(bin(N(), Op::Lt, I(1)), N());
  expect_value(bin(B(true), Op::Lt, B(false)), N());  // incomparable
  expect_value(bin(I(2), Op::In, L({F(1.0), F(2.0)})), B(true));
  // IN needs a list on the right; an integer there yields null rather than false.
  expect_value(bin(I(2), Op::In, I(2)), N());
  // Not found in a list holding null: unknown.
  expect_value(bin(I(2), Op::In, L({I(1), N()})), N());
  expect_value(bin(I(1), Op::In, L({I(1), N()})), B(true));
  // With an empty list there is nothing to compare against, so even null IN [] is false, not null.
  expect_value(bin(N(), Op::In, L({})), B(false));
}

// AND, OR, XOR and NOT follow three-valued logic: null (or any value that is
// no boolean, or a missing one) is unknown.
TEST_F(ExpressionTest, BooleanOperatorsFollowThreeValuedLogic) {
  expect_value(bin(B(true), Op::And, B(false)), B(false));
  expect_value(bin(B(true), Op::Xor, B(false)), B(true));
  expect_value(bin(B(true), Op::And, N()), N());
  // A false operand decides AND regardless of null, and a true operand decides OR, while true AND
  // null or null OR false stay unknown.
  expect_value(bin(B(false), Op::And, N()), B(false));
  expect_value(bin(N(), Op::Or, B(true)), B(true));
  expect_value(bin(N(), Op::Or, B(false)), N());
  // The true left side decides OR, so the non-boolean 1 on the right does not make the result
  // unknown.
  expect_value(bin(B(true), Op::Or, I(1)), B(true));
  expect_value(bin(N(), Op::Xor, B(true)), N());
  // An unbound variable evaluates to missing, which OR treats as unknown; the true right side
  // still decides.
  expect_value(ex::binary(ex::variable("unknown"), Op::Or, lit(B(true))), B(true));
  expect_value(ex::unary(FilterUnaryOp::Not, lit(B(false))), B(true));
  expect_value(ex::unary(FilterUnaryOp::Not, lit(N())), N());
}

// Integer results that do not fit 64 bits have no value (the evaluator
// records an "Integer overflow" failure for the operator to report).
TEST_F(ExpressionTest, ArithmeticNeverWrapsNorTraps) {
  const int64_t smallest = std::numeric_limits<int64_t>::min();
  expect_missing(bin(I(9223372036854775807), Op::Add, I(1)));
  expect_missing(bin(I(smallest), Op::Sub, I(1)));
  expect_missing(bin(I(smallest), Op::Mul, I(-1)));
  expect_value(bin(I(9223372036854775806), Op::Add, I(1)), I(9223372036854775807));
  expect_value(bin(N(), Op::Add, I(1)), N());
  // Integer division truncates toward zero: 7/2 is 3 and -7/2 is -3; modulo takes the dividend's
  // sign, so -7 % 2 is -1.
  expect_value(bin(I(7), Op::Div, I(2)), I(3));
  expect_value(bin(I(-7), Op::Div, I(2)), I(-3));
  expect_value(bin(I(-7), Op::Mod, I(2)), I(-1));
  // One float operand makes the result a float: 7 / 2.0 is 3.5 and 7.5 % 2 is 1.5; Pow of two
  // integers also yields a float.
  expect_value(bin(I(7), Op::Div, F(2.0)), F(3.5));
  expect_value(bin(F(7.5), Op::Mod, I(2)), F(1.5));
  expect_value(bin(I(2), Op::Pow, I(3)), F(8.0));
  // Float division by zero gives infinity, whereas integer division or modulo by zero, and float
  // modulo by integer zero, are missing.
  expect_value(bin(F(1.0), Op::Div, F(0.0)), F(std::numeric_limits<double>::infinity()));
  expect_missing(bin(I(7), Op::Mod, I(0)));
  expect_missing(bin(F(7.5), Op::Mod, I(0)));
  expect_missing(bin(I(7), Op::Div, I(0)));
  // Min int64 divided by -1 overflows and is missing, but min modulo -1 is 0 because no
  // overflowing quotient is produced.
  expect_missing(bin(I(smallest), Op::Div, I(-1)));
  expect_value(bin(I(smallest), Op::Mod, I(-1)), I(0));
  // Add concatenates two texts but has no value for text plus integer; Concat joins two lists
  // keeping element order.
  expect_missing(bin(S("a"), Op::Add, I(1)));
  expect_value(bin(S("a"), Op::Add, S("b")), S("ab"));
  expect_value(bin(L({I(1)}), Op::Concat, L({S("x")})), L({I(1), S("x")}));
  // Negating min int64 cannot fit and is missing; float negation just flips the sign.
  expect_missing(ex::unary(FilterUnaryOp::Neg, lit(I(smallest))));
  expect_value(ex::unary(FilterUnaryOp::Neg, lit(F(2.5))), F(-2.5));
}

TEST_F(ExpressionTest, TextOperatorsAndRegularExpressions) {
  expect_value(bin(S("abc"), Op::StartsWith, S("ab")), B(true));
  expect_value(bin(S("abc"), Op::EndsWith, S("bc")), B(true));
  expect_value(bin(S("abc"), Op::Contains, S("d")), B(false));
  // The pattern matches anywhere in the text unless anchored: "b" matches "abc", "^b" does not,
  // and the malformed "(" is missing rather than false.
  expect_value(bin(S("abc"), Op::Regex, S("b")), B(true));
  expect_value(bin(S("abc"), Op::Regex, S("^b")), B(false));
  expect_missing(bin(S("abc"), Op::Regex, S("(")));
  // A pathological pattern runs in linear time.
  expect_value(bin(S(std::string(64, 'a')), Op::Regex, S("(a+)+$b")), B(false));
}

TEST_F(ExpressionTest, PropertiesAreReadAtTheQuerysSnapshot) {
  // Node and edge properties both resolve through the chunk's entity columns; an absent key is
  // missing.
  expect_value(ex::property("n", "age"), I(30));
  expect_value(ex::property("e", "since"), I(2020));  // edge properties read in filters too
  expect_missing(ex::property("n", "missing"));
  // Column x holds the integer 0 here, which is neither node nor edge, so the property read is
  // missing.
  expect_missing(ex::property("x", "age"), I(0));    // neither node nor edge column
  expect_missing(ex::property("m", "age"));          // null node
  // IsNull treats a missing property as null and yields true, where a comparison with it would
  // give no value.
  expect_value(ex::unary(FilterUnaryOp::IsNull, ex::property("n", "missing")), B(true));
  expect_value(ex::unary(FilterUnaryOp::IsNotNull, ex::property("n", "age")), B(true));

  // A transaction sees the node it created; other readers do not.
  PrivateWrites writes(TxId(7), kLatestEpoch);
  // The pending node and its age live only in writes; a context built from this writer's view sees
  // them, the current-epoch context does not.
  const WriteContext writer{&writes};
  const NodeId pending = store_->create_node({}, writer);
  store_->set_node_property(pending, "age", I(5), WriteContext{&writes});
  const VariableColumns columns{{"n", 0}};
  DataChunk chunk = DataChunk::with_capacity(std::vector<LogicalType>{LogicalTypeId::Node}, 1);
  chunk.column(0).push_node_id(pending);
  chunk.set_count(1);
  ExpressionEvaluator inside(ex::property("n", "age"), columns, ExecutionContext{store_, writer.view(), writer});
  ExpressionEvaluator outside(ex::property("n", "age"), columns, context());
  EXPECT_TRUE(inside.evaluate(chunk, 0)->equals(I(5)));
  // The optional is empty, meaning the property read is missing for a node the view cannot see.
  EXPECT_FALSE(outside.evaluate(chunk, 0));
}

TEST_F(ExpressionTest, EntityFunctions) {
  // id returns the entity's raw id as an integer, for nodes and edges alike; a non-entity column
  // is missing.
  expect_value(ex::id("n"), I(static_cast<int64_t>(ann_.value)));
  expect_value(ex::id("e"), I(static_cast<int64_t>(knows_.value)));
  expect_missing(ex::id("x"));
  expect_value(ex::labels("n"), L({S("Person")}));
  expect_value(ex::type("e"), S("KNOWS"));
  // type applies only to edges, so a node yields missing.
  expect_missing(ex::type("n"));
  // Function names match regardless of case: TYPE, hasLabel and haslabel all resolve.
  expect_value(ex::function("TYPE", {ex::variable("e")}), S("KNOWS"));
  expect_value(ex::function("hasLabel", {ex::variable("n"), lit(S("Person"))}), B(true));
  expect_value(ex::function("haslabel", {ex::variable("n"), lit(S("Nobody"))}), B(false));
  // The label argument must be text; an integer makes hasLabel missing instead of false.
  expect_missing(ex::function("haslabel", {ex::variable("n"), lit(I(1))}));
  expect_missing(ex::function("id", {lit(I(1))}));
  expect_missing(ex::variable("unknown"));
}

TEST_F(ExpressionTest, ExistsFollowsAdjacencyOrAProbe) {
  // Ann has one outgoing KNOWS edge and no incoming one; with no type given and Direction::Both
  // any adjacent edge counts.
  expect_value(ex::exists("n", "KNOWS", Direction::Outgoing), B(true));
  expect_value(ex::exists("n", "KNOWS", Direction::Incoming), B(false));
  expect_value(ex::exists("n", "LIKES", Direction::Both), B(false));
  expect_value(ex::exists("n", std::nullopt, Direction::Both), B(true));
  // A null node has no adjacency, so EXISTS on m is missing rather than false.
  expect_missing(ex::exists("m", std::nullopt, Direction::Both));

  // This probe fails on every call, standing in for a hosted sub-plan that cannot finish.
  struct Probe final : ExistsProbe {
    std::expected<bool, OperatorError> exists(const DataChunk&, size_t) override {
      return std::unexpected(OperatorError::execution("sub-plan failed"));
    }
  };
  const VariableColumns columns{{"n", 0}};
  ExpressionEvaluator evaluator(ex::exists("n", std::nullopt, Direction::Both, std::make_shared<Probe>()), columns,
                                context());
  // The failing probe makes evaluate return missing, and the failure is kept until take_error
  // hands it over.
  EXPECT_FALSE(evaluator.evaluate(row(), 0));
  auto error = evaluator.take_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "sub-plan failed");
}

TEST_F(ExpressionTest, BatchedSelectionKeepsExactlyTheRowsWhereThePredicateHolds) {
  // Nodes whose "age" is an integer, a float, a text, a Null, absent, or that
  // the query cannot see; edges with and without "since".
  std::vector<NodeId> nodes = {ann_, bob_};
  // Nine extra nodes, one per age value, each also named Ann; nodes 0 and 1 are Ann (Person, age
  // 30) and Bob (no age).
  for (const Value& age : {I(-3), I(30), I(31), F(30.0), F(std::nan("")), S("30"), S("Ann"), N(), B(true)}) {
    nodes.push_back(store_->create_node({}, store_->direct_writer()));
    store_->set_node_property(nodes.back(), "age", age);
    store_->set_node_property(nodes.back(), "name", S("Ann"));
  }
  // This node is written only into writes, and context() never uses them, so its row stands for a
  // node the query cannot see.
  PrivateWrites writes(TxId(7), kLatestEpoch);
  const NodeId pending = store_->create_node({}, WriteContext{&writes});
  store_->set_node_property(pending, "age", I(30), WriteContext{&writes});
  nodes.push_back(pending);
  // This edge has no since property, unlike knows_.
  const EdgeId unmarked = store_->create_edge(bob_, ann_, "KNOWS", store_->direct_writer());

  // Columns n (node, one null row), e (edge), x (any value).
  const std::vector<LogicalType> schema = {LogicalTypeId::Node, LogicalTypeId::Edge, LogicalTypeId::Any};
  // One row more than nodes: the last row gets a null node, so with 12 nodes the chunk has 13
  // rows.
  DataChunk chunk = DataChunk::with_capacity(schema, nodes.size() + 1);
  for (size_t row = 0; row <= nodes.size(); ++row) {
    if (row < nodes.size()) {
      chunk.column(0).push_node_id(nodes[row]);
    } else {
      chunk.column(0).push_null();
    }
    // Even rows carry knows_ (since 2020) and odd rows the unmarked edge; x holds the row index.
    chunk.column(1).push_edge_id(row % 2 == 0 ? knows_ : unmarked);
    chunk.column(2).push(I(static_cast<int64_t>(row)));
  }
  chunk.set_count(nodes.size() + 1);
  const VariableColumns columns{{"n", 0}, {"e", 1}, {"x", 2}};

  auto age = [] { return ex::property("n", "age"); };
  std::vector<ExpressionPtr> predicates;
  // Six operators times five literals times two orientations give 60 property comparisons, with
  // the property on either side.
  for (Op op : {Op::Eq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge}) {
    for (const Value& literal : {I(30), F(30.0), S("30"), N(), B(true)}) {
      predicates.push_back(ex::binary(age(), op, lit(literal)));
      predicates.push_back(ex::binary(lit(literal), op, age()));
    }
  }
  // Upper-case name on purpose; the same predicate is reused inside several conjunctions below.
  auto person = ex::function("HASLABEL", {ex::variable("n"), lit(S("Person"))});
  predicates.insert(predicates.end(), {
      person,
      ex::function("haslabel", {ex::variable("n"), lit(S("Nobody"))}),
      ex::function("haslabel", {ex::variable("e"), lit(S("Person"))}),
      ex::function("haslabel", {ex::variable("n"), lit(I(1))}),
      ex::binary(ex::property("e", "since"), Op::Ge, lit(I(2020))),
      ex::binary(ex::property("n", "missing"), Op::Eq, lit(N())),
      ex::binary(ex::property("x", "age"), Op::Ne, lit(I(0))),
      ex::binary(ex::property("unknown", "age"), Op::Ne, lit(I(0))),
      ex::binary(ex::binary(age(), Op::Ge, lit(I(0))), Op::And, person),
      ex::binary(ex::binary(age(), Op::Ge, lit(I(0))), Op::And, lit(I(1))),
      ex::binary(ex::binary(age(), Op::Ge, lit(I(0))), Op::Or, person),
      ex::binary(ex::variable("x"), Op::Lt, lit(I(4))),
      // Chains of operators, and conjunctions of filters.
      ex::binary(ex::binary(ex::binary(age(), Op::Ge, lit(I(0))), Op::And, ex::binary(age(), Op::Le, lit(I(30)))),
                 Op::And, ex::binary(ex::variable("x"), Op::Lt, lit(I(9)))),
      ex::binary(ex::binary(ex::binary(age(), Op::Eq, lit(I(30))), Op::Or, ex::binary(ex::variable("x"), Op::Lt, lit(I(2)))),
                 Op::And, person),
      ex::binary(ex::binary(ex::binary(age(), Op::Ge, lit(I(0))), Op::And, person), Op::Or,
                 ex::binary(ex::variable("x"), Op::Gt, lit(I(8)))),
      ex::binary(ex::binary(ex::variable("x"), Op::Add, lit(I(1))), Op::Gt, lit(I(5))),
      ex::all_of({ex::binary(age(), Op::Ne, lit(I(31))), person, ex::binary(ex::variable("x"), Op::Lt, lit(I(4)))}),
      ex::all_of({ex::binary(ex::variable("x"), Op::Gt, lit(I(2))), ex::binary(age(), Op::Eq, lit(F(30.0)))}),
  });

  // every_row lists rows 0 to 12; odd_rows is a sparse subset inside that range, checking that
  // select honours a gapped input.
  std::vector<uint16_t> every_row(chunk.count());
  for (size_t row = 0; row < every_row.size(); ++row) every_row[row] = static_cast<uint16_t>(row);
  const std::vector<uint16_t> odd_rows = {1, 3, 5, 7, 9, 11};
  for (size_t index = 0; index < predicates.size(); ++index) {
    // holds and select share one evaluator, so keys and labels resolved during the row-by-row pass
    // are reused by the batched pass.
    ExpressionEvaluator evaluator(predicates[index], columns, context());
    for (const std::vector<uint16_t>& rows : {every_row, odd_rows}) {
      std::vector<uint16_t> expected;
      for (uint16_t row : rows) {
        if (evaluator.holds(chunk, row)) expected.push_back(row);
      }
      // select narrows its argument in place, so it works on a copy of the input rows.
      std::vector<uint16_t> selected = rows;
      evaluator.select(chunk, selected);
      EXPECT_EQ(selected, expected) << "predicate " << index;
    }
  }
}

TEST_F(ExpressionTest, LabelTestsOfAStatementThatChangesNothingSeeItsSnapshot) {
  // Nodes 0..39 of a label, a pinned snapshot, then commits that add and
  // remove the label and delete nodes; a writer that saw the snapshot adds
  // and removes the label privately. A statement that changes nothing may
  // read the label's members once: every view must answer as row by row.
  std::vector<NodeId> nodes;
  const std::string labelled[] = {"Member"};
  // Nodes at multiples of 3 are unlabelled and all others carry Member.
  for (int index = 0; index < 40; ++index) {
    nodes.push_back(index % 3 == 0 ? store_->create_node({}, store_->direct_writer())
                                   : store_->create_node(labelled, store_->direct_writer()));
  }
  PinnedSnapshot snapshot = store_->pin_snapshot();
  // After the pin, multiples of 8 lose Member and indexes that are 4 mod 8 gain it; node 0 was
  // already unlabelled and node 4 already labelled, so some changes alter nothing, while node 12
  // really gains the label.
  for (size_t index = 0; index < nodes.size(); index += 4) {
    if (index % 8 == 0) store_->remove_label(nodes[index], "Member");
    if (index % 8 == 4) store_->add_label(nodes[index], "Member");
  }
  // Deleting node 1 and creating a labelled node 40 after the pin changes membership only for
  // views past the snapshot.
  store_->delete_node(nodes[1], store_->direct_writer());
  nodes.push_back(store_->create_node(labelled, store_->direct_writer()));
  // Private writes based on the snapshot epoch: node 3 (unlabelled) gains Member, node 5 loses it,
  // node 7 is deleted.
  PrivateWrites writes(TxId(11), snapshot.epoch());
  store_->add_label(nodes[3], "Member", WriteContext{&writes});
  store_->remove_label(nodes[5], "Member", WriteContext{&writes});
  store_->delete_node(nodes[7], WriteContext{&writes});

  // Three copies place every node in three rows, then one row holds an id far past the nodes
  // created here, giving 41 * 3 + 1 = 124 rows.
  DataChunk chunk = DataChunk::with_capacity(std::vector<LogicalType>{LogicalTypeId::Node}, nodes.size() * 3);
  for (int copy = 0; copy < 3; ++copy) {
    for (NodeId node : nodes) chunk.column(0).push_node_id(node);
  }
  chunk.column(0).push_node_id(NodeId(1u << 20));
  chunk.set_count(nodes.size() * 3 + 1);
  // The pinned snapshot, the writer's private view, the current epoch and a default ReadView must
  // each agree between the two evaluation paths.
  const ReadView views[] = {snapshot.view(), writes.view(), ReadView{store_->current_epoch()}, ReadView{}};
  for (size_t view = 0; view < std::size(views); ++view) {
    ExecutionContext fixed{store_, views[view], {}, nullptr, true};
    // Separate evaluators keep the row-by-row reads from influencing what the batched evaluator
    // reads or remembers.
    ExpressionEvaluator rows_one_by_one(ex::function("haslabel", {ex::variable("n"), lit(S("Member"))}), {{"n", 0}},
                                        fixed);
    ExpressionEvaluator batched(ex::function("haslabel", {ex::variable("n"), lit(S("Member"))}), {{"n", 0}}, fixed);
    // The batches after the one that reads the members test against them.
    for (int batch = 0; batch < 3; ++batch) {
      std::vector<uint16_t> expected;
      std::vector<uint16_t> selected;
      // Every row of the chunk is offered to select, and the expected set is collected from holds
      // in the same ascending order.
      for (uint16_t row = 0; row < chunk.count(); ++row) {
        selected.push_back(row);
        if (rows_one_by_one.holds(chunk, row)) expected.push_back(row);
      }
      batched.select(chunk, selected);
      EXPECT_EQ(selected, expected) << "view " << view << ", batch " << batch;
    }
  }
}

TEST_F(ExpressionTest, ScalarFunctions) {
  // An empty result means the call is expected to be missing.
  struct Case {
    const char* name;
    Value argument;
    std::optional<Value> result;
  };
  // The size cases count characters, so a text's byte length never matters. toInteger truncates
  // toward zero, saturates 1e30 to max int64 and maps NaN to 0; text parsing accepts a leading
  // plus but rejects a leading space, a fraction or overflow. toFloat rounds overflow to infinity
  // and underflow to zero but rejects nan(...) text. toString quotes texts only inside lists and
  // maps.
  const Case cases[] = {
      // Characters, not bytes: é is two bytes, 🙂 four.
      {"size", S("héllo"), I(5)},
      {"size", S("\xF0\x9F\x99\x82!"), I(2)},
      {"size", S(""), I(0)},
      {"LENGTH", L({I(1), I(2)}), I(2)},
      {"size", I(1), std::nullopt},
      {"exists", N(), B(false)},
      {"exists", I(0), B(true)},
      {"toInteger", F(-2.9), I(-2)},
      {"toint", F(1e30), I(std::numeric_limits<int64_t>::max())},
      {"toint", F(std::nan("")), I(0)},
      {"toInteger", S("-9223372036854775808"), I(std::numeric_limits<int64_t>::min())},
      {"toInteger", S("+12"), I(12)},
      {"toInteger", S(" 12"), std::nullopt},
      {"toInteger", S("1.5"), std::nullopt},
      {"toInteger", S("99999999999999999999"), std::nullopt},
      {"toFloat", S("1.5e3"), F(1500.0)},
      {"toFloat", S("-Infinity"), F(-std::numeric_limits<double>::infinity())},
      {"toFloat", S("1e400"), F(std::numeric_limits<double>::infinity())},
      {"toFloat", S("1e-400"), F(0.0)},
      {"toFloat", S("nan(1)"), std::nullopt},
      {"toFloat", S("abc"), std::nullopt},
      {"toFloat", I(2), F(2.0)},
      {"toBoolean", S("TRUE"), B(true)},
      {"tobool", S("no"), std::nullopt},
      // toString gives a value's own text; texts inside lists and maps are
      // quoted as literals.
      {"toString", I(5), S("5")},
      {"toString", I(-9), S("-9")},
      {"toString", S("a"), S("a")},
      {"toString", S("it's"), S("it's")},
      {"toString", F(2.0), S("2.0")},
      {"toString", F(0.1), S("0.1")},
      {"toString", F(-1e21), S("-1000000000000000000000.0")},
      {"toString", B(true), S("true")},
      {"toString", N(), N()},
      {"toString", L({I(1), S("a"), F(2.5), N()}), S("[1, 'a', 2.5, null]")},
      {"toString", Value::map({{PropertyKey("k"), S("v")}}), S("{k: 'v'}")},
      // Instants as Python's datetime spells them, from microseconds since 1970.
      {"toString", Value::timestamp(Timestamp{951868799000001}), S("2000-02-29T23:59:59.000001Z")},
      {"toString", Value::timestamp(Timestamp{-31536000000000}), S("1969-01-01T00:00:00Z")},
      {"toString", Value::bytes("ab"), std::nullopt},
      {"nosuchfunction", I(1), std::nullopt},
  };
  // Results compare by debug text, so a float 2.0 cannot pass for integer 2.
  for (const Case& test : cases) {
    auto value = eval(ex::function(test.name, {lit(test.argument)}));
    if (!test.result) {
      EXPECT_FALSE(value) << test.name << "(" << test.argument.debug_text() << ")";
      continue;
    }
    ASSERT_TRUE(value) << test.name << "(" << test.argument.debug_text() << ")";
    EXPECT_EQ(value->debug_text(), test.result->debug_text()) << test.name;
  }
  // coalesce skips both missing and null arguments and returns the first real value; with no
  // arguments it is null.
  expect_value(ex::function("coalesce", {ex::variable("unknown"), lit(N()), lit(I(3))}), I(3));
  expect_value(ex::function("coalesce", {}), N());
  // size takes exactly one argument; two make it missing.
  expect_missing(ex::function("size", {lit(I(1)), lit(I(2))}));
}

TEST_F(ExpressionTest, ListsMapsIndexesAndSlices) {
  // A missing element is null: positions keep their meaning.
  expect_value(ex::list({lit(I(1)), ex::variable("unknown"), lit(I(3))}), L({I(1), N(), I(3)}));
  // The key a appears twice; the later entry, 3, wins.
  auto map = ex::map({{"a", lit(I(1))}, {"b", lit(I(2))}, {"a", lit(I(3))}});
  expect_value(map, Value::map({{PropertyKey("a"), I(3)}, {PropertyKey("b"), I(2)}}));
  expect_value(ex::index(map, lit(S("b"))), I(2));
  // An absent key in a map index is null, not missing.
  expect_value(ex::index(map, lit(S("z"))), N());
  const Value list = L({I(1), I(2), I(3)});
  // Negative indexes count from the end, so -1 picks 3, while index 3 is past the end and yields
  // null.
  expect_value(ex::index(lit(list), lit(I(-1))), I(3));
  expect_value(ex::index(lit(list), lit(I(3))), N());
  // Text indexes count characters: position 1 of héllo is é.
  expect_value(ex::index(lit(S("héllo")), lit(I(-1))), S("o"));
  expect_value(ex::index(lit(S("héllo")), lit(I(1))), S("é"));
  expect_value(ex::slice(lit(list), lit(I(1)), nullptr), L({I(2), I(3)}));
  expect_value(ex::slice(lit(list), lit(I(-1)), nullptr), L({}));
  // A start past the end yields an empty list rather than missing.
  expect_value(ex::slice(lit(list), lit(I(2)), lit(I(1))), L({}));
  expect_value(ex::slice(lit(list), nullptr, lit(I(-1))), list);
  // Text slices also count characters: positions 1 up to 3 give él.
  expect_value(ex::slice(lit(S("héllo")), lit(I(1)), lit(I(3))), S("él"));
  // Slicing needs a list or text; an integer is missing.
  expect_missing(ex::slice(lit(I(1)), nullptr, nullptr));
}

// Runs body on a new thread with the requested stack size and waits for it, so deep recursion
// would overrun that stack instead of the test runner's.
void run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create expects; body
  // travels through the void pointer argument.
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// A flat chain of operators is a tree as deep as it is long; compiling,
// evaluating, selecting by and releasing one stays within a small stack.
TEST_F(ExpressionTest, LongChainsNeedNoDeepStack) {
#if defined(__SANITIZE_ADDRESS__)
  // Address sanitizer builds use larger frames, so they get 1 MiB instead of 256 KiB.
  constexpr size_t kSmallStack = size_t{1} << 20;
#else
  constexpr size_t kSmallStack = size_t{256} << 10;
#endif
  run_with_stack(kSmallStack, [this] {
    // 30000 levels: sum is x plus 1 nested 30000 times, so x = 0 gives 30000.
    constexpr int64_t kLength = 30000;
    ExpressionPtr sum = ex::variable("x");
    ExpressionPtr below = lit(B(true));
    std::vector<ExpressionPtr> parts;
    for (int64_t index = 1; index <= kLength; ++index) {
      sum = ex::binary(std::move(sum), Op::Add, lit(I(1)));
      // below is true AND x<1 AND x<2 and so on; x = 0 passes all, while x = 1 fails x<1, giving
      // false.
      below = ex::binary(std::move(below), Op::And, ex::binary(ex::variable("x"), Op::Lt, lit(I(index))));
      parts.push_back(ex::binary(ex::variable("x"), Op::Ne, lit(I(index))));
    }
    expect_value(sum, I(kLength), I(0));
    expect_value(below, B(true), I(0));
    expect_value(below, B(false), I(1));
    // The flat conjunction of x != 1 through x != 30000 holds for x = 0 and fails for x = 30000.
    const ExpressionPtr conjunction = ex::all_of(std::move(parts));
    expect_value(conjunction, B(true), I(0));
    expect_value(conjunction, B(false), I(kLength));
    // With x = 0 both predicates hold, so select must keep the single row.
    for (const ExpressionPtr& predicate : {below, conjunction}) {
      ExpressionEvaluator evaluator(predicate, {{"x", 2}}, context());
      DataChunk chunk = row(I(0));
      std::vector<uint16_t> rows = {0};
      evaluator.select(chunk, rows);
      EXPECT_EQ(rows.size(), 1u);
    }
  });
}

TEST_F(ExpressionTest, CaseAndListComprehension) {
  // A simple CASE matches by value equality, so subject 2 matches the 2.0 branch; no match and no
  // ELSE yields null.
  expect_value(ex::case_of(lit(I(2)), {{lit(I(1)), lit(S("one"))}, {lit(F(2.0)), lit(S("two"))}}, nullptr), S("two"));
  expect_value(ex::case_of(lit(I(9)), {{lit(I(1)), lit(S("one"))}}, nullptr), N());
  expect_value(ex::case_of(nullptr, {{bin(I(1), Op::Gt, I(2)), lit(S("a"))}}, lit(S("else"))), S("else"));
  // An unknown condition is not true; null equals nothing, not even null.
  expect_value(ex::case_of(nullptr, {{ex::variable("unknown"), lit(S("a"))}}, lit(S("else"))), S("else"));
  // A null subject matches no branch, not even a null one, so ELSE is taken.
  expect_value(ex::case_of(lit(N()), {{lit(N()), lit(S("null"))}}, lit(S("else"))), S("else"));

  // Keeps odd elements of [1, 2, 3] and doubles them, giving [2, 6].
  auto doubled_odds = ex::comprehension("v", lit(L({I(1), I(2), I(3)})),
                                        ex::binary(ex::binary(ex::variable("v"), Op::Mod, lit(I(2))), Op::Eq, lit(I(1))),
                                        ex::binary(ex::variable("v"), Op::Mul, lit(I(2))));
  expect_value(doubled_odds, L({I(2), I(6)}));
  // The map element yields its name; the integer element has no property, and only the map's name
  // appears in the result.
  auto names = ex::comprehension(
      "p", lit(L({Value::map({{PropertyKey("name"), S("a")}}), I(1)})), nullptr, ex::property("p", "name"));
  expect_value(names, L({S("a")}));
  // Iterating over a non-list makes the comprehension missing.
  expect_missing(ex::comprehension("v", lit(I(1)), nullptr, ex::variable("v")));
}

}  // namespace
}  // namespace velmora
