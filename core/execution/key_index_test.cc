/*
 * Checks KeyIndex numbering, comparison by identity, growth across many keys, key width and
 * clearing.
 */
#include "core/execution/key_index.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;

TEST(KeyIndexTest, NumbersKeysInOrderOfFirstInsertionByIdentity) {
  KeyIndex index(1);
  // The two values built from NaN share one number because keys compare by identity, while I(1),
  // F(1.0) and S("1") each get their own.
  const std::vector<Value> keys = {I(1), F(1.0), S("1"), N(), F(std::nan("")), I(1), F(std::nan("")), S("1")};
  std::vector<std::pair<size_t, bool>> inserted;
  for (const Value& key : keys) inserted.push_back(index.insert(std::span(&key, 1)));
  EXPECT_EQ(inserted, (std::vector<std::pair<size_t, bool>>{
                          {0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {0, false}, {4, false}, {2, false}}));
  EXPECT_EQ(index.size(), 5u);
  EXPECT_TRUE(index.key(1)[0].equals(F(1.0)));
  const Value absent = I(2);
  EXPECT_FALSE(index.find(std::span(&absent, 1)));
  EXPECT_EQ(index.find(std::span(&keys[2], 1)), 2u);
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.find(std::span(&keys[0], 1)));
}

TEST(KeyIndexTest, ManyWideKeysAndTheEmptyKey) {
  KeyIndex pairs(2);
  for (int round = 0; round < 2; ++round) {
    // 5000 distinct pairs force many doublings, and the second round must find each pair again
    // under its first number, with false.
    for (int64_t number = 0; number < 5000; ++number) {
      const Value key[] = {I(number % 100), S(std::to_string(number / 100))};
      EXPECT_EQ(pairs.insert(key), std::make_pair(static_cast<size_t>(number), round == 0));
    }
  }
  EXPECT_TRUE(pairs.key(4321)[1].equals(S("43")));
  const Value shorter[] = {I(0)};
  // A one-value key never matches the keys of a width-2 index.
  EXPECT_FALSE(pairs.find(shorter));

  KeyIndex empty(0);
  // With width 0 every key is the empty span, so only key 0 can exist.
  EXPECT_EQ(empty.insert({}), std::make_pair(size_t{0}, true));
  EXPECT_EQ(empty.insert({}), std::make_pair(size_t{0}, false));
}

}  // namespace
}  // namespace velmora
