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
  // made to point at the root directly. Defined here, like `unite`, so that
  // loops over millions of edges inline both.
  size_t find(size_t index) {
    // Two passes instead of recursion, so that long chains cannot exhaust the
    // call stack; the result is the same full compression.
    size_t root = index;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[index] != root) {
      const size_t next = parent_[index];
      parent_[index] = root;
      index = next;
    }
    return root;
  }

  // Merges the sets of `a` and `b`; false when they were one set already. The
  // root of lower rank goes under the other; on equal ranks `b`'s root goes
  // under `a`'s, whose rank grows by one.
  bool unite(size_t a, size_t b) {
    const size_t root_a = find(a);
    const size_t root_b = find(b);
    if (root_a == root_b) return false;
    if (rank_[root_a] < rank_[root_b]) {
      parent_[root_a] = root_b;
    } else if (rank_[root_a] > rank_[root_b]) {
      parent_[root_b] = root_a;
    } else {
      parent_[root_b] = root_a;
      ++rank_[root_a];
    }
    return true;
  }

  size_t rank(size_t index) const { return rank_[index]; }

 private:
  std::vector<size_t> parent_;
  std::vector<uint8_t> rank_;
};

}  // namespace velmora
