/*
 * Tests the operators that reshape rows: Project, Sort, Top, Skip, Limit, Distinct and Unwind.
 * Each test builds the operator over a source of literal rows, sometimes with a store behind it,
 * drains it, and compares the rows, the chunk sizes or the error text. The Project tests also
 * cover reading properties through private writes and the bound a Top passes down to skip reading
 * rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/execution/operators/distinct.h"
#include "core/execution/operators/limit.h"
#include "core/execution/operators/project.h"
#include "core/execution/operators/sort.h"
#include "core/execution/operators/unwind.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;
namespace ex = expression;

const std::vector<LogicalType> kAny = {LogicalTypeId::Any};
const std::vector<LogicalType> kInt = {LogicalTypeId::Int64};

// Ann has a name, bare has none, and the edge from Ann to bare carries w.
TEST(ProjectTest, ColumnsConstantsPropertiesAndExpressions) {
  auto store = std::make_shared<LpgStore>();
  const NodeId ann = store->create_node({}, store->direct_writer());
  store->set_node_property(ann, "name", S("Ann"));
  const NodeId bare = store->create_node({}, store->direct_writer());
  const EdgeId link = store->create_edge(ann, bare, "T", store->direct_writer());
  store->set_edge_property(link, "w", F(0.5));
  const auto context = ExecutionContext::at_current_epoch(store);

  const std::vector<LogicalType> input = {LogicalTypeId::Node, LogicalTypeId::Edge, LogicalTypeId::Int64};
  const int64_t a = static_cast<int64_t>(ann.value);
  const int64_t b = static_cast<int64_t>(bare.value);
  const int64_t e = static_cast<int64_t>(link.value);
  // Tracing the first row: column 2 copies 1, the constant gives "k", ann's name gives "Ann", the
  // edge's w gives 0.5, and "name" read through the Int64 column 2 gives Null because that column
  // holds neither nodes nor edges. The expression x*10 gives 10 and an unknown variable gives
  // Null. On the second row, bare has no name, so that column is Null.
  auto project = make_project(
      source(input, {{{I(a), I(e), I(1)}, {I(b), I(e), I(2)}}}),
      {ProjectExpr::column(2), ProjectExpr::constant(S("k")), ProjectExpr::property("name", 0),
       ProjectExpr::property("w", 1), ProjectExpr::property("name", 2),
       ProjectExpr::expression(ex::binary(ex::variable("x"), FilterBinaryOp::Mul, ex::literal(I(10)))),
       ProjectExpr::expression(ex::variable("unknown"))},
      {LogicalTypeId::Int64, LogicalTypeId::String, LogicalTypeId::String, LogicalTypeId::Any, LogicalTypeId::Any,
       LogicalTypeId::Int64, LogicalTypeId::Any},
      context, {{"n", 0}, {"r", 1}, {"x", 2}});
  EXPECT_EQ(project->name(), "Project");
  EXPECT_ROWS(drain(*project)->rows, {{I(1), S("k"), S("Ann"), F(0.5), N(), I(10), N()},
                                      {I(2), S("k"), N(), F(0.5), N(), I(20), N()}});

  // Column 4 lies outside a one-column input.
  auto outside = make_project(source(kInt, {{{I(1)}}}), {ProjectExpr::column(4)}, kInt, context);
  EXPECT_EQ(drain(*outside).error().to_error().to_text(), "Invalid value: Column not found: Column 4");
  // A default context has no store.
  auto no_store = make_project(source(kInt, {{{I(1)}}}), {ProjectExpr::property("p", 0)}, kAny, ExecutionContext{});
  EXPECT_EQ(drain(*no_store).error().to_error().to_text(), "Internal error: Store required for property access");
}

// The pending node exists only in writes, which the context is not given, so its name reads as
// Null. The selection {1,2,3,4,6} shows rows Null, ann, Null, pending and Null, giving Null, Ann,
// Null, Null, Null in that order.
TEST(ProjectTest, PropertiesOfVisibleRowsKeepTheirPlaceAroundNullsAndUnseenNodes) {
  auto store = std::make_shared<LpgStore>();
  const NodeId ann = store->create_node({}, store->direct_writer());
  store->set_node_property(ann, "name", S("Ann"));
  PrivateWrites writes(TxId(3), kLatestEpoch);
  const NodeId pending = store->create_node({}, WriteContext{&writes});
  store->set_node_property(pending, "name", S("Pat"), WriteContext{&writes});
  const int64_t a = static_cast<int64_t>(ann.value);
  DataChunk chunk = make_chunk({LogicalTypeId::Node},
                               {{I(a)}, {N()}, {I(a)}, {N()}, {I(static_cast<int64_t>(pending.value))}, {I(a)}, {N()}});
  chunk.set_selection({1, 2, 3, 4, 6});
  std::vector<DataChunk> chunks;
  chunks.push_back(std::move(chunk));
  auto project = make_project(std::make_unique<ChunkSource>(std::move(chunks)), {ProjectExpr::property("name", 0)},
                              kAny, ExecutionContext::at_current_epoch(store));
  EXPECT_ROWS(drain(*project)->rows, {{N()}, {S("Ann")}, {N()}, {N()}, {N()}});
}

// Sorts the chunks on `keys` and returns every row the sort emits.
Rows sorted(const std::vector<Rows>& chunks, std::vector<PhysicalSortKey> keys) {
  auto sort = make_sort(source(kAny, chunks), std::move(keys), kAny);
  return drain(*sort)->rows;
}

TEST(SortTest, OrdersStablyWithNullPlacement) {
  // With key {0,0,1}, values ascend and Null goes last; {0,1,1} gives 3, 1 with Null first, and
  // {0,0,0} ascends with Null first.
  EXPECT_ROWS(sorted({{{I(3)}, {I(1)}}, {{I(2)}}}, {{0, 0, 1}}), {{I(1)}, {I(2)}, {I(3)}});
  EXPECT_ROWS(sorted({{{I(3)}, {N()}, {I(1)}}}, {{0, 0, 1}}), {{I(1)}, {I(3)}, {N()}});
  EXPECT_ROWS(sorted({{{I(3)}, {N()}, {I(1)}}}, {{0, 1, 1}}), {{N()}, {I(3)}, {I(1)}});
  EXPECT_ROWS(sorted({{{I(3)}, {N()}, {I(1)}}}, {{0, 0, 0}}), {{N()}, {I(1)}, {I(3)}});
  // Across kinds, strings come before booleans, and booleans before numbers.
  EXPECT_ROWS(sorted({{{I(2)}, {F(1.5)}, {S("b")}, {B(true)}, {S("a")}, {B(false)}}}, {{0, 0, 1}}),
              {{S("a")}, {S("b")}, {B(false)}, {B(true)}, {F(1.5)}, {I(2)}});
  // NaN sorts after every other number.
  EXPECT_ROWS(sorted({{{F(std::nan(""))}, {I(2)}, {F(-1.0)}}}, {{0, 0, 1}}), {{F(-1.0)}, {I(2)}, {F(std::nan(""))}});
  // Timestamps are not ordered: they keep their input order.
  const Value late = Value::timestamp({9});
  const Value early = Value::timestamp({1});
  EXPECT_ROWS(sorted({{{late}, {early}}}, {{0, 0, 1}}), {{late}, {early}});
}

// Only column 0 is a key, descending, so rows tied on it keep their input order: b before a, and z
// before z2.
TEST(SortTest, LaterKeysBreakTiesAndEqualRowsKeepTheirOrder) {
  const std::vector<LogicalType> schema = {LogicalTypeId::Int64, LogicalTypeId::String};
  auto sort = make_sort(source(schema, {{{I(1), S("b")}, {I(0), S("z")}, {I(1), S("a")}, {I(0), S("z2")}}}),
                        {{0, 1, 1}}, schema);
  EXPECT_EQ(sort->name(), "Sort");
  EXPECT_ROWS(drain(*sort)->rows, {{I(1), S("b")}, {I(1), S("a")}, {I(0), S("z")}, {I(0), S("z2")}});
}

// Node 6 has committed age 2, but the writer sees 7, and the context carries those writes.
TEST(ProjectTest, ABoundFromATopLeavesOutOnlyIntegersThatSortAfterIt) {
  auto store = std::make_shared<LpgStore>();
  PrivateWrites writes(TxId(3), kLatestEpoch);
  const std::vector<Value> ages = {I(9), I(5), I(4), F(4.0), N(), S("x"), I(2), F(std::nan("")), I(6)};
  std::vector<NodeId> nodes;
  for (const Value& age : ages) {
    nodes.push_back(store->create_node({}, store->direct_writer()));
    if (!age.is_null()) store->set_node_property(nodes.back(), "age", age);
  }
  // Seen only by the writer: its own age counts, the committed one does not.
  store->set_node_property(nodes[6], "age", I(7), WriteContext{&writes});
  Rows rows;
  for (const NodeId node : nodes) rows.push_back({I(static_cast<int64_t>(node.value))});
  rows.push_back({N()});
  const std::vector<LogicalType> node = {LogicalTypeId::Node};
  const std::vector<LogicalType> out = {LogicalTypeId::Any, LogicalTypeId::Node};
  const auto context = ExecutionContext::at_current_epoch(store, &writes);

  struct Case {
    bool descending;
    Rows kept;
  };
  // With bound 5, descending drops only I(4), and ascending drops I(9), I(7) and I(6). I(5) equals
  // the bound and stays in both. Floats, Nulls, strings, NaN and the row without a node are always
  // kept.
  for (const Case& c : {Case{true, {{I(9)}, {I(5)}, {F(4.0)}, {N()}, {S("x")}, {I(7)}, {F(std::nan(""))}, {I(6)}, {N()}}},
                        Case{false, {{I(5)}, {I(4)}, {F(4.0)}, {N()}, {S("x")}, {F(std::nan(""))}, {N()}}}}) {
    auto project = make_project(source(node, {rows}), {ProjectExpr::property("age", 0), ProjectExpr::column(0)}, out,
                                context);
    // The first field is set (it is cleared below), then the direction, then the bound value.
    auto bound = std::make_shared<TopBound>(TopBound{true, c.descending, 5});
    ASSERT_TRUE(project->accept_top_bound(0, bound));
    const Rows projected = drain(*project)->rows;
    Rows firsts;
    for (const Row& row : projected) firsts.push_back({row[0]});
    EXPECT_ROWS(firsts, c.kept);
    // Without a bound set, every row.
    bound->set = false;
    project->reset();
    // With set cleared, all 10 rows come through, including the one without a node.
    EXPECT_EQ(drain(*project)->rows.size(), rows.size());
  }
  // Declined for a column that is not a property, or beside an expression.
  auto copy = make_project(source(node, {rows}), {ProjectExpr::column(0)}, node, context);
  EXPECT_FALSE(copy->accept_top_bound(0, std::make_shared<TopBound>()));
  auto computed = make_project(source(node, {rows}),
                               {ProjectExpr::property("age", 0), ProjectExpr::expression(ex::variable("n"))}, out,
                               context, {{"n", 0}});
  EXPECT_FALSE(computed->accept_top_bound(0, std::make_shared<TopBound>()));
}

// Node number n gets age (n*37)%50; every 11th node has no age and every 7th gets it as a float.
// The nodes are dealt round-robin into three chunks. Top must match the full sort truncated to 1,
// 10 or 70 rows in both directions. The second key, i descending, is unique, so the expected rows
// are unambiguous.
TEST(TopTest, OverAProjectionKeepsTheRowsOfTheFullSort) {
  auto store = std::make_shared<LpgStore>();
  std::vector<Rows> chunks(3);
  for (int64_t number = 0; number < 3000; ++number) {
    const NodeId node = store->create_node({}, store->direct_writer());
    // Ties on the first key, integers and equal floats, and some without one.
    const int64_t age = (number * 37) % 50;
    if (number % 11 != 0) store->set_node_property(node, "age", number % 7 == 0 ? F(static_cast<double>(age)) : I(age));
    store->set_node_property(node, "i", I(number));
    chunks[number % 3].push_back({I(static_cast<int64_t>(node.value))});
  }
  const auto context = ExecutionContext::at_current_epoch(store);
  const std::vector<LogicalType> schema = {LogicalTypeId::Any, LogicalTypeId::Any};
  const auto projected = [&] {
    return make_project(source({LogicalTypeId::Node}, chunks),
                        {ProjectExpr::property("age", 0), ProjectExpr::property("i", 0)}, schema, context);
  };
  for (const uint8_t direction : {uint8_t{0}, uint8_t{1}}) {
    for (const size_t limit : {size_t{1}, size_t{10}, size_t{70}}) {
      const std::vector<PhysicalSortKey> keys = {{0, direction, 1}, {1, 1, 1}};
      Rows whole = drain(*make_sort(projected(), keys, schema))->rows;
      whole.resize(limit);
      EXPECT_ROWS(drain(*make_top(projected(), keys, schema, limit))->rows, whole);
    }
  }
}

// 5000 reversed rows come out as 2048 + 2048 + 904, starting from 1. After reset() the sort yields
// all 5000 rows again.
TEST(SortTest, EmitsChunksOfAtMost2048Rows) {
  Rows rows;
  for (int index = 5000; index > 0; --index) rows.push_back({I(index)});
  auto sort = make_sort(source(kInt, {rows}), {{0, 0, 1}}, kInt);
  auto drained = drain(*sort);
  EXPECT_EQ(drained->chunk_sizes, (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_TRUE(drained->rows.front()[0].equals(I(1)));
  sort->reset();
  EXPECT_EQ(drain(*sort)->rows.size(), 5000u);
}

TEST(SkipLimitTest, CutsInsideChunksThroughTheSelection) {
  // Skipping 3 drops the whole first chunk of 2 and one row of the second chunk, leaving a single
  // chunk of 3 rows.
  auto skip = make_skip(source(kInt, {{{I(1)}, {I(2)}}, {{I(3)}, {I(4)}, {I(5)}, {I(6)}}}), 3);
  EXPECT_EQ(skip->name(), "Skip");
  auto skipped = drain(*skip);
  EXPECT_EQ(skipped->chunk_sizes, (std::vector<size_t>{3}));
  EXPECT_ROWS(skipped->rows, {{I(4)}, {I(5)}, {I(6)}});

  auto zero = std::make_unique<ChunkSource>(kInt, std::vector<Rows>{{{I(1)}}});
  ChunkSource& zero_input = *zero;
  // A limit of 0 ends without pulling its input even once.
  auto limit_zero = make_limit(std::move(zero), 0);
  EXPECT_FALSE(limit_zero->next()->has_value());
  EXPECT_EQ(zero_input.pulls(), 0);

  // With a limit of 5, the first chunk of 3 fits whole, the second is cut to 2 visible rows, and
  // then the limit is exhausted.
  auto limit = make_limit(source(kInt, {{{I(1)}, {I(2)}, {I(3)}}, {{I(4)}, {I(5)}, {I(6)}}}), 5);
  EXPECT_EQ(limit->name(), "Limit");
  auto first = limit->next();
  EXPECT_FALSE((*first)->has_selection());  // passed through unchanged
  auto second = limit->next();
  EXPECT_EQ((*second)->visible_count(), 2u);
  EXPECT_FALSE(limit->next()->has_value());
  limit->reset();
  EXPECT_EQ(drain(*limit)->rows.size(), 5u);
}

TEST(DistinctTest, KeepsFirstOccurrencesAcrossChunks) {
  // I(1) and F(1.0) stay distinct, the repeated I(1) is dropped, and the two Nulls collapse into
  // one.
  auto distinct = make_distinct(source(kAny, {{{I(1)}, {F(1.0)}}, {{I(1)}, {N()}, {N()}}}));
  EXPECT_EQ(distinct->name(), "Distinct");
  EXPECT_ROWS(drain(*distinct)->rows, {{I(1)}, {F(1.0)}, {N()}});

  // A list and the text of its printed form are different values.
  const Value list = L({I(1)});
  auto by_kind = make_distinct(source(kAny, {{{list}, {S(list.debug_text())}, {L({I(1)})}}}));
  EXPECT_EQ(drain(*by_kind)->rows.size(), 2u);

  const std::vector<LogicalType> pair = {LogicalTypeId::Int64, LogicalTypeId::String};
  // Keyed on column 0 alone, (1,"b") repeats the key of (1,"a") and is dropped.
  auto keyed = make_distinct(source(pair, {{{I(1), S("a")}, {I(1), S("b")}, {I(2), S("a")}}}), std::vector<size_t>{0});
  EXPECT_ROWS(drain(*keyed)->rows, {{I(1), S("a")}, {I(2), S("a")}});
}

TEST(UnwindTest, OneRowPerElementKeepingTheListColumn) {
  const std::vector<LogicalType> schema = {LogicalTypeId::String, LogicalTypeId::Any};
  const Value list = L({I(1), I(2), I(3)});
  // Null, the non-list 5 and the empty list produce no rows. Each element row keeps the list
  // column and appends the element after it.
  auto unwind = make_unwind(source(schema, {{{S("a"), list}, {S("b"), N()}, {S("c"), I(5)}, {S("d"), L({})}}}), 1);
  EXPECT_EQ(unwind->name(), "Unwind");
  EXPECT_ROWS(drain(*unwind)->rows, {{S("a"), list, I(1)}, {S("a"), list, I(2)}, {S("a"), list, I(3)}});

  std::vector<Value> many;
  for (int index = 0; index < 3000; ++index) many.push_back(I(index));
  // The 3000 elements are split 2048 + 952, and the next input row's single element comes in its
  // own chunk.
  auto large = make_unwind(source(kAny, {{{L(many)}}, {{L({I(7)})}}}), 0);
  EXPECT_EQ(drain(*large)->chunk_sizes, (std::vector<size_t>{2048, 952, 1}));
  // Column 4 lies outside the input, which yields no rows rather than an error.
  auto outside = make_unwind(source(kAny, {{{list}}}), 4);
  EXPECT_TRUE(drain(*outside)->rows.empty());
}

}  // namespace
}  // namespace velmora
