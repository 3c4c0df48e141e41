/*
 * Builds the disjoint sets with every index as its own root at rank zero.
 */
#include "adapters/plugins/algorithms/union_find.h"

#include <numeric>

namespace velmora {

UnionFind::UnionFind(size_t size) : parent_(size), rank_(size, 0) {
  std::iota(parent_.begin(), parent_.end(), size_t{0});
}

}  // namespace velmora
