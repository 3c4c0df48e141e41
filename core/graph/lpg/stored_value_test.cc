/*
 * Checks that a StoredValue gives back every kind of Value after construction, copy, move, both
 * assignments and reset, and that only Strings of at most kMaxShortText bytes are kept in place.
 */
#include "core/graph/lpg/stored_value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

TEST(StoredValueTest, EveryValueComesBackAndOnlyShortTextsStayInPlace) {
  struct Case {
    Value value;
    bool in_place;
  };
  // The cases straddle the in-place limit. The empty text and a text of exactly kMaxShortText (22)
  // bytes stay in place, while one byte more is held as a Value. Bytes, and a list that contains a
  // text, are held too.
  const std::vector<Case> cases = {
      {Value::string(""), true},
      {Value::string("a"), true},
      {Value::string(std::string(StoredValue::kMaxShortText, 'x')), true},
      {Value::string(std::string(StoredValue::kMaxShortText + 1, 'x')), false},
      {Value::bytes("ab"), false},
      {Value::null(), false},
      {Value::boolean(true), false},
      {Value::int64(-7), false},
      {Value::float64(2.5), false},
      {Value::timestamp({12}), false},
      {Value::list({Value::string("in a list")}), false},
      {Value::map({{PropertyKey("k"), Value::int64(1)}}), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value.debug_text());
    const StoredValue stored(test.value);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.is_short_text(), test.in_place);
    EXPECT_EQ(stored.held() == nullptr, test.in_place);
    if (test.in_place) {
      EXPECT_EQ(stored.short_text(), test.value.as_string());
    }
    EXPECT_TRUE(stored.to_value().equals(test.value));

    // Copies and moves carry the value; a moved-from slot still counts as
    // filled, like a moved-from optional.
    StoredValue copy = stored;
    EXPECT_TRUE(copy.to_value().equals(test.value));
    StoredValue moved = std::move(copy);
    EXPECT_TRUE(moved.to_value().equals(test.value));
    EXPECT_FALSE(copy.empty());  // NOLINT: the moved-from state is the point
    // The starting text is 35 bytes, so this slot holds a Value, and each assignment below must
    // first drop it through reset.
    StoredValue assigned(Value::string("a text longer than twenty-two bytes"));
    assigned = moved;
    EXPECT_TRUE(assigned.to_value().equals(test.value));
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.to_value().equals(test.value));
    assigned.reset();
    EXPECT_TRUE(assigned.empty());
  }
  EXPECT_TRUE(StoredValue().empty());
}

}  // namespace
}  // namespace velmora
