#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/common/value.h"

namespace velmora {

// Numbers the distinct keys it is given, in order of first insertion. A key is
// a row of `width` values; two keys are the same when their values are
// identical position by position (same kind and payload, so 1 and 1.0
// differ). Keys are kept one after another in one array and looked up by
// span, so that neither a lookup nor an insertion allocates per key.
class KeyIndex {
 public:
  explicit KeyIndex(size_t width) : width_(width) {}

  size_t width() const { return width_; }
  // The number of distinct keys.
  size_t size() const { return hashes_.size(); }

  // The number of `key`, if it was inserted.
  std::optional<size_t> find(std::span<const Value> key) const;
  // The number of `key`, inserting it when it is new, and whether it was.
  std::pair<size_t, bool> insert(std::span<const Value> key);
  // The values of the key numbered `number`.
  std::span<const Value> key(size_t number) const {
    return std::span<const Value>(keys_).subspan(number * width_, width_);
  }

  void clear();

 private:
  static constexpr uint32_t kEmpty = 0;

  size_t slot_of(size_t hash) const;
  // The slot holding `key` (of hash `hash`), or the empty slot where it goes.
  size_t probe(std::span<const Value> key, size_t hash) const;
  void grow();

  size_t width_;
  std::vector<Value> keys_;
  std::vector<size_t> hashes_;
  // Open addressing: each slot is empty or holds a key's number plus one.
  std::vector<uint32_t> slots_;
  int shift_ = 64;
};

}  // namespace velmora
