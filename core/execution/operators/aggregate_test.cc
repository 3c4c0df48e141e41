/*
 * Tests the simple and hash aggregates: the result of each kind over mixed values, overflow
 * failure, the one-row rule for empty input, grouping by identity, output split into chunks,
 * reset, and passing on child errors.
 */
#include "core/execution/operators/aggregate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;

const std::vector<LogicalType> kAny = {LogicalTypeId::Any};

// Runs one spec over column 0 of a single-column source and returns the value of the one row it
// expects.
Value aggregate_over(const Rows& rows, AggregateKind kind, bool distinct = false) {
  auto aggregate = make_simple_aggregate(source(kAny, {rows}), {{0, kind, distinct}}, kAny);
  auto drained = drain(*aggregate);
  EXPECT_EQ(drained->rows.size(), 1u);
  return drained->rows[0][0];
}

TEST(AggregateTest, StatesOverMixedValues) {
  struct Case {
    Rows rows;
    AggregateKind kind;
    bool distinct;
    Value result;
  };
  const Value list = L({I(1)});
  // Among the expected results: I(1) and F(1.0) count as two distinct values; a distinct CountAll
  // over a column counts distinct values rather than rows; a sum at the 64-bit maximum plus -1
  // then 1 stays in range; a distinct sum adds 2 and 0.5 once each, giving 2.5; and empty input
  // gives I(0) for Sum, N() for Avg and Max, and an empty list for Collect.
  const std::vector<Case> cases = {
      {{{I(1)}, {N()}, {I(2)}}, AggregateKind::CountAll, false, I(3)},
      {{{I(1)}, {N()}, {I(2)}}, AggregateKind::Count, false, I(2)},
      {{{I(1)}, {F(1.0)}, {I(1)}}, AggregateKind::Count, true, I(2)},
      {{{I(1)}, {F(1.0)}, {I(1)}}, AggregateKind::CountAll, true, I(2)},
      {{{I(1)}, {I(2)}, {F(3.5)}}, AggregateKind::Sum, false, F(6.5)},
      {{{I(1)}, {I(2)}, {S("x")}}, AggregateKind::Sum, false, I(3)},
      {{}, AggregateKind::Sum, false, I(0)},
      {{{I(9223372036854775807)}, {I(-1)}, {I(1)}}, AggregateKind::Sum, false, I(9223372036854775807)},
      {{{I(2)}, {I(2)}, {F(0.5)}, {F(0.5)}}, AggregateKind::Sum, true, F(2.5)},
      {{}, AggregateKind::Avg, false, N()},
      {{{I(1)}, {I(2)}}, AggregateKind::Avg, false, F(1.5)},
      {{{I(1)}, {I(1)}, {I(4)}}, AggregateKind::Avg, true, F(2.5)},
      {{{I(3)}, {S("x")}, {I(1)}}, AggregateKind::Min, false, I(1)},
      {{{F(2.5)}, {I(3)}, {N()}}, AggregateKind::Max, false, I(3)},
      {{{S("b")}, {S("a")}}, AggregateKind::Min, false, S("a")},
      {{{B(false)}, {B(true)}}, AggregateKind::Max, false, B(true)},
      {{}, AggregateKind::Max, false, N()},
      {{{N()}, {I(5)}, {I(6)}}, AggregateKind::First, false, I(5)},
      {{{I(5)}, {I(6)}, {N()}}, AggregateKind::Last, false, I(6)},
      {{{S("a")}, {N()}, {S("b")}, {S("a")}}, AggregateKind::Collect, false, L({S("a"), S("b"), S("a")})},
      {{{S("a")}, {S("b")}, {S("a")}}, AggregateKind::Collect, true, L({S("a"), S("b")})},
      {{{list}, {L({I(1)})}, {S(list.debug_text())}}, AggregateKind::Collect, true, L({list, S(list.debug_text())})},
      {{}, AggregateKind::Collect, false, L({})},
  };
  for (const Case& test : cases) {
    const Value result = aggregate_over(test.rows, test.kind, test.distinct);
    EXPECT_EQ(result.debug_text(), test.result.debug_text())
        << "kind " << static_cast<int>(test.kind) << (test.distinct ? " distinct" : "") << " over\n"
        << rows_text(test.rows);
  }
}

// An integer sum that leaves the 64-bit range fails instead of wrapping,
// grouped or not.
TEST(AggregateTest, IntegerSumOverflowIsAnError) {
  // Overflow shows up only when the state is finalised, so draining must end in that error.
  const Rows rows = {{I(9223372036854775807)}, {I(1)}};
  auto simple = make_simple_aggregate(source(kAny, {rows}), {{0, AggregateKind::Sum, false}}, kAny);
  auto drained = drain(*simple);
  ASSERT_FALSE(drained.has_value());
  EXPECT_EQ(drained.error(), OperatorError::query("Integer overflow"));
  // Both rows fall in group I(1), whose one state receives both values.
  const Rows keyed = {{I(1), I(9223372036854775807)}, {I(1), I(1)}};
  auto grouped = make_hash_aggregate(source({LogicalTypeId::Any, LogicalTypeId::Any}, {keyed}), {0},
                                     {{1, AggregateKind::Sum, false}}, {LogicalTypeId::Any, LogicalTypeId::Any});
  auto grouped_drained = drain(*grouped);
  ASSERT_FALSE(grouped_drained.has_value());
  EXPECT_EQ(grouped_drained.error(), OperatorError::query("Integer overflow"));
}

TEST(AggregateTest, SimpleAggregateAlwaysGivesOneRow) {
  // An empty input still yields one row of row count 0, N() and an empty list, and after reset a
  // second drain again gives exactly one row.
  auto aggregate = make_simple_aggregate(source(kAny, {}), {{std::nullopt, AggregateKind::CountAll, false},
                                                           {0, AggregateKind::Avg, false},
                                                           {0, AggregateKind::Collect, false}},
                                         {LogicalTypeId::Int64, LogicalTypeId::Float64, LogicalTypeId::Any});
  EXPECT_EQ(aggregate->name(), "SimpleAggregate");
  EXPECT_ROWS(drain(*aggregate)->rows, {{I(0), N(), L({})}});
  aggregate->reset();
  EXPECT_EQ(drain(*aggregate)->rows.size(), 1u);
}

TEST(AggregateTest, HashAggregateGroupsByIdenticalValues) {
  const std::vector<LogicalType> schema = {LogicalTypeId::Any, LogicalTypeId::Int64};
  const Value list = L({I(1), I(2)});
  // The source gives two chunks. F(1.5) from both merges into one group of count 2, as do the two
  // equal lists, while I(1) and F(1.0) stay apart, and groups come out in order of first
  // appearance.
  auto aggregate =
      make_hash_aggregate(source(kAny, {{{F(1.5)}, {I(1)}, {F(1.0)}}, {{F(1.5)}, {list}, {N()}, {L({I(1), I(2)})}}}),
                          {0}, {{std::nullopt, AggregateKind::CountAll, false}}, schema);
  EXPECT_EQ(aggregate->name(), "HashAggregate");
  EXPECT_ROWS(drain(*aggregate)->rows, {{F(1.5), I(2)}, {I(1), I(1)}, {F(1.0), I(1)}, {list, I(2)}, {N(), I(1)}});

  // With a group column an empty input makes no group and so no row; without one it makes a single
  // row of count 0.
  auto empty_grouped = make_hash_aggregate(source(kAny, {}), {0}, {{0, AggregateKind::Count, false}}, schema);
  EXPECT_TRUE(drain(*empty_grouped)->rows.empty());
  auto empty_ungrouped = make_hash_aggregate(source(kAny, {}), {}, {{0, AggregateKind::Count, false}},
                                             {LogicalTypeId::Int64});
  EXPECT_ROWS(drain(*empty_ungrouped)->rows, {{I(0)}});
}

TEST(AggregateTest, ManyGroupsSpreadOverChunks) {
  Rows rows;
  // Each row has its own key, so 3000 groups are emitted, and the expected sizes show the output
  // split after 2048 rows.
  for (int index = 0; index < 3000; ++index) rows.push_back({I(index), I(index % 7)});
  const std::vector<LogicalType> input = {LogicalTypeId::Int64, LogicalTypeId::Int64};
  auto aggregate = make_hash_aggregate(source(input, {rows}), {0}, {{1, AggregateKind::Sum, false}}, input);
  auto drained = drain(*aggregate);
  EXPECT_EQ(drained->chunk_sizes, (std::vector<size_t>{2048, 952}));
  // reset clears the groups and re-reads the child, so the second drain yields all 3000 groups
  // again rather than nothing.
  aggregate->reset();
  EXPECT_EQ(drain(*aggregate)->rows.size(), 3000u);
}

TEST(AggregateTest, ChildErrorsPassThrough) {
  // The child's failure during consumption reaches the drain's caller unchanged.
  auto aggregate = make_hash_aggregate(std::make_unique<FailingSource>(), {0}, {}, kAny);
  EXPECT_EQ(drain(*aggregate).error().message(), "boom");
}

}  // namespace
}  // namespace velmora
