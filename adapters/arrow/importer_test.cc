/*
 * Tests the Arrow importer against Arrow structures built by hand and against what the exporter
 * writes. A Producer owns every schema, array and buffer a test makes, and a FakeStream serves
 * ready-made batches through the stream callbacks. Each test builds data, hands copies of the
 * top-level structs to import_array or import_stream, and compares the values or the exact error
 * text. Release callbacks only bump global counters, so most tests reset a counter right before
 * the import and then expect exactly one release of each thing taken over, on success and on
 * failure alike.
 */
#include "adapters/arrow/importer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/arrow/exporter.h"

namespace velmora::arrow {
namespace {

// ---- Arrow data built by hand ----
// A Producer owns every schema, array and buffer it makes; their release
// callbacks only count how often they ran, so that tests can check that the
// importer releases what it took over exactly once.

int released_schemas = 0;
// Counters bumped by the release callbacks; tests set them to zero just before the import they
// check.
int released_arrays = 0;
int released_streams = 0;

// Setting release to null marks the struct as released, as the C data interface requires; children
// are not released here because the Producer owns them.
void release_schema(ArrowSchema* schema) {
  ++released_schemas;
  schema->release = nullptr;
}
void release_array(ArrowArray* array) {
  ++released_arrays;
  array->release = nullptr;
}

// Raw pointers in the schemas and arrays point into the deques below; deque::emplace_back never
// moves existing elements, so those pointers stay valid while more are added.
class Producer {
 public:
  template <typename T>
  const void* buffer(std::vector<T> values) {
    // The 8 spare bytes keep data() non-null even for an empty vector, so an empty buffer still
    // counts as present; the memcpy is skipped then because values.data() may be null.
    auto& bytes = buffers_.emplace_back(values.size() * sizeof(T) + 8);
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    return bytes.data();
  }
  // A validity bitmap from one flag per slot.
  const void* bits(std::vector<bool> valid) {
    // One bit per slot, least significant bit first, plus a spare byte; {true, true, false, true}
    // gives byte 0 = 0b1011 (11) and a size of (4 + 7) / 8 + 1 = 2 bytes.
    std::vector<uint8_t> bytes((valid.size() + 7) / 8 + 1, 0);
    for (size_t index = 0; index < valid.size(); ++index) {
      if (valid[index]) bytes[index / 8] |= uint8_t(1u << (index % 8));
    }
    return buffer(std::move(bytes));
  }

  // The format and name strings and the child list are stored first so that c_str() and data()
  // point into the deques; every schema is flagged nullable, has no metadata, and borrows the
  // dictionary pointer.
  ArrowSchema* schema(std::string format, std::string name, std::vector<ArrowSchema*> children = {},
                      ArrowSchema* dictionary = nullptr) {
    auto& strings = strings_.emplace_back(std::make_pair(std::move(format), std::move(name)));
    auto& child_list = schema_children_.emplace_back(std::move(children));
    ArrowSchema& schema = schemas_.emplace_back();
    schema = ArrowSchema{strings.first.c_str(), strings.second.c_str(), nullptr, ARROW_FLAG_NULLABLE,
                         static_cast<int64_t>(child_list.size()), child_list.data(), dictionary, &release_schema,
                         nullptr};
    return &schema;
  }

  // Fields are filled in the order of the ArrowArray struct: length, null_count, offset,
  // n_buffers, n_children, buffers, children, dictionary, release, private_data.
  ArrowArray* array(int64_t length, std::vector<const void*> buffers, std::vector<ArrowArray*> children = {},
                    int64_t null_count = 0, int64_t offset = 0, ArrowArray* dictionary = nullptr) {
    auto& buffer_list = buffer_lists_.emplace_back(std::move(buffers));
    auto& child_list = array_children_.emplace_back(std::move(children));
    ArrowArray& array = arrays_.emplace_back();
    array = ArrowArray{length,
                       null_count,
                       offset,
                       static_cast<int64_t>(buffer_list.size()),
                       static_cast<int64_t>(child_list.size()),
                       buffer_list.data(),
                       child_list.data(),
                       dictionary,
                       &release_array,
                       nullptr};
    return &array;
  }

  // Common columns.
  ArrowArray* int64s(std::vector<int64_t> values) {
    // The validity buffer is null, so the column has no nulls.
    const auto length = static_cast<int64_t>(values.size());
    return array(length, {nullptr, buffer(std::move(values))});
  }
  ArrowArray* texts(std::vector<std::string> values) {
    // Offsets start at 0 and each one is the running size of the data, so {"a", "bc"} gives
    // offsets {0, 1, 3} over the data "abc".
    std::vector<int32_t> offsets{0};
    std::string data;
    for (const std::string& value : values) {
      data += value;
      offsets.push_back(static_cast<int32_t>(data.size()));
    }
    const auto length = static_cast<int64_t>(values.size());
    return array(length, {nullptr, buffer(std::move(offsets)), buffer(std::vector<char>(data.begin(), data.end()))});
  }
  // A record batch schema of named columns.
  ArrowSchema* table(std::vector<std::pair<std::string, std::string>> columns) {
    std::vector<ArrowSchema*> children;
    for (auto& [name, format] : columns) children.push_back(schema(format, name));
    return schema("+s", "", std::move(children));
  }
  ArrowArray* batch(int64_t length, std::vector<ArrowArray*> columns) {
    // A record batch has a single buffer, its validity bitmap, which is left null so no row is
    // null.
    return array(length, {nullptr}, std::move(columns));
  }

 private:
  // Each deque keeps the storage that one kind of raw pointer refers to for the Producer's
  // lifetime.
  std::deque<std::vector<uint8_t>> buffers_;
  std::deque<std::vector<const void*>> buffer_lists_;
  std::deque<std::vector<ArrowArray*>> array_children_;
  std::deque<std::vector<ArrowSchema*>> schema_children_;
  std::deque<std::pair<std::string, std::string>> strings_;
  std::deque<ArrowSchema> schemas_;
  std::deque<ArrowArray> arrays_;
};

// A stream over batches made in advance; a null batch makes get_next fail.
struct FakeStream {
  // Batches are handed out in order; next counts how many have been given so far.
  ArrowSchema* schema;
  std::vector<ArrowArray*> batches;
  size_t next = 0;
};

// get_schema and get_next copy the structs shallowly, so the importer releases its copy and
// release_schema or release_array counts that once, while the Producer keeps the originals.
ArrowArrayStream stream_of(FakeStream& fake) {
  ArrowArrayStream stream{};
  stream.private_data = &fake;
  stream.get_schema = [](ArrowArrayStream* self, ArrowSchema* out) {
    *out = *static_cast<FakeStream*>(self->private_data)->schema;
    return 0;
  };
  stream.get_next = [](ArrowArrayStream* self, ArrowArray* out) {
    auto& fake = *static_cast<FakeStream*>(self->private_data);
    // When the batches run out, a struct with a null release tells the consumer that the stream
    // has ended.
    if (fake.next == fake.batches.size()) {
      out->release = nullptr;
      return 0;
    }
    ArrowArray* batch = fake.batches[fake.next++];
    // A null entry makes get_next fail with code 5, which the importer puts into its message
    // together with get_last_error's text.
    if (batch == nullptr) return 5;
    *out = *batch;
    return 0;
  };
  stream.get_last_error = [](ArrowArrayStream*) -> const char* { return "the producer broke"; };
  // Counts each release and marks the stream released, so a second import of the same stream sees
  // a released stream.
  stream.release = [](ArrowArrayStream* self) {
    ++released_streams;
    self->release = nullptr;
  };
  return stream;
}

// The importer takes over and releases copies, so the Producer's structs are never marked released
// and their counters still see each release call.
Result<ImportedTable> import_one(ArrowSchema* schema, ArrowArray* batch) {
  ArrowSchema schema_copy = *schema;
  ArrowArray batch_copy = *batch;
  return import_array(&schema_copy, &batch_copy);
}

// A successful result yields "(no error)" so that an EXPECT_EQ against an error message fails
// visibly; the detail text is preferred over the full error text when there is one.
std::string error_of(const Result<ImportedTable>& result) {
  if (result) return "(no error)";
  return result.error().detail() != nullptr ? *result.error().detail() : result.error().to_text();
}

std::vector<Value> column_values(const ImportedTable& table, std::string_view name) {
  const ImportedColumn* column = table.find(name);
  // A missing column gives an empty vector, so the comparison fails instead of dereferencing null.
  return column == nullptr ? std::vector<Value>() : column->values;
}

// ---- Values, against the export ----
// Whatever the export writes, the import reads back as the same values.

TEST(ArrowImport, ReadsBackWhatTheExportWrote) {
  QueryResult result;
  // Each column stresses one value kind: negative and extreme numbers, -0.0, a non-ASCII text, a
  // 40-character text beside short ones, bytes holding a zero, a negative timestamp, a list
  // holding a null, and an empty list and map.
  result.columns = {"int", "float", "bool", "text", "long_text", "bytes", "time", "list", "map"};
  result.column_types = std::vector<LogicalType>(result.columns.size());
  const std::string long_text(40, 'x');
  result.rows = {
      {Value::int64(-7), Value::float64(2.5), Value::boolean(true), Value::string("é"), Value::string(long_text),
       Value::bytes(std::string("\0\1", 2)), Value::timestamp(Timestamp{-1500000}),
       Value::list({Value::int64(1), Value::null(), Value::int64(3)}),
       Value::map({{PropertyKey("a"), Value::string("b")}})},
      {Value::null(), Value::null(), Value::null(), Value::null(), Value::null(), Value::null(), Value::null(),
       Value::null(), Value::null()},
      {Value::int64(INT64_MAX), Value::float64(-0.0), Value::boolean(false), Value::string(""), Value::string("y"),
       Value::bytes(""), Value::timestamp(Timestamp{0}), Value::list({}), Value::map({})},
  };
  auto shared = std::make_shared<const QueryResult>(result);
  ArrowArrayStream stream{};
  // Two rows per batch splits the three rows over two batches, so the import has to append a
  // second batch to the first.
  ASSERT_TRUE(export_stream(shared, &stream, ExportOptions{.rows_per_batch = 2}));
  auto table = import_stream(&stream);
  ASSERT_TRUE(table) << error_of(table);
  // The import released the stream it took over, which leaves release null.
  EXPECT_EQ(stream.release, nullptr);
  ASSERT_EQ(table->rows, 3u);
  ASSERT_EQ(table->columns.size(), result.columns.size());
  for (size_t column = 0; column < result.columns.size(); ++column) {
    EXPECT_EQ(table->columns[column].name, result.columns[column]);
    for (size_t row = 0; row < 3; ++row) {
      EXPECT_EQ(table->columns[column].values[row], result.rows[row][column])
          << result.columns[column] << " row " << row << ": "
          << table->columns[column].values[row].debug_text();
    }
  }
}

// ---- Types the export does not write ----

TEST(ArrowImport, ConvertsEveryReadableTypeToItsValueKind) {
  // Each case is one Arrow format, a function that writes its one-slot data buffer, and the value
  // that slot must become.
  struct Case {
    std::string format;
    std::function<const void*(Producer&)> data;
    Value expected;
  };
  // Worked numbers: float16 0xC100 has sign 1, exponent 16 and fraction 0.25, giving -(1.25 × 2) =
  // -2.5; date32 -1 day is -86400000000 µs; date64 86400000 ms is 86400000000 µs; -2 s is -2000000
  // µs; 3 ms in any time zone is 3000 µs; -5000 ns is -5 µs; uint64 INT64_MAX is the largest
  // uint64 that fits.
  const std::vector<Case> cases = {
      {"c", [](Producer& p) { return p.buffer(std::vector<int8_t>{-5}); }, Value::int64(-5)},
      {"C", [](Producer& p) { return p.buffer(std::vector<uint8_t>{250}); }, Value::int64(250)},
      {"s", [](Producer& p) { return p.buffer(std::vector<int16_t>{-300}); }, Value::int64(-300)},
      {"S", [](Producer& p) { return p.buffer(std::vector<uint16_t>{65535}); }, Value::int64(65535)},
      {"i", [](Producer& p) { return p.buffer(std::vector<int32_t>{-70000}); }, Value::int64(-70000)},
      {"I", [](Producer& p) { return p.buffer(std::vector<uint32_t>{4000000000u}); }, Value::int64(4000000000LL)},
      {"L", [](Producer& p) { return p.buffer(std::vector<uint64_t>{uint64_t{INT64_MAX}}); }, Value::int64(INT64_MAX)},
      {"e", [](Producer& p) { return p.buffer(std::vector<uint16_t>{0xC100}); }, Value::float64(-2.5)},
      {"f", [](Producer& p) { return p.buffer(std::vector<float>{0.25f}); }, Value::float64(0.25)},
      {"tdD", [](Producer& p) { return p.buffer(std::vector<int32_t>{-1}); }, Value::timestamp({-86400000000LL})},
      {"tdm", [](Producer& p) { return p.buffer(std::vector<int64_t>{86400000}); }, Value::timestamp({86400000000LL})},
      {"tss:", [](Producer& p) { return p.buffer(std::vector<int64_t>{-2}); }, Value::timestamp({-2000000})},
      {"tsm:Europe/Paris", [](Producer& p) { return p.buffer(std::vector<int64_t>{3}); }, Value::timestamp({3000})},
      {"tsn:UTC", [](Producer& p) { return p.buffer(std::vector<int64_t>{-5000}); }, Value::timestamp({-5})},
      {"w:3", [](Producer& p) { return p.buffer(std::vector<char>{'a', 'b', 'c'}); }, Value::bytes("abc")},
  };
  for (const Case& entry : cases) {
    Producer p;
    ArrowSchema* schema = p.table({{"x", entry.format}});
    // A one-row column with no validity bitmap, wrapped in a one-row batch.
    ArrowArray* batch = p.batch(1, {p.array(1, {nullptr, entry.data(p)})});
    auto table = import_one(schema, batch);
    ASSERT_TRUE(table) << entry.format << ": " << error_of(table);
    EXPECT_EQ(table->columns[0].values[0], entry.expected) << entry.format << ": "
                                                           << table->columns[0].values[0].debug_text();
  }
}

TEST(ArrowImport, ReadsOffsetsValidityDictionariesViewsStructsAndNesting) {
  Producer p;
  // int64 with an offset of 1 and a null; utf8 dictionary with int8 indices;
  // utf8 views, one inline and one in a data buffer; a struct as a map; a
  // fixed-size list of two int32.
  ArrowArray* numbers = p.array(3, {p.bits({true, true, false, true}), p.buffer(std::vector<int64_t>{9, 1, 2, 3})},
                                {}, 1, 1);
  ArrowArray* words = p.texts({"zero", "one"});
  // The int8 indices {1, 0, 1} pick from the dictionary {"zero", "one"}, giving "one", "zero",
  // "one".
  ArrowArray* coded = p.array(3, {nullptr, p.buffer(std::vector<int8_t>{1, 0, 1})}, {}, 0, 0, words);
  const std::string long_text = "a text longer than twelve";
  // Three views of 16 bytes each: the length at byte 0, then either up to 12 inline bytes from
  // byte 4, or a 4-byte prefix at 4, a data buffer index at 8 and an offset at 12.
  std::vector<char> views(48, 0);
  auto put_view = [&](size_t slot, int32_t length, const char* inline_bytes, int32_t buffer, int32_t offset) {
    std::memcpy(&views[slot * 16], &length, 4);
    if (inline_bytes != nullptr) {
      std::memcpy(&views[slot * 16 + 4], inline_bytes, static_cast<size_t>(length));
    } else {
      std::memcpy(&views[slot * 16 + 4], long_text.data(), 4);
      std::memcpy(&views[slot * 16 + 8], &buffer, 4);
      std::memcpy(&views[slot * 16 + 12], &offset, 4);
    }
  };
  put_view(0, 2, "hi", 0, 0);
  put_view(1, static_cast<int32_t>(long_text.size()), nullptr, 0, 0);
  put_view(2, 0, "", 0, 0);
  // Buffers of a view column: validity, the views, one data buffer, and last the int64 sizes of
  // the data buffers, here just the 25-byte long text.
  ArrowArray* viewed = p.array(3, {nullptr, p.buffer(views), p.buffer(std::vector<char>(long_text.begin(), long_text.end())),
                                   p.buffer(std::vector<int64_t>{static_cast<int64_t>(long_text.size())})});
  // A struct of an int64 and a utf8 child becomes one map per row, keyed by the child names "k"
  // and "name".
  ArrowArray* record = p.array(3, {nullptr}, {p.int64s({1, 2, 3}), p.texts({"a", "b", "c"})});
  // A fixed-size list of two over six items, so row 2 is items 4 and 5, the values 5 and 6.
  ArrowArray* pairs = p.array(3, {nullptr}, {p.array(6, {nullptr, p.buffer(std::vector<int32_t>{1, 2, 3, 4, 5, 6})})});

  ArrowSchema* schema = p.schema(
      "+s", "",
      {p.schema("l", "n"), p.schema("c", "coded", {}, p.schema("u", "")), p.schema("vu", "viewed"),
       p.schema("+s", "record", {p.schema("l", "k"), p.schema("u", "name")}),
       p.schema("+w:2", "pairs", {p.schema("i", "item")})});
  ArrowArray* batch = p.batch(3, {numbers, coded, viewed, record, pairs});
  // Only the top-level copies are released by the importer, once each; the children are reached
  // through them and not released separately here.
  released_arrays = released_schemas = 0;
  auto table = import_one(schema, batch);
  ASSERT_TRUE(table) << error_of(table);
  EXPECT_EQ(released_arrays, 1);
  EXPECT_EQ(released_schemas, 1);
  EXPECT_EQ(column_values(*table, "n"), (std::vector<Value>{Value::int64(1), Value::null(), Value::int64(3)}));
  EXPECT_EQ(column_values(*table, "coded"),
            (std::vector<Value>{Value::string("one"), Value::string("zero"), Value::string("one")}));
  EXPECT_EQ(column_values(*table, "viewed"),
            (std::vector<Value>{Value::string("hi"), Value::string(long_text), Value::string("")}));
  EXPECT_EQ(column_values(*table, "record")[1],
            Value::map({{PropertyKey("k"), Value::int64(2)}, {PropertyKey("name"), Value::string("b")}}));
  EXPECT_EQ(column_values(*table, "pairs")[2], Value::list({Value::int64(5), Value::int64(6)}));
  // The type name of a dictionary column names the index type and then the value type.
  EXPECT_EQ(table->find("coded")->type, "dictionary<int8, utf8>");
}

TEST(ArrowImport, StreamsAppendBatchesAndNumberRowsAcrossThem) {
  Producer p;
  // Rows 0 and 1 come from the first batch and rows 2 and 3 from the second, so 1 << 63, one past
  // INT64_MAX, is reported as row 3.
  FakeStream fake{p.table({{"n", "L"}}),
                  {p.batch(2, {p.array(2, {nullptr, p.buffer(std::vector<uint64_t>{1, 2})})}),
                   p.batch(2, {p.array(2, {nullptr, p.buffer(std::vector<uint64_t>{3, uint64_t{1} << 63})})})}};
  ArrowArrayStream stream = stream_of(fake);
  released_streams = 0;
  auto table = import_stream(&stream);
  EXPECT_EQ(error_of(table),
            "Row 3, column 'n': the uint64 value 9223372036854775808 is past the largest Int64");
  // The stream is released once even though reading it failed.
  EXPECT_EQ(released_streams, 1);

  // A stream with no batches still gives a table with the schema's columns and zero rows.
  FakeStream empty{p.table({{"n", "l"}}), {}};
  ArrowArrayStream empty_stream = stream_of(empty);
  auto nothing = import_stream(&empty_stream);
  ASSERT_TRUE(nothing) << error_of(nothing);
  EXPECT_EQ(nothing->rows, 0u);
  ASSERT_EQ(nothing->columns.size(), 1u);
}

// ---- Refusals ----

TEST(ArrowImport, RefusesSchemasItCannotStoreNamingTheColumn) {
  // Each case builds a schema, and opening the stream must fail with exactly this message.
  struct Case {
    std::function<ArrowSchema*(Producer&)> schema;
    std::string error;
  };
  // The refusals cover time of day, duration, decimal, a refused type nested in a list, a map
  // whose keys are int64 rather than text, a duplicate or empty column name, a top-level type that
  // is not a struct, a list without its child, an unreadable fixed-size width, non-integer
  // dictionary indices, and too deep a nesting.
  const std::vector<Case> cases = {
      {[](Producer& p) { return p.table({{"when", "tts"}}); },
       "Column 'when': the Arrow type time[s] has no velmora value kind"},
      {[](Producer& p) { return p.table({{"d", "tDm"}}); },
       "Column 'd': the Arrow type duration[ms] has no velmora value kind"},
      {[](Producer& p) { return p.table({{"price", "d:10,2"}}); },
       "Column 'price': the Arrow type decimal(10,2) has no velmora value kind"},
      {[](Producer& p) { return p.schema("+s", "", {p.schema("+l", "xs", {p.schema("tDs", "item")})}); },
       "Column 'xs': the Arrow type list<duration[s]> has no velmora value kind"},
      {[](Producer& p) {
         return p.schema("+s", "", {p.schema("+m", "m", {p.schema("+s", "entries", {p.schema("l", "key"),
                                                                                   p.schema("l", "value")})})});
       },
       "Column 'm': the Arrow type map<int64, int64> has no velmora value kind"},
      {[](Producer& p) { return p.table({{"a", "l"}, {"a", "u"}}); }, "Column 'a' appears twice"},
      {[](Producer& p) { return p.table({{"", "l"}}); }, "Column 0 has no name"},
      {[](Producer& p) { return p.schema("l", "x"); },
       "Expected a table or record batch (a struct of columns), got Arrow type int64"},
      {[](Producer& p) { return p.schema("+l", "x"); }, "Invalid Arrow schema: a list needs one child"},
      {[](Producer& p) { return p.schema("+s", "", {p.schema("w:x", "b")}); },
       "Invalid Arrow schema: bad format 'w:x'"},
      {[](Producer& p) { return p.schema("+s", "", {p.schema("u", "k", {}, p.schema("u", ""))}); },
       "Invalid Arrow schema: dictionary indices must be integers"},
      {[](Producer& p) {
         ArrowSchema* deep = p.schema("l", "item");
         // Wraps the int64 in kMaxImportNesting + 2 lists, two levels past the limit.
         for (int level = 0; level < kMaxImportNesting + 2; ++level) deep = p.schema("+l", "item", {deep});
         return p.schema("+s", "", {deep});
       },
       "Arrow types nested deeper than velmora reads"},
  };
  for (const Case& entry : cases) {
    Producer p;
    // No batches are needed, since the import fails while reading the schema.
    FakeStream fake{entry.schema(p), {}};
    ArrowArrayStream stream = stream_of(fake);
    released_streams = 0;
    EXPECT_EQ(error_of(import_stream(&stream)), entry.error);
    // The stream is released once when opening fails.
    EXPECT_EQ(released_streams, 1) << entry.error;
  }
}

// Hostile arrays: each case spoils one thing of a valid batch of two columns
// (an int64 "n" and a utf8 "s" of two rows each) or of a richer column.
TEST(ArrowImport, RefusesArraysThatBreakTheLayoutAndReleasesThem) {
  // Each case names what it spoils, builds a schema and a batch, and gives the exact error it must
  // cause.
  struct Case {
    std::string name;
    std::function<std::pair<ArrowSchema*, ArrowArray*>(Producer&)> make;
    std::string error;
  };
  // The valid base: "n" int64 {1, 2} and "s" utf8 {"a", "bc"} with offsets {0, 1, 3}; spoil
  // mutates the batch or a column in place before the pair is returned.
  auto plain = [](Producer& p, std::function<void(ArrowArray*, ArrowArray*, ArrowArray*)> spoil) {
    ArrowArray* numbers = p.int64s({1, 2});
    ArrowArray* texts = p.texts({"a", "bc"});
    ArrowArray* batch = p.batch(2, {numbers, texts});
    spoil(batch, numbers, texts);
    return std::make_pair(p.table({{"n", "l"}, {"s", "u"}}), batch);
  };
  // An offset of INT64_MAX overflows when added to the length; a null count of 3 exceeds the
  // length of 2; utf8 needs three buffers, not two.
  const std::vector<Case> cases = {
      {"negative length", [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->length = -1; }); },
       "Column 'n': invalid Arrow data: a negative or overflowing length or offset"},
      {"overflowing offset",
       [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->offset = INT64_MAX; }); },
       "Column 'n': invalid Arrow data: a negative or overflowing length or offset"},
      {"null count past length",
       [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->null_count = 3; }); },
       "Column 'n': invalid Arrow data: a null count out of range"},
      {"nulls without bitmap",
       [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->null_count = 1; }); },
       "Column 'n': invalid Arrow data: nulls without a validity bitmap"},
      {"missing buffer count",
       [&](Producer& p) { return plain(p, [](auto*, auto*, auto* s) { s->n_buffers = 2; }); },
       "Column 's': invalid Arrow data: utf8 with 2 buffers"},
      {"no buffers at all",
       [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->buffers = nullptr; }); },
       "Column 'n': invalid Arrow data: no buffers"},
      {"missing data buffer",
       [&](Producer& p) { return plain(p, [](auto*, auto* n, auto*) { n->buffers[1] = nullptr; }); },
       "Column 'n': invalid Arrow data: a missing data buffer"},
      {"decreasing offsets",
       [&](Producer& p) {
         // Offsets {0, 2, 1} go from 2 back to 1.
         return plain(p, [&](auto*, auto*, auto* s) { s->buffers[1] = p.buffer(std::vector<int32_t>{0, 2, 1}); });
       },
       "Column 's': invalid Arrow data: offsets that decrease"},
      {"negative offset",
       [&](Producer& p) {
         return plain(p, [&](auto*, auto*, auto* s) { s->buffers[1] = p.buffer(std::vector<int32_t>{-4, 1, 3}); });
       },
       "Column 's': invalid Arrow data: a negative offset"},
      {"text that is not UTF-8",
       [&](Producer& p) {
         // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
         return plain(p, [&](auto*, auto*, auto* s) { s->buffers[2] = p.buffer(std::vector<uint8_t>{'a', 0xC3, 0x28}); });
       },
       "Column 's': invalid Arrow data: a text that is not UTF-8"},
      {"column shorter than batch",
       [&](Producer& p) { return plain(p, [](auto* b, auto*, auto*) { b->length = 3; }); },
       "Column 'n': invalid Arrow data: shorter than its record batch"},
      {"column count differs",
       [&](Producer& p) { return plain(p, [](auto* b, auto*, auto*) { b->n_children = 1; }); },
       "Invalid Arrow data: a record batch with 1 columns where the schema has 2"},
      {"missing column",
       [&](Producer& p) { return plain(p, [](auto* b, auto*, auto*) { b->children[1] = nullptr; }); },
       "Column 's': invalid Arrow data: a missing child array"},
      {"children where none belong",
       [&](Producer& p) { return plain(p, [&](auto*, auto* n, auto*) { n->n_children = 1; }); },
       "Column 'n': invalid Arrow data: int64 with 1 children"},
      {"null rows of the batch",
       [&](Producer& p) { return plain(p, [&](auto* b, auto*, auto*) { b->buffers[0] = p.bits({true, false}); }); },
       "Invalid Arrow data: a record batch with a null row"},
      {"list child too short",
       [](Producer& p) {
         ArrowArray* items = p.int64s({1, 2});
         // Offsets {0, 1, 3} need three items, but the child holds two.
         ArrowArray* lists = p.array(2, {nullptr, p.buffer(std::vector<int32_t>{0, 1, 3})}, {items});
         return std::make_pair(p.schema("+s", "", {p.schema("+l", "xs", {p.schema("l", "item")})}),
                               p.batch(2, {lists}));
       },
       "Column 'xs': invalid Arrow data: a child array shorter than its parent needs"},
      {"struct child too short",
       [](Producer& p) {
         // Two struct rows need two child values, but the child holds one.
         ArrowArray* record = p.array(2, {nullptr}, {p.int64s({1})});
         return std::make_pair(p.schema("+s", "", {p.schema("+s", "r", {p.schema("l", "k")})}),
                               p.batch(2, {record}));
       },
       "Column 'r': invalid Arrow data: a child array shorter than its parent needs"},
      {"dictionary index out of range",
       [](Producer& p) {
         // Index 2 is past the two-entry dictionary, whose indices run from 0 to 1.
         ArrowArray* coded = p.array(2, {nullptr, p.buffer(std::vector<int32_t>{0, 2})}, {}, 0, 0, p.texts({"a", "b"}));
         return std::make_pair(p.schema("+s", "", {p.schema("i", "c", {}, p.schema("u", ""))}), p.batch(2, {coded}));
       },
       "Column 'c': invalid Arrow data: a dictionary index out of range"},
      {"dictionary missing",
       [](Producer& p) {
         // The schema declares a dictionary but the array carries none.
         ArrowArray* coded = p.array(2, {nullptr, p.buffer(std::vector<int32_t>{0, 1})});
         return std::make_pair(p.schema("+s", "", {p.schema("i", "c", {}, p.schema("u", ""))}), p.batch(2, {coded}));
       },
       "Column 'c': invalid Arrow data: a dictionary-encoded column without its dictionary"},
      {"view past its buffer",
       [](Producer& p) {
         // A length of 20 with buffer 0 at offset 0 reaches past the 10-byte data buffer.
         std::vector<int32_t> view{20, 0x61616161, 0, 0};
         ArrowArray* viewed = p.array(1, {nullptr, p.buffer(view), p.buffer(std::vector<char>(10, 'a')),
                                          p.buffer(std::vector<int64_t>{10})});
         return std::make_pair(p.table({{"v", "vu"}}), p.batch(1, {viewed}));
       },
       "Column 'v': invalid Arrow data: a string view out of range"},
      {"view of a buffer that is not there",
       [](Producer& p) {
         // Buffer index 1 is asked for, but the array has only one data buffer, index 0.
         std::vector<int32_t> view{20, 0x61616161, 1, 0};
         ArrowArray* viewed = p.array(1, {nullptr, p.buffer(view), p.buffer(std::vector<char>(30, 'a')),
                                          p.buffer(std::vector<int64_t>{30})});
         return std::make_pair(p.table({{"v", "vu"}}), p.batch(1, {viewed}));
       },
       "Column 'v': invalid Arrow data: a string view out of range"},
      {"timestamp finer than microseconds",
       [](Producer& p) {
         // 1000 ns is 1 µs, but 1001 ns is not a whole number of microseconds, so row 1 fails.
         return std::make_pair(p.table({{"t", "tsn:"}}),
                               p.batch(2, {p.array(2, {nullptr, p.buffer(std::vector<int64_t>{1000, 1001})})}));
       },
       "Row 1, column 't': the timestamp 1001 ns is not a whole number of microseconds, the finest velmora keeps"},
      {"timestamp past the microsecond range",
       [](Producer& p) {
         // INT64_MAX / 10 seconds times 1000000 overflows int64 microseconds.
         return std::make_pair(p.table({{"t", "tss:"}}),
                               p.batch(1, {p.array(1, {nullptr, p.buffer(std::vector<int64_t>{INT64_MAX / 10})})}));
       },
       "Row 0, column 't': the timestamp 922337203685477580 is outside the microsecond range"},
      {"map with a null key",
       [](Producer& p) {
         // The only key is null (bit clear, null_count 1), and map keys must not be null.
         ArrowArray* keys = p.array(1, {p.bits({false}), p.buffer(std::vector<int32_t>{0, 0}), p.buffer(std::vector<char>{})},
                                    {}, 1);
         ArrowArray* entries = p.array(1, {nullptr}, {keys, p.int64s({1})});
         ArrowArray* map = p.array(1, {nullptr, p.buffer(std::vector<int32_t>{0, 1})}, {entries});
         ArrowSchema* schema = p.schema(
             "+s", "", {p.schema("+m", "m", {p.schema("+s", "entries", {p.schema("u", "key"), p.schema("l", "value")})})});
         return std::make_pair(schema, p.batch(1, {map}));
       },
       "Row 0, column 'm': a map key that is null"},
  };
  // A fresh Producer per case keeps cases independent; both the array and the schema must be
  // released exactly once even when the import fails.
  for (const Case& entry : cases) {
    Producer p;
    auto [schema, batch] = entry.make(p);
    released_arrays = released_schemas = 0;
    EXPECT_EQ(error_of(import_one(schema, batch)), entry.error) << entry.name;
    EXPECT_EQ(released_arrays, 1) << entry.name;
    EXPECT_EQ(released_schemas, 1) << entry.name;
  }
}

TEST(ArrowImport, ReportsAFailingOrReleasedStream) {
  Producer p;
  // The first batch reads fine; the null second entry makes get_next fail with code 5.
  FakeStream fake{p.table({{"n", "l"}}), {p.batch(1, {p.int64s({1})}), nullptr}};
  ArrowArrayStream stream = stream_of(fake);
  released_streams = 0;
  EXPECT_EQ(error_of(import_stream(&stream)),
            "The Arrow stream failed to give its next batch (error 5: the producer broke)");
  EXPECT_EQ(released_streams, 1);
  // The stream's release is now null, so importing it again is refused.
  EXPECT_EQ(error_of(import_stream(&stream)), "Invalid Arrow stream: released");
  // A zero-filled array has a null release, which the import treats as already released.
  ArrowArray released{};
  ArrowSchema schema = *p.table({{"n", "l"}});
  EXPECT_EQ(error_of(import_array(&schema, &released)), "Invalid Arrow array: released");
}

}  // namespace
}  // namespace velmora::arrow
