#include "adapters/plugins/algorithms/union_find.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UnionFindTest, UnionByRankPutsTheSecondRootUnderTheFirstOnEqualRanks) {
  UnionFind sets(4);
  EXPECT_FALSE(sets.unite(2, 2));
  EXPECT_TRUE(sets.unite(0, 1));
  EXPECT_EQ(sets.find(1), 0u);
  EXPECT_EQ(sets.rank(0), 1u);
  EXPECT_FALSE(sets.unite(1, 0));
  // The lower-ranked root goes under the higher one, whichever side it is on.
  EXPECT_TRUE(sets.unite(2, 1));
  EXPECT_EQ(sets.find(2), 0u);
  EXPECT_EQ(sets.rank(0), 1u);
  EXPECT_EQ(sets.find(3), 3u);
}

}  // namespace
}  // namespace velmora
