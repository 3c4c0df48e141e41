/*
 * Exercises the Arrow exporter by reading back what it hands out through the raw C data interface
 * structs, without an Arrow library. Small helpers decode validity bits, fixed-width values,
 * 32-bit offsets and schema metadata, and two guards release whatever a test receives. Each test
 * builds a result in memory with result_of, infers its column types with infer_column_types, and
 * checks one layout rule of batches, schemas or streams. The stream tests also check ownership: a
 * stream shares its result, hands out batches in order and ends with a released array, and several
 * streams over one result can be read from separate threads at once.
 */
#include "adapters/arrow/exporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::arrow {
namespace {

// ---- Reading what the export produced ----

bool valid_at(const ArrowArray& array, int64_t index) {
  // A missing validity buffer means every slot is valid. Otherwise bits are counted from the least
  // significant bit of each byte, so index 10 is bit 2 of byte 1. The array's own offset is not
  // added, so index counts from the start of the buffer.
  const auto* bits = static_cast<const uint8_t*>(array.buffers[0]);
  return bits == nullptr || ((bits[index / 8] >> (index % 8)) & 1) != 0;
}

template <typename T>
T buffer_at(const ArrowArray& array, int buffer, int64_t index) {
  T value;
  // memcpy reads the value without needing the buffer to be aligned for T. The index is scaled by
  // sizeof(T) from the start of the given buffer.
  std::memcpy(&value, static_cast<const char*>(array.buffers[buffer]) + index * sizeof(T), sizeof(T));
  return value;
}

std::string text_at(const ArrowArray& array, int64_t index) {
  // Only 32-bit offsets are read, so the large string test reads its columns directly. A slot's
  // bytes are [offsets[index], offsets[index + 1]) of the data buffer.
  const auto begin = buffer_at<int32_t>(array, 1, index);
  const auto end = buffer_at<int32_t>(array, 1, index + 1);
  return std::string(static_cast<const char*>(array.buffers[2]) + begin, static_cast<size_t>(end - begin));
}

// Owns an exported array or schema and releases it at the end of the test.
struct ArrayGuard {
  ArrowArray array{};
  ~ArrayGuard() {
    if (array.release != nullptr) array.release(&array);
  }
};
struct SchemaGuard {
  ArrowSchema schema{};
  ~SchemaGuard() {
    if (schema.release != nullptr) schema.release(&schema);
  }
};

QueryResult result_of(std::vector<std::string> columns, std::vector<std::vector<Value>> rows,
                      std::vector<LogicalType> declared = {}) {
  QueryResult result;
  result.columns = std::move(columns);
  // With no declared types, each column gets a default-constructed LogicalType, so inference goes
  // by the cells alone.
  result.column_types = declared.empty() ? std::vector<LogicalType>(result.columns.size()) : std::move(declared);
  result.rows = std::move(rows);
  return result;
}

// Exports all rows of `result` as one batch.
void export_all(const QueryResult& result, ArrayGuard& guard) {
  auto types = infer_column_types(result);
  ASSERT_TRUE(types);
  ASSERT_TRUE(export_batch(result, *types, 0, result.rows.size(), &guard.array));
}

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

// ---- Batches ----

TEST(ExporterTest, FixedWidthColumnsHoldValuesAndValidityBits) {
  // Row 1 is null in every column, so each column should have exactly one null and a cleared bit
  // at index 1, while rows 0 and 2 keep their values.
  const QueryResult result = result_of(
      {"i", "f", "t", "b"},
      {{Value::int64(7), Value::float64(2.5), Value::timestamp(Timestamp{-1}), Value::boolean(true)},
       {Value::null(), Value::null(), Value::null(), Value::null()},
       {Value::int64(-9), Value::float64(-0.0), Value::timestamp(Timestamp{1'500'000}), Value::boolean(false)}});
  ArrayGuard batch;
  export_all(result, batch);
  const ArrowArray& root = batch.array;
  EXPECT_EQ(root.length, 3);
  // The root struct, which is the record batch, has no nulls of its own and so carries a single
  // validity buffer that is absent.
  EXPECT_EQ(root.null_count, 0);
  EXPECT_EQ(root.n_buffers, 1);
  EXPECT_EQ(root.buffers[0], nullptr);
  ASSERT_EQ(root.n_children, 4);
  for (int64_t column = 0; column < 4; ++column) {
    const ArrowArray& array = *root.children[column];
    EXPECT_EQ(array.length, 3);
    EXPECT_EQ(array.null_count, 1);
    EXPECT_EQ(array.n_buffers, 2);
    EXPECT_TRUE(valid_at(array, 0));
    EXPECT_FALSE(valid_at(array, 1));
    EXPECT_TRUE(valid_at(array, 2));
  }
  EXPECT_EQ(buffer_at<int64_t>(*root.children[0], 1, 0), 7);
  EXPECT_EQ(buffer_at<int64_t>(*root.children[0], 1, 2), -9);
  EXPECT_EQ(buffer_at<double>(*root.children[1], 1, 0), 2.5);
  // Negative zero compares equal to zero under ==, so the sign bit is checked to show the exact
  // bits are kept.
  EXPECT_TRUE(std::signbit(buffer_at<double>(*root.children[1], 1, 2)));
  EXPECT_EQ(buffer_at<int64_t>(*root.children[2], 1, 0), -1);
  EXPECT_EQ(buffer_at<int64_t>(*root.children[2], 1, 2), 1'500'000);
  const auto* bits = static_cast<const uint8_t*>(root.children[3]->buffers[1]);
  // Booleans are bit-packed. The mask 0b101 looks only at rows 0 and 2 and expects true then
  // false; row 1 is null, so its bit is not checked.
  EXPECT_EQ(bits[0] & 0b101, 0b001);
}

TEST(ExporterTest, ColumnsWithoutNullsHaveNoValidityBuffer) {
  const QueryResult result = result_of({"i", "s"}, {{Value::int64(1), Value::string("x")}});
  ArrayGuard batch;
  export_all(result, batch);
  EXPECT_EQ(batch.array.children[0]->null_count, 0);
  // Only a column that holds a null gets a validity buffer; the string column shows the same rule
  // for variable-width layouts.
  EXPECT_EQ(batch.array.children[0]->buffers[0], nullptr);
  EXPECT_EQ(batch.array.children[1]->buffers[0], nullptr);
}

TEST(ExporterTest, TextsAreOffsetsIntoOneDataBuffer) {
  const std::string long_text(100, 'z');
  const QueryResult result = result_of(
      {"s", "b"}, {{Value::string("ab"), Value::bytes(std::string_view("\0\1", 2))},
                   {Value::null(), Value::null()},
                   {Value::string(""), Value::bytes("")},
                   {Value::string(long_text), Value::bytes("xyz")}});
  ArrayGuard batch;
  export_all(result, batch);
  const ArrowArray& texts = *batch.array.children[0];
  EXPECT_EQ(texts.n_buffers, 3);
  EXPECT_EQ(texts.null_count, 1);
  // Each offset adds the byte length of its row: 2 for "ab", 0 for the null, 0 for the empty text
  // and 100 for the long text, giving 0, 2, 2, 2, 102.
  const std::vector<int32_t> expected_offsets = {0, 2, 2, 2, 102};
  for (size_t index = 0; index < expected_offsets.size(); ++index) {
    EXPECT_EQ(buffer_at<int32_t>(texts, 1, static_cast<int64_t>(index)), expected_offsets[index]);
  }
  EXPECT_EQ(text_at(texts, 0), "ab");
  EXPECT_FALSE(valid_at(texts, 1));
  // An empty text is valid, unlike the null before it, although neither adds anything to the
  // offsets.
  EXPECT_TRUE(valid_at(texts, 2));
  EXPECT_EQ(text_at(texts, 2), "");
  EXPECT_EQ(text_at(texts, 3), long_text);
  // Bytes are kept exactly, zero byte included.
  EXPECT_EQ(text_at(*batch.array.children[1], 0), std::string("\0\1", 2));
  EXPECT_EQ(text_at(*batch.array.children[1], 3), "xyz");
}

TEST(ExporterTest, ListsAreOffsetsIntoOneChildArray) {
  const QueryResult result =
      result_of({"l"}, {{list({Value::int64(1), Value::null()})}, {Value::null()}, {list({})}, {list({Value::int64(4)})}});
  ArrayGuard batch;
  export_all(result, batch);
  const ArrowArray& lists = *batch.array.children[0];
  EXPECT_EQ(lists.n_buffers, 2);
  EXPECT_EQ(lists.null_count, 1);
  ASSERT_EQ(lists.n_children, 1);
  // Lists count their items the same way: two items, none for the null, none for the empty list,
  // then one more, so the child array holds three items in all.
  const std::vector<int32_t> expected_offsets = {0, 2, 2, 2, 3};
  for (size_t index = 0; index < expected_offsets.size(); ++index) {
    EXPECT_EQ(buffer_at<int32_t>(lists, 1, static_cast<int64_t>(index)), expected_offsets[index]);
  }
  const ArrowArray& items = *lists.children[0];
  EXPECT_EQ(items.length, 3);
  // The null inside the first list is a null of the item array, not of the list.
  EXPECT_EQ(items.null_count, 1);
  EXPECT_EQ(buffer_at<int64_t>(items, 1, 0), 1);
  EXPECT_FALSE(valid_at(items, 1));
  EXPECT_EQ(buffer_at<int64_t>(items, 1, 2), 4);
}

TEST(ExporterTest, MapsAreListsOfKeyValueStructs) {
  const QueryResult result = result_of(
      {"m"}, {{Value::map({{PropertyKey("b"), Value::string("B")}, {PropertyKey("a"), Value::null()}})},
              {Value::null()},
              {Value::map({{PropertyKey("c"), Value::string("C")}})}});
  ArrayGuard batch;
  export_all(result, batch);
  const ArrowArray& maps = *batch.array.children[0];
  EXPECT_EQ(maps.null_count, 1);
  // Offset 1 is 2 because the first map has two entries. Offset 3 is 3 because the null row adds
  // nothing and the last map adds one.
  EXPECT_EQ(buffer_at<int32_t>(maps, 1, 1), 2);
  EXPECT_EQ(buffer_at<int32_t>(maps, 1, 3), 3);
  ASSERT_EQ(maps.n_children, 1);
  const ArrowArray& entries = *maps.children[0];
  EXPECT_EQ(entries.length, 3);
  EXPECT_EQ(entries.n_buffers, 1);
  ASSERT_EQ(entries.n_children, 2);
  // Keys in ascending order, as the map keeps them.
  EXPECT_EQ(text_at(*entries.children[0], 0), "a");
  EXPECT_EQ(text_at(*entries.children[0], 1), "b");
  // Keys are never null, so the key child has no nulls even where the value beside it is null.
  EXPECT_EQ(entries.children[0]->null_count, 0);
  EXPECT_FALSE(valid_at(*entries.children[1], 0));
  EXPECT_EQ(text_at(*entries.children[1], 1), "B");
  EXPECT_EQ(text_at(*entries.children[1], 2), "C");
}

TEST(ExporterTest, MixedCellsArePrintedAndAllNullColumnsHaveNoBuffers) {
  const QueryResult result = result_of(
      {"mixed", "nothing"}, {{Value::int64(1), Value::null()}, {Value::string("1"), Value::null()}, {Value::null(), Value::null()}});
  ArrayGuard batch;
  export_all(result, batch);
  const ArrowArray& mixed = *batch.array.children[0];
  // A column whose cells have different kinds is exported as text printed from each cell, so Int64
  // 1 and String "1" stay distinct.
  EXPECT_EQ(text_at(mixed, 0), "Int64(1)");
  EXPECT_EQ(text_at(mixed, 1), "String(\"1\")");
  EXPECT_FALSE(valid_at(mixed, 2));
  const ArrowArray& nothing = *batch.array.children[1];
  // A column of nothing but nulls becomes the null type, which has no buffers at all; its length
  // and null count still match the rows.
  EXPECT_EQ(nothing.n_buffers, 0);
  EXPECT_EQ(nothing.null_count, 3);
  EXPECT_EQ(nothing.length, 3);
}

TEST(ExporterTest, ABatchIsARangeOfRows) {
  std::vector<std::vector<Value>> rows;
  for (int64_t row = 0; row < 10; ++row) rows.push_back({Value::int64(row), Value::string(std::to_string(row))});
  const QueryResult result = result_of({"n", "s"}, std::move(rows));
  auto types = infer_column_types(result);
  ASSERT_TRUE(types);
  ArrayGuard batch;
  ASSERT_TRUE(export_batch(result, *types, 4, 7, &batch.array));
  EXPECT_EQ(batch.array.length, 3);
  // Rows 4 to 6 become rows 0 to 2 of the batch, and the text offsets start again at 0 rather than
  // at row 4's position in the whole result.
  EXPECT_EQ(buffer_at<int64_t>(*batch.array.children[0], 1, 0), 4);
  EXPECT_EQ(text_at(*batch.array.children[1], 2), "6");
  EXPECT_EQ(buffer_at<int32_t>(*batch.array.children[1], 1, 0), 0);
}

TEST(ExporterTest, AChildMovedOutOutlivesItsParent) {
  const QueryResult result = result_of({"s", "l"}, {{Value::string("a text longer than fourteen"), list({Value::int64(1)})}});
  ArrayGuard batch;
  export_all(result, batch);
  ArrayGuard moved;
  // Moves a child the way the C data interface does it: copy the struct, then clear the source's
  // release callback. Releasing the parent afterwards must leave the child's buffers alone,
  // because the moved copy still reads them.
  moved.array = *batch.array.children[0];
  batch.array.children[0]->release = nullptr;
  batch.array.release(&batch.array);
  EXPECT_EQ(batch.array.release, nullptr);
  EXPECT_EQ(text_at(moved.array, 0), "a text longer than fourteen");
}

TEST(ExporterTest, MismatchedTypesAreRefused) {
  const QueryResult result = result_of({"a", "b"}, {{Value::int64(1), Value::int64(2)}});
  const std::vector<ColumnType> one_type(1);
  ArrayGuard batch;
  // One type for two columns is refused before anything is exported. The out structs stay
  // released, so the guards have nothing to free.
  EXPECT_FALSE(export_batch(result, one_type, 0, 1, &batch.array));
  EXPECT_EQ(batch.array.release, nullptr);
  SchemaGuard schema;
  EXPECT_FALSE(export_schema(result, one_type, &schema.schema));
  EXPECT_EQ(schema.schema.release, nullptr);
}

TEST(ExporterTest, LargeTextColumnsHaveSixtyFourBitOffsets) {
  const QueryResult result = result_of({"s"}, {{Value::string("abc")}, {Value::null()}, {Value::string("de")}});
  ColumnType large;
  large.kind = ColumnKind::String;
  large.large = true;
  const std::vector<ColumnType> types = {large};
  ArrayGuard batch;
  ASSERT_TRUE(export_batch(result, types, 0, 3, &batch.array));
  const ArrowArray& texts = *batch.array.children[0];
  // With large set, the same offsets are 64 bits wide: 3 for "abc", none for the null and 2 for
  // "de". The two texts lie next to each other in one data buffer.
  const std::vector<int64_t> expected_offsets = {0, 3, 3, 5};
  for (size_t index = 0; index < expected_offsets.size(); ++index) {
    EXPECT_EQ(buffer_at<int64_t>(texts, 1, static_cast<int64_t>(index)), expected_offsets[index]);
  }
  EXPECT_EQ(std::string(static_cast<const char*>(texts.buffers[2]), 5), "abcde");
  SchemaGuard schema;
  ASSERT_TRUE(export_schema(result, types, &schema.schema));
  EXPECT_STREQ(schema.schema.children[0]->format, "U");
  EXPECT_EQ(large.to_string(), "large_string");
}

TEST(ExporterTest, StreamsOfOneResultAreReadFromSeveralThreadsAtOnce) {
  std::vector<std::vector<Value>> rows;
  for (int64_t row = 0; row < 1000; ++row) {
    rows.push_back({Value::int64(row), Value::string("a text of row " + std::to_string(row))});
  }
  // Four independent streams share this one result, and each is read on its own thread in batches
  // of 64 rows.
  auto result = std::make_shared<const QueryResult>(result_of({"n", "s"}, std::move(rows)));
  std::vector<int64_t> sums(4, 0);
  std::vector<std::thread> readers;
  for (size_t reader = 0; reader < sums.size(); ++reader) {
    readers.emplace_back([&, reader] {
      ArrowArrayStream stream{};
      if (!export_stream(result, &stream, ExportOptions{.rows_per_batch = 64})) return;
      while (true) {
        ArrayGuard batch;
        // A nonzero code or a released array ends the stream.
        if (stream.get_next(&stream, &batch.array) != 0 || batch.array.release == nullptr) break;
        for (int64_t index = 0; index < batch.array.length; ++index) {
          sums[reader] += buffer_at<int64_t>(*batch.array.children[0], 1, index);
        }
      }
      stream.release(&stream);
    });
  }
  for (std::thread& reader : readers) reader.join();
  // Each reader sees every row exactly once, so each sum is 0 + 1 + ... + 999 = 999 * 1000 / 2 =
  // 499500.
  EXPECT_EQ(sums, std::vector<int64_t>(4, 999 * 1000 / 2));
}

// ---- Schemas ----

// "key=value" of metadata holding one pair; "" for none.
std::string metadata_value(const char* metadata) {
  // Arrow metadata is an int32 count of pairs. Each pair follows as an int32 key length, the key
  // bytes, an int32 value length and the value bytes. With one pair, the value length therefore
  // sits at 8 + key_length and the value at 12 + key_length.
  if (metadata == nullptr) return "";
  auto int_at = [&](size_t offset) {
    int32_t number = 0;
    std::memcpy(&number, metadata + offset, sizeof(number));
    return static_cast<size_t>(number);
  };
  if (int_at(0) != 1) return "not one pair";
  const size_t key_length = int_at(4);
  const size_t value_length = int_at(8 + key_length);
  return std::string(metadata + 8, key_length) + "=" + std::string(metadata + 12 + key_length, value_length);
}

TEST(ExporterTest, TheSchemaNamesTypesAndMarksColumns) {
  const QueryResult result = result_of(
      {"n", "e", "s", "t", "l", "m", "x", "z"},
      {{Value::int64(1), Value::int64(2), Value::string("a"), Value::timestamp(Timestamp{0}), list({Value::float64(1)}),
        Value::map({{PropertyKey("k"), Value::bytes("v")}}), Value::int64(1), Value::null()},
       {Value::null(), Value::null(), Value::null(), Value::null(), Value::null(), Value::null(), Value::float64(1),
        Value::null()}},
      {LogicalTypeId::Node, LogicalTypeId::Edge, LogicalTypeId::Any, LogicalTypeId::Any, LogicalTypeId::Any,
       LogicalTypeId::Any, LogicalTypeId::Any, LogicalTypeId::Any});
  auto types = infer_column_types(result);
  ASSERT_TRUE(types);
  SchemaGuard guard;
  ASSERT_TRUE(export_schema(result, *types, &guard.schema));
  const ArrowSchema& schema = guard.schema;
  EXPECT_STREQ(schema.format, "+s");
  ASSERT_EQ(schema.n_children, 8);
  // Node and Edge columns are exported as int64 and told apart only by their metadata. The mixed
  // column "x" (Int64 then Float64) becomes printed text, and "z", null in every row, becomes the
  // null type.
  const std::vector<std::string> formats = {"l", "l", "u", "tsu:UTC", "+l", "+m", "u", "n"};
  for (int64_t field = 0; field < 8; ++field) {
    EXPECT_EQ(schema.children[field]->format, formats[static_cast<size_t>(field)]);
    EXPECT_EQ(schema.children[field]->name, result.columns[static_cast<size_t>(field)]);
    EXPECT_TRUE(schema.children[field]->flags & ARROW_FLAG_NULLABLE);
  }
  EXPECT_EQ(metadata_value(schema.children[0]->metadata), "velmora:kind=node");
  EXPECT_EQ(metadata_value(schema.children[1]->metadata), "velmora:kind=edge");
  EXPECT_EQ(metadata_value(schema.children[6]->metadata), "velmora:kind=mixed");
  EXPECT_EQ(schema.children[2]->metadata, nullptr);
  EXPECT_STREQ(schema.children[4]->children[0]->format, "g");
  const ArrowSchema& map = *schema.children[5];
  // A map is a list of key/value structs flagged as sorted. Because the entry struct and its key
  // have flags 0, neither is nullable.
  EXPECT_TRUE(map.flags & ARROW_FLAG_MAP_KEYS_SORTED);
  ASSERT_EQ(map.n_children, 1);
  EXPECT_STREQ(map.children[0]->format, "+s");
  EXPECT_EQ(map.children[0]->flags, 0);
  ASSERT_EQ(map.children[0]->n_children, 2);
  EXPECT_STREQ(map.children[0]->children[0]->format, "u");
  EXPECT_EQ(map.children[0]->children[0]->flags, 0);
  EXPECT_STREQ(map.children[0]->children[1]->format, "z");
}

// ---- Streams ----

TEST(ExporterTest, AStreamHandsOutBatchesUntilAReleasedArray) {
  std::vector<std::vector<Value>> rows;
  for (int64_t row = 0; row < 5; ++row) rows.push_back({Value::int64(row)});
  auto result = std::make_shared<QueryResult>(result_of({"n"}, std::move(rows)));
  ArrowArrayStream stream{};
  ASSERT_TRUE(export_stream(result, &stream, ExportOptions{.rows_per_batch = 2}));
  // The stream keeps the rows alive after their owner lets go.
  result.reset();
  SchemaGuard schema;
  ASSERT_EQ(stream.get_schema(&stream, &schema.schema), 0);
  EXPECT_EQ(schema.schema.n_children, 1);
  std::vector<int64_t> lengths;
  std::vector<int64_t> firsts;
  while (true) {
    ArrayGuard batch;
    ASSERT_EQ(stream.get_next(&stream, &batch.array), 0);
    if (batch.array.release == nullptr) break;
    lengths.push_back(batch.array.length);
    firsts.push_back(buffer_at<int64_t>(*batch.array.children[0], 1, 0));
  }
  // With two rows per batch, five rows make batches of 2, 2 and 1 that start at rows 0, 2 and 4.
  EXPECT_EQ(lengths, (std::vector<int64_t>{2, 2, 1}));
  EXPECT_EQ(firsts, (std::vector<int64_t>{0, 2, 4}));
  // No call failed, so there is no error message.
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  stream.release(&stream);
  // Releasing the stream clears its own callback.
  EXPECT_EQ(stream.release, nullptr);
}

TEST(ExporterTest, AnEmptyResultStreamsOneEmptyBatch) {
  auto result = std::make_shared<QueryResult>(result_of({"n"}, {}, {LogicalTypeId::Node}));
  ArrowArrayStream stream{};
  ASSERT_TRUE(export_stream(result, &stream));
  ArrayGuard first;
  // Even with no rows, the first call gives a batch of length 0 with its column, so a consumer
  // still sees the columns. The next call ends the stream.
  ASSERT_EQ(stream.get_next(&stream, &first.array), 0);
  ASSERT_NE(first.array.release, nullptr);
  EXPECT_EQ(first.array.length, 0);
  EXPECT_EQ(first.array.children[0]->length, 0);
  ArrayGuard end;
  ASSERT_EQ(stream.get_next(&stream, &end.array), 0);
  EXPECT_EQ(end.array.release, nullptr);
  stream.release(&stream);
}

TEST(ExporterTest, AStreamOverTooDeepValuesIsNotMade) {
  Value deep = Value::int64(1);
  // The loop wraps the value kMaxExportNesting + 1 times, one level more than kMaxExportNesting,
  // so export_stream refuses when it is called rather than on a later get_next.
  for (int level = 0; level <= kMaxExportNesting; ++level) deep = list({deep});
  auto result = std::make_shared<QueryResult>(result_of({"d"}, {{deep}}));
  ArrowArrayStream stream{};
  EXPECT_FALSE(export_stream(result, &stream));
  EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace velmora::arrow
