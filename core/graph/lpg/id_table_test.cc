#include "core/graph/lpg/id_table.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

struct Slot {
  std::optional<int> value;
  bool empty() const { return !value; }
};

TEST(IdTableTest, DenseAndFarIdsLiveSideBySide) {
  IdTable<Slot> table;
  table.slot(3).value = 30;
  table.slot(1ULL << 62).value = 62;  // far beyond the dense range: no huge allocation
  table.slot(UINT64_MAX - 1).value = 64;
  ASSERT_NE(table.find(3), nullptr);
  EXPECT_EQ(*table.find(3)->value, 30);
  EXPECT_EQ(*table.find(1ULL << 62)->value, 62);
  EXPECT_EQ(table.find(5000000), nullptr);
  std::vector<uint64_t> visited;
  table.for_each([&](uint64_t id, const Slot&) { visited.push_back(id); });
  ASSERT_EQ(visited.size(), 3u);
  EXPECT_EQ(visited[0], 3u);
  table.erase(1ULL << 62);
  EXPECT_EQ(table.find(1ULL << 62), nullptr);
}

TEST(IdTableTest, SparseEntriesMoveIntoTheDenseRangeAsItGrows) {
  IdTable<Slot> table;
  table.slot(3000).value = 1;  // sparse at first: the table is empty
  for (uint64_t id = 0; id < 3000; ++id) table.slot(id).value = static_cast<int>(id);
  ASSERT_NE(table.find(3000), nullptr);
  EXPECT_EQ(*table.find(3000)->value, 1);
  size_t count = 0;
  table.for_each([&](uint64_t, const Slot&) { ++count; });
  EXPECT_EQ(count, 3001u);
}

TEST(IdTableTest, SlotsEmptiedInPlaceAndDroppedDoNotCountAsFilled) {
  // Ever newer ids, one filled at a time, as with entities that are created
  // and reclaimed: the dense part must not grow with the ids.
  IdTable<Slot> table;
  for (uint64_t id = 0; id < 200'000; ++id) {
    table.slot(id).value = 1;
    table.find(id)->value.reset();
    table.erase_emptied(id);
  }
  EXPECT_LE(table.dense_size(), 1024u);
  size_t count = 0;
  table.for_each([&](uint64_t, const Slot&) { ++count; });
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora
