/*
 * Tests of column type inference: helpers build a one-column QueryResult from a list of cells and
 * an optional declared type, run infer_column_types() on it and compare the display name of the
 * first type. The cases cover each kind of value, mixed kinds turning Printed, declared types
 * naming entities and typing empty columns, the nesting limit, and rows shorter than the column
 * list.
 */
#include "adapters/arrow/column_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::arrow {
namespace {

// Builds a result with one column "c", one row per cell, declared as `declared`.
QueryResult one_column(std::vector<Value> cells, LogicalType declared = LogicalTypeId::Any) {
  QueryResult result;
  result.columns = {"c"};
  result.column_types = {declared};
  for (Value& cell : cells) result.rows.push_back({std::move(cell)});
  return result;
}

// Returns the inferred type's display name, or "error: " and the error text, so both outcomes
// compare as strings.
std::string inferred(std::vector<Value> cells, LogicalType declared = LogicalTypeId::Any) {
  auto types = infer_column_types(one_column(std::move(cells), declared));
  if (!types) return "error: " + types.error().to_text();
  return types->front().to_string();
}

// Shorthands that keep the nested cases in the tables readable.
Value list(std::vector<Value> items) { return Value::list(std::move(items)); }
Value map(std::vector<MapEntry> entries) { return Value::map(std::move(entries)); }
MapEntry entry(std::string_view key, Value value) { return {PropertyKey(key), std::move(value)}; }

TEST(ColumnTypeTest, EachKindOfValueHasItsType) {
  struct Case {
    std::vector<Value> cells;
    std::string expected;
  };
  // Nulls never decide a kind: a bool column with a null stays "bool", and a column of only nulls,
  // or of no rows, is "null".
  const std::vector<Case> cases = {
      {{Value::boolean(true), Value::null()}, "bool"},
      {{Value::int64(1), Value::null(), Value::int64(-2)}, "int64"},
      {{Value::float64(0.5)}, "double"},
      {{Value::string("a"), Value::string("a much longer text than fits inline")}, "string"},
      {{Value::bytes("\x01\x02")}, "binary"},
      {{Value::timestamp(Timestamp{-1})}, "timestamp[us, UTC]"},
      {{list({Value::int64(1)}), list({}), Value::null()}, "list<int64>"},
      {{list({})}, "list<null>"},
      {{list({list({Value::string("x")})})}, "list<list<string>>"},
      {{map({entry("a", Value::float64(1))}), map({entry("b", Value::null())})}, "map<string, double>"},
      {{Value::null(), Value::null()}, "null"},
      {{}, "null"},
  };
  // Streaming the expected name labels which case failed.
  for (const Case& test : cases) EXPECT_EQ(inferred(test.cells), test.expected) << test.expected;
}

TEST(ColumnTypeTest, CellsOfTwoKindsArePrintedNeverConverted) {
  EXPECT_EQ(inferred({Value::int64(1), Value::float64(1.5)}), "mixed");
  EXPECT_EQ(inferred({Value::string("1"), Value::int64(1)}), "mixed");
  // A list next to a scalar makes the whole column mixed, unlike the next case where only the
  // elements differ.
  EXPECT_EQ(inferred({list({Value::int64(1)}), Value::int64(1)}), "mixed");
  // Mixed elements make only the elements printed.
  EXPECT_EQ(inferred({list({Value::int64(1), Value::string("a")})}), "list<mixed>");
  EXPECT_EQ(inferred({map({entry("a", Value::int64(1)), entry("b", Value::boolean(true))})}), "map<string, mixed>");
}

TEST(ColumnTypeTest, DeclaredTypesNameEntitiesAndTypeEmptyColumns) {
  EXPECT_EQ(inferred({Value::int64(3), Value::null()}, LogicalTypeId::Node), "node");
  EXPECT_EQ(inferred({Value::int64(3)}, LogicalTypeId::Edge), "edge");
  EXPECT_EQ(inferred({}, LogicalTypeId::Node), "node");
  EXPECT_EQ(inferred({}, LogicalTypeId::String), "string");
  EXPECT_EQ(inferred({Value::null()}, LogicalTypeId::Float64), "double");
  // The values decide when there are any.
  EXPECT_EQ(inferred({Value::string("x")}, LogicalTypeId::Int64), "string");
  // A declared list type is not a plain one, so an empty column declared as a list stays "null".
  EXPECT_EQ(inferred({}, LogicalType::list(LogicalTypeId::Int64)), "null");
}

TEST(ColumnTypeTest, NestingDeeperThanTheLimitIsAnError) {
  Value deep = Value::int64(1);
  // kMaxExportNesting + 1 list levels around an integer: the innermost list is observed at depth
  // 512, which is refused.
  for (int level = 0; level <= kMaxExportNesting; ++level) deep = list({deep});
  EXPECT_EQ(inferred({deep}).rfind("error: Serialization error: Lists and maps nested deeper than 512", 0), 0u);
  Value allowed = Value::int64(1);
  // Exactly kMaxExportNesting levels: the innermost list is at depth 511, so inference succeeds.
  for (int level = 0; level < kMaxExportNesting; ++level) allowed = list({allowed});
  EXPECT_EQ(inferred({allowed}).rfind("list<list<", 0), 0u);
}

TEST(ColumnTypeTest, RowsShorterThanTheColumnsCountAsNulls) {
  QueryResult result;
  result.columns = {"a", "b"};
  result.column_types = {LogicalTypeId::Any, LogicalTypeId::Any};
  // The first row lacks column "b", which is read as null and so leaves "b" typed by the second
  // row's string.
  result.rows = {{Value::int64(1)}, {Value::int64(2), Value::string("x")}};
  auto types = infer_column_types(result);
  ASSERT_TRUE(types);
  EXPECT_EQ((*types)[0].to_string(), "int64");
  EXPECT_EQ((*types)[1].to_string(), "string");
}

}  // namespace
}  // namespace velmora::arrow
