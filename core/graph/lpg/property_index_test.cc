#include "core/graph/lpg/property_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

const std::vector<Value>& sample_values() {
  static const std::vector<Value> values = {
      Value::int64(0),
      Value::int64(1),
      Value::int64(-1),
      Value::int64(3),
      Value::int64(int64_t{1} << 53),
      Value::int64((int64_t{1} << 53) + 1),
      Value::int64(std::numeric_limits<int64_t>::max()),
      Value::float64(0.0),
      Value::float64(-0.0),
      Value::float64(1e-17),
      Value::float64(3.0),
      Value::float64(1.0 - std::ldexp(1.0, -53)),
      Value::float64(1.0 + std::ldexp(1.0, -52)),
      Value::float64(0.5),
      Value::float64(std::ldexp(1.0, 53)),
      Value::float64(std::ldexp(1.0, 60)),
      Value::float64(std::numeric_limits<double>::infinity()),
      Value::float64(std::nan("")),
      Value::boolean(true),
      Value::boolean(false),
      Value::string(""),
      Value::string("1"),
      Value::string("Ann"),
      Value::bytes("Ann"),
      Value::null(),
      Value::list({Value::int64(1)}),
  };
  return values;
}

// An index lookup must find every value the query's own equality accepts:
// equal values that both have a bucket share it.
TEST(PropertyIndexTest, EqualValuesShareABucket) {
  for (const Value& left : sample_values()) {
    for (const Value& right : sample_values()) {
      const auto left_key = index_key(left);
      const auto right_key = index_key(right);
      if (!left_key || !right_key || left.is_null() || right.is_null()) continue;
      if (query_equals(left, right)) {
        EXPECT_EQ(*left_key, *right_key) << left.debug_text() << " = " << right.debug_text();
      }
    }
  }
}

TEST(PropertyIndexTest, ValuesWithoutABucket) {
  // An index cannot answer for these: the lookup falls back to a scan.
  const Value unfiled[] = {
      Value::int64((int64_t{1} << 53) + 1), Value::float64(0.5), Value::float64(std::ldexp(1.0, 60)),
      Value::float64(std::numeric_limits<double>::infinity()), Value::float64(std::nan("")),
      Value::bytes("Ann"), Value::null(), Value::list({Value::int64(1)}),
  };
  for (const Value& value : unfiled) EXPECT_FALSE(index_key(value)) << value.debug_text();
}

TEST(PropertyIndexTest, NodesMoveBetweenBucketsAndLeave) {
  PropertyIndex index("P", "k", 0, 0, false);
  const Value one = Value::int64(1);
  const Value two = Value::float64(2.0);
  const Value half = Value::float64(0.5);
  EXPECT_TRUE(index.set(7, &one));
  EXPECT_TRUE(index.set(8, &one));
  EXPECT_FALSE(index.set(8, &one));
  EXPECT_TRUE(index.set(7, &two));
  EXPECT_EQ(std::vector<uint64_t>(index.holders(*index_key(one)).begin(), index.holders(*index_key(one)).end()),
            std::vector<uint64_t>{8});
  EXPECT_EQ(index.holders(*index_key(Value::int64(2))).size(), 1u);
  // A value without a bucket keeps the node filed, in no bucket.
  EXPECT_TRUE(index.set(7, &half));
  EXPECT_TRUE(index.holders(*index_key(two)).empty());
  EXPECT_EQ(index.size(), 2u);
  EXPECT_TRUE(index.set(7, nullptr));
  EXPECT_FALSE(index.set(7, nullptr));
  EXPECT_TRUE(index.set(8, nullptr));
  EXPECT_EQ(index.size(), 0u);
  EXPECT_TRUE(index.holders(*index_key(one)).empty());
}

// A range lookup must find every node whose value the query's own ordering
// puts in the range, whatever the kinds of the value and the ends.
TEST(PropertyIndexTest, RangesFindEveryValueTheComparisonsAccept) {
  std::vector<Value> values = sample_values();
  for (const char* text : {"A", "An", "Anna", "B", "\xc3\x84", "\xff", "\xff\xff", "a\xffz"}) values.push_back(Value::string(text));
  values.push_back(Value::float64(-std::numeric_limits<double>::infinity()));
  values.push_back(Value::float64(2.5));
  values.push_back(Value::int64(std::numeric_limits<int64_t>::min()));
  PropertyIndex index("P", "k", 0, 0, false);
  for (size_t node = 0; node < values.size(); ++node) index.set(node, &values[node]);
  // The ends: every number and text of the values, and NaN and the kinds no
  // index answers (then there is no answer at all).
  for (const Value& end : values) {
    const bool answerable = end.is(ValueTag::Int64) || end.is(ValueTag::String) ||
                            (end.is(ValueTag::Float64) && !std::isnan(end.as_float64()));
    for (const bool upper : {false, true}) {
      for (const bool inclusive : {false, true}) {
        IndexRange range;
        (upper ? range.upper : range.lower) = IndexBound{end, inclusive};
        const auto found = index.range_holders(range);
        ASSERT_EQ(found.has_value(), answerable) << end.debug_text();
        if (!found) continue;
        for (size_t node = 0; node < values.size(); ++node) {
          const auto order = query_order(values[node], end);
          const bool accepted = order && (upper ? (inclusive ? *order <= 0 : *order < 0)
                                                : (inclusive ? *order >= 0 : *order > 0));
          const bool listed = std::find(found->begin(), found->end(), node) != found->end();
          if (accepted) {
            EXPECT_TRUE(listed) << values[node].debug_text() << (upper ? " below " : " above ") << end.debug_text();
          }
        }
      }
    }
    if (!end.is(ValueTag::String)) continue;
    IndexRange prefix;
    prefix.prefix = std::string(end.as_string());
    const auto found = index.range_holders(prefix);
    ASSERT_TRUE(found);
    for (size_t node = 0; node < values.size(); ++node) {
      const bool accepted = values[node].is(ValueTag::String) && values[node].as_string().starts_with(end.as_string());
      const bool listed = std::find(found->begin(), found->end(), node) != found->end();
      EXPECT_EQ(listed, accepted) << values[node].debug_text() << " STARTS WITH " << end.debug_text();
    }
  }
}

// Ends of two kinds, or a prefix with an end, are not one range.
TEST(PropertyIndexTest, RangesOfMixedEndsHaveNoAnswer) {
  PropertyIndex index("P", "k", 0, 0, false);
  IndexRange mixed{IndexBound{Value::int64(1), true}, IndexBound{Value::string("a"), true}, std::nullopt};
  EXPECT_FALSE(index.range_holders(mixed));
  IndexRange prefixed{IndexBound{Value::string("a"), true}, std::nullopt, "a"};
  EXPECT_FALSE(index.range_holders(prefixed));
  EXPECT_FALSE(index.range_holders(IndexRange{}));
}

// Lookups between writes see every change: the nodes changed since the order
// was built are candidates until it is built again.
TEST(PropertyIndexTest, RangesFollowWrites) {
  PropertyIndex index("P", "k", 0, 0, false);
  const IndexRange above_ten{IndexBound{Value::int64(10), false}, std::nullopt, std::nullopt};
  auto contains = [&](uint64_t node) {
    const auto found = index.range_holders(above_ten);
    return std::find(found->begin(), found->end(), node) != found->end();
  };
  std::vector<Value> numbers;
  for (int64_t number = 0; number < 5000; ++number) numbers.push_back(Value::int64(number));
  for (uint64_t node = 0; node < numbers.size(); ++node) index.set(node, &numbers[node]);
  EXPECT_FALSE(contains(3));
  // Enough changes that the order is dropped and built again on the way.
  for (uint64_t round = 0; round < 3; ++round) {
    for (uint64_t node = 0; node < numbers.size(); node += 2) {
      const Value moved = Value::float64(static_cast<double>(node % 20) + 0.5);
      index.set(node, &moved);
      if (node % 500 == 10) {
        EXPECT_TRUE(contains(node)) << node;
      }
    }
  }
  const Value text = Value::string("x");
  index.set(4999, &text);
  index.set(4997, nullptr);
  const auto found = index.range_holders(above_ten);
  for (uint64_t node = 0; node < numbers.size(); ++node) {
    const bool accepted = node % 2 == 0 ? node % 20 >= 10 : node > 10 && node != 4999 && node != 4997;
    if (accepted) {
      EXPECT_NE(std::find(found->begin(), found->end(), node), found->end()) << node;
    }
  }
}

std::vector<uint64_t> sorted(std::span<const uint64_t> nodes) {
  std::vector<uint64_t> list(nodes.begin(), nodes.end());
  std::sort(list.begin(), list.end());
  return list;
}

// Random moves, removals and returns of nodes over few and many values, fed
// both as Values and as stored column values, against a plain map of the
// same filings: every bucket lists exactly its nodes, also after buckets
// empty, are reused and the table grows.
TEST(PropertyIndexTest, BucketsFollowManyChanges) {
  std::mt19937_64 random(11);
  PropertyIndex index("P", "k", 0, 0, false);
  std::map<uint64_t, Value> filed;
  auto value_for = [&](uint64_t draw) {
    switch (draw % 4) {
      case 0: return Value::int64(static_cast<int64_t>(draw % 3000));
      case 1: return Value::string("short" + std::to_string(draw % 500));
      case 2: return Value::string("a text too long to be kept in place " + std::to_string(draw % 500));
      default: return Value::float64(static_cast<double>(draw % 40) + (draw % 8 == 3 ? 0.5 : 0.0));
    }
  };
  for (int step = 0; step < 60000; ++step) {
    const uint64_t node = random() % 4000;
    const uint64_t draw = random();
    if (draw % 7 == 0) {
      EXPECT_EQ(index.set(node, nullptr), filed.erase(node) == 1);
      continue;
    }
    const Value value = value_for(draw >> 3);
    const bool reported = draw % 2 == 0 ? index.set(node, &value) : index.set(node, StoredValue(value));
    const auto before = filed.find(node);
    if (before == filed.end() || index_key(before->second) != index_key(value)) {
      EXPECT_TRUE(reported) << step;
    }
    filed.insert_or_assign(node, value);
  }
  EXPECT_EQ(index.size(), filed.size());
  std::map<std::string, std::set<uint64_t>> buckets;
  for (const auto& [node, value] : filed) {
    if (auto key = index_key(value)) buckets[value.is(ValueTag::String) ? "t" + key->text : std::to_string(key->number)].insert(node);
  }
  for (const auto& [node, value] : filed) {
    const auto key = index_key(value);
    if (!key) continue;
    const auto& expected = buckets[value.is(ValueTag::String) ? "t" + key->text : std::to_string(key->number)];
    EXPECT_EQ(sorted(index.holders(*key)), std::vector<uint64_t>(expected.begin(), expected.end())) << value.debug_text();
  }
  // Many keys at once find what one key at a time finds, missing keys and
  // keys without a value among them.
  std::vector<std::optional<IndexKey>> keys;
  for (uint64_t draw = 0; draw < 5000; ++draw) {
    keys.push_back(draw % 11 == 0 ? std::nullopt : index_key(value_for(draw * 7919)));
  }
  size_t visited = 0;
  index.holders_each(keys, [&](size_t position, std::span<const uint64_t> holders) {
    EXPECT_EQ(position, visited++);
    const auto expected = keys[position] ? index.holders(*keys[position]) : std::span<const uint64_t>();
    EXPECT_EQ(sorted(holders), sorted(expected)) << position;
  });
  EXPECT_EQ(visited, keys.size());
  // Values no node holds any longer have no holders.
  EXPECT_TRUE(index.holders(*index_key(Value::int64(2999 + 1))).empty());
  for (const auto& [node, value] : std::map<uint64_t, Value>(filed)) index.set(node, nullptr);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_TRUE(index.holders(*index_key(Value::string("short1"))).empty());
}

// Node ids far apart (a bulk import or a log can bring any id) are filed
// without room for the ids between them.
TEST(PropertyIndexTest, SparseAndHugeNodeIds) {
  PropertyIndex index("P", "k", 0, 0, false);
  const uint64_t nodes[] = {0, 1u << 20, uint64_t{1} << 40, std::numeric_limits<uint64_t>::max() - 1};
  const Value seven = Value::int64(7);
  for (uint64_t node : nodes) EXPECT_TRUE(index.set(node, &seven));
  EXPECT_EQ(sorted(index.holders(*index_key(seven))), std::vector<uint64_t>(std::begin(nodes), std::end(nodes)));
  const auto found = index.range_holders(IndexRange{IndexBound{Value::int64(6), false}, std::nullopt, std::nullopt});
  ASSERT_TRUE(found);
  EXPECT_EQ(sorted(*found), std::vector<uint64_t>(std::begin(nodes), std::end(nodes)));
  EXPECT_TRUE(index.set(nodes[3], nullptr));
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.holders(*index_key(seven)).size(), 3u);
}

}  // namespace
}  // namespace velmora
