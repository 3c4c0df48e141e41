#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// Disjoint sets over the indices 0 .. size-1, with full path compression and
// union by rank. An index out of range is a programming error.
class UnionFind {
 public:
  explicit UnionFind(size_t size);

  // The root of the set that holds `index`; every index on the way there is
  // made to point at the root directly.
  size_t find(size_t index);
  // Merges the sets of `a` and `b`; false when they were one set already. The
  // root of lower rank goes under the other; on equal ranks `b`'s root goes
  // under `a`'s, whose rank grows by one.
  bool unite(size_t a, size_t b);

  size_t rank(size_t index) const { return rank_[index]; }

 private:
  std::vector<size_t> parent_;
  std::vector<uint8_t> rank_;
};

}  // namespace velmora
