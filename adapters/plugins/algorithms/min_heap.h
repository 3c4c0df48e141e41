#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora {

// A binary min-heap of entries ordered by `Less`. It only swaps entries inside
// its own array, so an order that is not strict (NaN priorities) gives an odd
// popping order but never undefined behaviour.
template <typename Entry, typename Less>
class MinHeap {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  void push(Entry entry) {
    entries_.push_back(std::move(entry));
    size_t position = entries_.size() - 1;
    while (position > 0) {
      const size_t parent = (position - 1) / 2;
      if (!less_(entries_[position], entries_[parent])) break;
      std::swap(entries_[position], entries_[parent]);
      position = parent;
    }
  }

  // The least entry, removed from the heap. The heap must not be empty.
  Entry pop() {
    Entry top = std::move(entries_.front());
    if (entries_.size() > 1) entries_.front() = std::move(entries_.back());
    entries_.pop_back();
    size_t position = 0;
    const size_t count = entries_.size();
    while (true) {
      const size_t left = 2 * position + 1;
      if (left >= count) break;
      size_t least = left;
      if (left + 1 < count && less_(entries_[left + 1], entries_[left])) least = left + 1;
      if (!less_(entries_[least], entries_[position])) break;
      std::swap(entries_[position], entries_[least]);
      position = least;
    }
    return top;
  }

 private:
  std::vector<Entry> entries_;
  [[no_unique_address]] Less less_;
};

}  // namespace velmora
