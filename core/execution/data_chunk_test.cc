/*
 * Tests value vectors, data chunks, result collection and the test chunk source. Covered are lazy
 * validity arrays, conversion of pushed values to a column's storage kind, node and edge
 * identifier columns, selections, collecting visible rows with their types, mapping operator
 * errors to texts, and how a source handles empty chunks, exhaustion and reset.
 */
#include "core/execution/data_chunk.h"

#include <gtest/gtest.h>

#include "core/execution/result_collector.h"
#include "core/execution/test_support.h"
#include "core/execution/value_vector.h"

namespace velmora {
namespace {

using namespace testing;

TEST(ValueVectorTest, NullsCreateTheValidityArrayLazily) {
  ValueVector column(LogicalTypeId::Int64, 4);
  column.push(I(1));
  // No validity array exists until the first null is pushed. A read past the last row gives no
  // value at all.
  EXPECT_FALSE(column.has_validity());
  column.push(N());
  column.push(I(5));
  column.push(N());
  EXPECT_TRUE(column.has_validity());
  EXPECT_TRUE(column.get(0)->equals(I(1)));
  EXPECT_TRUE(column.get(1)->is_null());
  EXPECT_TRUE(column.get(2)->equals(I(5)));
  EXPECT_TRUE(column.get(3)->is_null());
  EXPECT_FALSE(column.get(4).has_value());
}

TEST(ValueVectorTest, PushConvertsToTheStorageKind) {
  struct Case {
    LogicalTypeId type;
    Value pushed;
    Value read;
  };
  const Case cases[] = {
      {LogicalTypeId::Int64, F(2.5), I(0)},          // a float into integers stores a valid 0
      {LogicalTypeId::Int32, I(7), I(7)},
      {LogicalTypeId::Float32, I(3), F(0.0)},
      {LogicalTypeId::Bool, I(1), B(false)},
      {LogicalTypeId::String, I(1), S("")},
      {LogicalTypeId::Node, I(7), I(7)},             // identifiers take integers
      {LogicalTypeId::Node, S("x"), I(0)},
      {LogicalTypeId::Edge, I(9), I(9)},
      {LogicalTypeId::Any, L({I(1)}), L({I(1)})},
      {LogicalTypeId::Timestamp, Value::timestamp({5}), Value::timestamp({5})},
  };
  for (const Case& test : cases) {
    ValueVector column(test.type, 1);
    column.push(test.pushed);
    EXPECT_FALSE(column.is_null(0));
    EXPECT_TRUE(column.get(0)->equals(test.read))
        << logical_type_name(test.type) << ": " << column.get(0)->debug_text();
  }
}

TEST(ValueVectorTest, IdentifierColumnsRoundTripThroughIntegers) {
  ValueVector nodes(LogicalTypeId::Node, 2);
  nodes.push_node_id(NodeId(7));
  // Pushing an edge ID onto a node column adds no row, so after the integer push the column holds
  // two rows.
  nodes.push_edge_id(EdgeId(8));  // ignored: not an edge column
  nodes.push(I(7));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes.get_node_id(1), NodeId(7));
  EXPECT_FALSE(nodes.get_edge_id(0));

  ValueVector other(LogicalTypeId::Node, 1);
  other.push(*nodes.get(0));
  EXPECT_EQ(other.get_node_id(0), NodeId(7));

  // Rows copy directly between equal kinds and not at all between others.
  ValueVector edges(LogicalTypeId::Edge, 1);
  // Copying a node row into a node column appends it, and copying it into an edge column does
  // nothing. A null row, however, does reach the edge column as a null.
  nodes.copy_row_to(0, other);
  nodes.copy_row_to(0, edges);
  EXPECT_EQ(other.size(), 2u);
  EXPECT_EQ(edges.size(), 0u);
  ValueVector with_null(LogicalTypeId::Node, 1);
  with_null.push(N());
  with_null.copy_row_to(0, edges);
  EXPECT_TRUE(edges.get(0)->is_null());
}

TEST(DataChunkTest, SelectionDecidesTheVisibleRows) {
  DataChunk chunk = make_chunk({LogicalTypeId::Int64}, {{I(0)}, {I(1)}, {I(2)}, {I(3)}, {I(4)}, {I(5)}, {I(6)}, {I(7)}});
  EXPECT_EQ(chunk.visible_count(), 8u);
  chunk.set_selection({2, 5});
  EXPECT_EQ(chunk.visible_count(), 2u);
  std::vector<size_t> rows;
  chunk.for_each_visible([&](size_t row) { rows.push_back(row); });
  EXPECT_EQ(rows, (std::vector<size_t>{2, 5}));
  // The range starts at the second visible row, which is physical row 5.
  chunk.select_visible_range(1, 1);
  EXPECT_EQ(chunk.visible_row(0), 5u);
}

TEST(ResultCollectorTest, CollectsVisibleRowsAndTypesFromChunks) {
  DataChunk chunk = make_chunk({LogicalTypeId::Int64, LogicalTypeId::String},
                               {{I(0), S("a")}, {I(1), S("b")}, {I(2), S("c")}});
  chunk.set_selection({0, 2});
  std::vector<DataChunk> chunks;
  chunks.push_back(std::move(chunk));
  // The plan declares Any types, but the collected types come from the chunk's columns. With no
  // chunks at all, the declared types are kept.
  PhysicalPlan plan{std::make_unique<ChunkSource>(std::move(chunks)), {"x", "y"}, {LogicalTypeId::Any, LogicalTypeId::Any}};
  auto result = collect(plan);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->columns, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(result->column_types[0], LogicalType(LogicalTypeId::Int64));
  EXPECT_ROWS(result->rows, {{I(0), S("a")}, {I(2), S("c")}});

  // Declared types stay when no chunk arrives.
  PhysicalPlan empty{source({LogicalTypeId::Int64}, {}), {"x"}, {LogicalTypeId::Any}};
  EXPECT_EQ(collect(empty)->column_types[0], LogicalType(LogicalTypeId::Any));
}

TEST(ResultCollectorTest, ConvertsOperatorErrors) {
  // Each operator error kind gets its category as a prefix in its text: column not found becomes
  // "Invalid value", type mismatch becomes "Type mismatch", and execution becomes "Internal
  // error".
  EXPECT_EQ(OperatorError::column_not_found("Column 3").to_error().to_text(), "Invalid value: Column not found: Column 3");
  EXPECT_EQ(OperatorError::type_mismatch("Int64 (node ID)", "String(\"x\")").to_error().to_text(),
            "Type mismatch: expected Int64 (node ID), found String(\"x\")");
  EXPECT_EQ(OperatorError::execution("Expected node ID in source column").to_error().to_text(),
            "Internal error: Expected node ID in source column");
  // A failing source makes collect return the source's error instead of a result.
  PhysicalPlan plan{std::make_unique<FailingSource>(), {"x"}, {LogicalTypeId::Any}};
  auto result = collect(plan);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_text(), "Internal error: boom");
}

TEST(OperatorTest, SkipsEmptyChunksAndStaysExhaustedUntilReset) {
  // The first scheduled chunk is empty and is skipped, so the first pull already yields the
  // one-row chunk. After exhaustion, further pulls leave the pull count unchanged until reset.
  auto input = std::make_unique<ChunkSource>(std::vector<LogicalType>{LogicalTypeId::Int64},
                                             std::vector<Rows>{{}, {{I(1)}}});
  ChunkSource& raw = *input;
  auto first = raw.next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->visible_count(), 1u);
  EXPECT_FALSE(raw.next()->has_value());
  const int pulls = raw.pulls();
  EXPECT_FALSE(raw.next()->has_value());
  EXPECT_EQ(raw.pulls(), pulls);
  raw.reset();
  EXPECT_TRUE(raw.next()->has_value());
}

}  // namespace
}  // namespace velmora
