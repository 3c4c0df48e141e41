#include "core/graph/lpg/property_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

}  // namespace
}  // namespace velmora
