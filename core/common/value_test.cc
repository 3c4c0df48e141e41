/*
 * Tests the Value type: equality and hashing across tags and IEEE corner cases, key ordering and
 * de-duplication in maps built from vectors or from moved entries, hinted map lookup, the single-
 * and multi-line printed forms, and the split between inline and shared text storage. They also
 * check that copies, moves and assignments keep payloads intact and shared, including reference
 * counting when several threads copy the same value at once.
 */
#include "core/common/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace velmora {
namespace {

TEST(ValueTest, EqualityFollowsTagsAndIeee) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself under IEEE equality, so a NaN value never equals another NaN value.
  // 0.0 and -0.0 are equal, so they must also hash alike for hashing to stay consistent with
  // equals.
  EXPECT_FALSE(Value::float64(nan).equals(Value::float64(nan)));
  EXPECT_TRUE(Value::float64(0.0).equals(Value::float64(-0.0)));
  EXPECT_EQ(Value::float64(0.0).hash(), Value::float64(-0.0).hash());
  // Tags are compared before payloads: Int64 3 and Float64 3.0 differ, and so do a String and a
  // Bytes holding the same bytes.
  EXPECT_FALSE(Value::int64(3).equals(Value::float64(3.0)));
  EXPECT_TRUE(Value::null().equals(Value::null()));
  EXPECT_TRUE(Value::string("ab").equals(Value::string("ab")));
  EXPECT_FALSE(Value::string("ab").equals(Value::bytes("ab")));
  EXPECT_TRUE(Value::timestamp({5}).equals(Value::timestamp({5})));
  EXPECT_FALSE(Value::list({Value::int64(1)}).equals(Value::list({Value::int64(1), Value::int64(2)})));
}

TEST(ValueTest, MapsAreOrderedByKeyWhateverTheInsertionOrder) {
  // Both maps get the same entries in opposite order. Since construction sorts entries by key, the
  // two compare, hash and print identically.
  const Value first = Value::map({{PropertyKey("b"), Value::int64(2)}, {PropertyKey("a"), Value::int64(1)}});
  const Value second = Value::map({{PropertyKey("a"), Value::int64(1)}, {PropertyKey("b"), Value::int64(2)}});
  EXPECT_TRUE(first.equals(second));
  EXPECT_EQ(first.hash(), second.hash());
  EXPECT_EQ(first.debug_text(), second.debug_text());
  EXPECT_EQ(first.debug_text(), "Map({PropertyKey(\"a\"): Int64(1), PropertyKey(\"b\"): Int64(2)})");
  ASSERT_NE(first.find_in_map("b"), nullptr);
  EXPECT_EQ(first.find_in_map("b")->as_int64(), 2);
  EXPECT_EQ(first.find_in_map("c"), nullptr);
  // Of repeated keys the last one given wins.
  const Value repeated = Value::map({{PropertyKey("k"), Value::int64(1)}, {PropertyKey("k"), Value::int64(9)}});
  // Only one entry survives for the repeated key "k", and it holds 9, the later of the two.
  ASSERT_EQ(repeated.as_map().size(), 1u);
  EXPECT_EQ(repeated.as_map()[0].second.as_int64(), 9);
}

TEST(ValueTest, MapsFromMovedEntriesMatchMapsFromVectors) {
  // Ordered, unordered, repeated, empty, and entries holding shared payloads.
  const std::vector<std::vector<MapEntry>> cases = {
      {{PropertyKey("a"), Value::int64(1)}, {PropertyKey("b"), Value::string(std::string(40, 'x'))}},
      {{PropertyKey("z"), Value::list({Value::int64(1)})}, {PropertyKey("a"), Value::null()}},
      {{PropertyKey("k"), Value::int64(1)}, {PropertyKey("j"), Value::int64(2)}, {PropertyKey("k"), Value::int64(3)}},
      {},
  };
  // Each case is built from a copy of its entries, because map_from_entries moves the entries out
  // and leaves empty keys and nulls behind. In the third case "k" is repeated and out of order,
  // and the later "k" (3) must win, as it does in Value::map.
  for (const auto& entries : cases) {
    std::vector<MapEntry> moved = entries;
    const Value map = Value::map_from_entries(moved);
    EXPECT_TRUE(map.equals(Value::map(entries))) << map.debug_text();
    // The scratch entries can be filled again for the next map.
    moved.assign(entries.begin(), entries.end());
    // Refilling the scratch vector and building again must give an equal map with the same hash,
    // so nothing from the first build carries into the second.
    const Value again = Value::map_from_entries(moved);
    EXPECT_TRUE(again.equals(map));
    EXPECT_EQ(again.hash(), map.hash());
  }
}

TEST(ValueTest, FindingInMapsWithAHintAgreesWithTheSearch) {
  const Value small = Value::map({{PropertyKey("b"), Value::int64(2)}});
  const Value wide =
      Value::map({{PropertyKey("a"), Value::int64(1)}, {PropertyKey("b"), Value::int64(3)}, {PropertyKey("c"), Value::int64(4)}});
  // One hint is shared by maps of different widths, so it often points at the wrong slot or past
  // the end of the one-entry map. Every hinted lookup must still agree with the plain search,
  // including the misses on "d".
  size_t hint = 0;
  for (const Value* map : {&wide, &small, &wide, &wide, &small}) {
    for (std::string_view key : {"a", "b", "c", "d"}) {
      const Value* searched = map->find_in_map(key);
      const Value* hinted = map->find_in_map(key, hint);
      EXPECT_EQ(hinted, searched) << key << " in " << map->debug_text();
    }
  }
  // An out-of-range hint falls back to the search. Finding "c" at index 2 sets the hint to 2, and
  // a miss on "e" leaves it unchanged.
  hint = 99;  // Out of range: searched, then kept where found.
  ASSERT_NE(wide.find_in_map("c", hint), nullptr);
  EXPECT_EQ(hint, 2u);
  EXPECT_EQ(wide.find_in_map("e", hint), nullptr);
  EXPECT_EQ(hint, 2u);
}

// Floats print whole numbers without a fraction and never use exponent notation, even for 1e21 and
// 1.5e-7; NaN and the infinities print by name. Strings escape quotes, backslashes and control
// characters but keep é. Bytes show their byte count after the semicolon, and timestamps nest
// their own debug_text.
TEST(ValueTest, PrintedForms) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(true), "Bool(true)"},
      {Value::boolean(false), "Bool(false)"},
      {Value::int64(-42), "Int64(-42)"},
      {Value::int64(std::numeric_limits<int64_t>::min()), "Int64(-9223372036854775808)"},
      {Value::float64(1.0), "Float64(1)"},
      {Value::float64(2.5), "Float64(2.5)"},
      {Value::float64(-0.0), "Float64(-0)"},
      {Value::float64(0.1), "Float64(0.1)"},
      {Value::float64(1e21), "Float64(1000000000000000000000)"},
      {Value::float64(1.5e-7), "Float64(0.00000015)"},
      {Value::float64(123456.789), "Float64(123456.789)"},
      {Value::float64(std::numeric_limits<double>::quiet_NaN()), "Float64(NaN)"},
      {Value::float64(std::numeric_limits<double>::infinity()), "Float64(inf)"},
      {Value::float64(-std::numeric_limits<double>::infinity()), "Float64(-inf)"},
      {Value::string("a"), "String(\"a\")"},
      {Value::string("q\"b\\n\n\t\r\x01 é"), "String(\"q\\\"b\\\\n\\n\\t\\r\\u{1} é\")"},
      {Value::bytes(std::string_view("\x07\x08\x09", 3)), "Bytes([7; 3 bytes])"},
      {Value::bytes(""), "Bytes([0; 0 bytes])"},
      {Value::timestamp({1500000}), "Timestamp(Timestamp(1500000μs))"},
      {Value::timestamp({-1}), "Timestamp(Timestamp(-1μs))"},
      {Value::list({Value::int64(1), Value::int64(2)}), "List([Int64(1), Int64(2)])"},
      {Value::list({}), "List([])"},
      {Value::map({}), "Map({})"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(test_case.value.debug_text(), test_case.text);
  }
}

TEST(ValueTest, MultiLinePrintingPutsOneElementPerLine) {
  // Each nesting level indents four spaces, and every element, the last one included, ends in a
  // comma. Scalars and empty lists print the same as on one line.
  const Value nested = Value::list({Value::int64(1), Value::map({{PropertyKey("k"), Value::string("v")}})});
  EXPECT_EQ(nested.debug_text(true),
            "List([\n"
            "    Int64(1),\n"
            "    Map({\n"
            "        PropertyKey(\"k\"): String(\"v\"),\n"
            "    }),\n"
            "])");
  EXPECT_EQ(Value::int64(5).debug_text(true), "Int64(5)");
  EXPECT_EQ(Value::list({}).debug_text(true), "List([])");
}

TEST(ValueTest, CopiesShareTheirPayloadAcrossThreads) {
  // Four threads each copy and move the same shared list 10,000 times. The address of the first
  // item's text, which lives inside the shared list, must never change, and after every copy is
  // destroyed the original must still read "payload".
  const Value shared = Value::list({Value::string("payload"), Value::int64(1)});
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&shared] {
      for (int round = 0; round < 10000; ++round) {
        Value copy = shared;
        Value moved = std::move(copy);
        ASSERT_EQ(moved.as_list()[0].as_string().data(), shared.as_list()[0].as_string().data());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.as_list()[0].as_string(), "payload");
}

TEST(ValueTest, ShortTextsLiveInTheValueAndLongOnesAreShared) {
  // These are the boundary cases: a text of exactly kInlineTextCapacity (14) bytes stays inline,
  // one of 15 bytes goes to a shared payload, and the empty text is the inline edge case.
  const std::string longest_inline(Value::kInlineTextCapacity, 'a');
  const std::string shortest_shared(Value::kInlineTextCapacity + 1, 'b');
  for (const std::string& text : {std::string(), longest_inline, shortest_shared}) {
    // Each value passes through copy construction, copy assignment over an Int64, and move
    // assignment, and the moved-from value must be left Null. Only texts longer than the capacity
    // share their data address between copies; inline copies carry their own bytes.
    for (const Value& value : {Value::string(text), Value::string(SharedString(text)), Value::bytes(text)}) {
      const Value copy = value;
      Value moved = Value(copy);
      Value assigned = Value::int64(1);
      assigned = moved;
      moved = std::move(assigned);
      EXPECT_EQ(moved.tag(), value.tag());
      EXPECT_EQ(moved.as_string(), text);
      EXPECT_TRUE(moved.equals(value));
      EXPECT_EQ(moved.hash(), value.hash());
      EXPECT_TRUE(assigned.is_null());
      // A long text is one payload, whatever the number of copies.
      EXPECT_EQ(copy.as_string().data() == value.as_string().data(), text.size() > Value::kInlineTextCapacity);
    }
  }
  // A short text made from a SharedString is stored inline like one made from a view, so the two
  // compare equal.
  EXPECT_TRUE(Value::string("abc").equals(Value::string(SharedString("abc"))));
  EXPECT_FALSE(Value::string(longest_inline).equals(Value::string(longest_inline + "a")));
}

TEST(ValueTest, AssignmentBetweenVariantsReleasesThePreviousPayload) {
  Value value = Value::string("text");
  value = Value::int64(3);
  EXPECT_EQ(value.as_int64(), 3);
  value = Value::list({Value::string("x")});
  Value other = value;
  // The assigned copy shares its list payload with the target, and the value must still read its
  // list afterwards, as it must after the plain self-assignment below.
  value = other;  // self-sharing assignment
  EXPECT_EQ(value.as_list()[0].as_string(), "x");
  value = value;  // NOLINT: self-assignment keeps the value.
  EXPECT_EQ(value.as_list().size(), 1u);
}

}  // namespace
}  // namespace velmora
