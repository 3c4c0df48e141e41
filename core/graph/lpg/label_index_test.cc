/*
 * Checks LabelSet against a sorted reference vector as it crosses the three-id inline limit both
 * ways. Also checks that copies, assignments and moves of inline and heap-backed sets keep their
 * own ids.
 */
#include "core/graph/lpg/label_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {
namespace {

std::vector<LabelId> ids_of(const LabelSet& set) { return {set.ids().begin(), set.ids().end()}; }

// Sets that stay inline and sets that spill to the heap and come back must
// behave alike.
TEST(LabelSetTest, StaysSortedAndUniqueAcrossTheInlineLimit) {
  // Ten insertions that repeat 3 and 7 leave eight distinct ids, so the set spills past its three
  // inline ids onto the heap.
  const std::vector<LabelId> insertions = {7, 3, 9, 3, 1, 12, 5, 0, 7, 11};
  LabelSet set;
  std::vector<LabelId> expected;
  for (LabelId label : insertions) {
    const bool is_new = std::find(expected.begin(), expected.end(), label) == expected.end();
    EXPECT_EQ(set.insert(label), is_new) << label;
    if (is_new) expected.insert(std::lower_bound(expected.begin(), expected.end(), label), label);
    EXPECT_EQ(ids_of(set), expected);
  }
  for (LabelId label : expected) EXPECT_TRUE(set.contains(label));
  EXPECT_FALSE(set.contains(2));

  // Erasing goes back below the inline limit and then to empty.
  EXPECT_FALSE(set.erase(2));
  // Five erasures take the eight ids down to 1, 3, 11, which is back within the inline capacity,
  // so the ids leave the heap block.
  for (LabelId label : std::vector<LabelId>{12, 0, 7, 5, 9}) {
    EXPECT_TRUE(set.erase(label));
    expected.erase(std::find(expected.begin(), expected.end(), label));
    EXPECT_EQ(ids_of(set), expected);
  }
  EXPECT_EQ(set.size(), 3u);
  // A fourth id in a full inline set moves it onto the heap again.
  EXPECT_TRUE(set.insert(4));
  EXPECT_EQ(ids_of(set), (std::vector<LabelId>{1, 3, 4, 11}));
  for (LabelId label : std::vector<LabelId>{1, 3, 4, 11}) EXPECT_TRUE(set.erase(label));
  EXPECT_TRUE(set.empty());
}

TEST(LabelSetTest, CopiesAndMovesKeepTheirOwnIds) {
  // Two ids stay inline and six spill to the heap, so both storage forms are copied and moved.
  for (size_t count : {2u, 6u}) {
    LabelSet original;
    for (LabelId label = 0; label < count; ++label) original.insert(label * 2);
    const std::vector<LabelId> expected = ids_of(original);

    LabelSet copy = original;
    copy.insert(99);
    EXPECT_EQ(ids_of(original), expected) << count;

    LabelSet assigned;
    assigned.insert(5);
    assigned = original;
    EXPECT_EQ(ids_of(assigned), expected);
    assigned = assigned;  // NOLINT: self-assignment must keep the ids
    EXPECT_EQ(ids_of(assigned), expected);

    LabelSet moved = std::move(copy);
    EXPECT_TRUE(moved.contains(99));
    EXPECT_EQ(moved.size(), count + 1);
    LabelSet move_assigned;
    move_assigned.insert(1);
    move_assigned = std::move(moved);
    EXPECT_EQ(move_assigned.size(), count + 1);
    EXPECT_TRUE(move_assigned.contains(99));
  }
}

}  // namespace
}  // namespace velmora
