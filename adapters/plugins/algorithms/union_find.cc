#include "adapters/plugins/algorithms/union_find.h"

#include <numeric>

namespace velmora {

UnionFind::UnionFind(size_t size) : parent_(size), rank_(size, 0) {
  std::iota(parent_.begin(), parent_.end(), size_t{0});
}

size_t UnionFind::find(size_t index) {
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

bool UnionFind::unite(size_t a, size_t b) {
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

}  // namespace velmora
