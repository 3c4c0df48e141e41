/*
 * Numbers distinct keys with an open-addressing table and linear probing: keys_ stores each key's
 * values back to back, hashes_ keeps each key's full hash, and slots_ maps table positions to key
 * numbers plus one. insert grows the table before it probes, so at most half the slots are used
 * and every probe reaches an empty slot. grow rebuilds slots_ from the stored hashes alone, so
 * keys are never rehashed or moved and their numbers stay fixed.
 */
#include "core/execution/key_index.h"

#include <bit>

#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

// Slots stay at most half full.
constexpr size_t kInitialSlots = 16;

}  // namespace

size_t KeyIndex::slot_of(size_t hash) const {
  // Fibonacci hashing spreads hashes whose low bits repeat (as those of
  // small integers do) over the whole table.
  return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> shift_);
}

size_t KeyIndex::probe(std::span<const Value> key, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == kEmpty) return slot;
    const size_t number = held - 1;
    // The stored hash is compared first, so most keys that differ are rejected without comparing
    // their values.
    if (hashes_[number] == hash && RowKeyEqual{}(this->key(number), key)) return slot;
  }
}

std::optional<size_t> KeyIndex::find(std::span<const Value> key) const {
  // probe needs at least one slot, and a fresh or cleared index has none.
  if (slots_.empty()) return std::nullopt;
  const uint32_t held = slots_[probe(key, RowKeyHash{}(key))];
  if (held == kEmpty) return std::nullopt;
  return held - 1;
}

std::pair<size_t, bool> KeyIndex::insert(std::span<const Value> key) {
  // With 16 slots, the eighth insert checks 16 > 16 and goes ahead; the ninth checks 18 > 16 and
  // doubles the table to 32 first.
  if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = RowKeyHash{}(key);
  const size_t slot = probe(key, hash);
  if (slots_[slot] != kEmpty) return {slots_[slot] - 1, false};
  const size_t number = hashes_.size();
  keys_.insert(keys_.end(), key.begin(), key.end());
  hashes_.push_back(hash);
  slots_[slot] = static_cast<uint32_t>(number + 1);
  return {number, true};
}

void KeyIndex::grow() {
  const size_t size = slots_.empty() ? kInitialSlots : slots_.size() * 2;
  slots_.assign(size, kEmpty);
  // For 16 slots countr_zero is 4, so shift_ is 60 and slot_of keeps the top four bits of the
  // product, which is a slot from 0 to 15.
  shift_ = 64 - std::countr_zero(size);
  const size_t mask = size - 1;
  for (size_t number = 0; number < hashes_.size(); ++number) {
    size_t slot = slot_of(hashes_[number]);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(number + 1);
  }
}

void KeyIndex::clear() {
  keys_.clear();
  hashes_.clear();
  slots_.clear();
  shift_ = 64;
}

}  // namespace velmora
