#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/reader_writer_lock.h"
#include "core/common/shared_string.h"

namespace velmora {

// Interns texts (labels, edge types) as dense 32-bit ids 0, 1, 2, ... in order
// of first use. Ids are never removed. Two locks, always taken in the order
// ids table, then names list.
class Dictionary {
 public:
  // The id of `text`, assigning the next one when the text is new.
  uint32_t intern(std::string_view text);
  std::optional<uint32_t> find(std::string_view text) const;
  // The shared text of `id`; nothing for an id beyond the list.
  std::optional<SharedString> name(uint32_t id) const;
  std::vector<SharedString> names() const;
  // Calls visit(text) with the shared text of each id, under one lock; ids
  // beyond the list are skipped. `visit` must not call back into the
  // dictionary.
  template <typename Visitor>
  void for_each_name(std::span<const uint32_t> ids, Visitor&& visit) const {
    std::shared_lock lock(names_mutex_);
    for (uint32_t id : ids) {
      if (id < names_.size()) visit(names_[id]);
    }
  }
  size_t size() const;
  // Calls read(names), with every name indexed by its id, under the names'
  // lock if that lock is free at once; false, without calling, otherwise. For
  // callers that must not wait for a lock. `read` must not call back into the
  // dictionary.
  template <typename Read>
  bool try_read_names(Read&& read) const {
    std::shared_lock lock(names_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    read(std::span<const SharedString>(names_));
    return true;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  mutable ReaderWriterLock ids_mutex_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids_;
  mutable ReaderWriterLock names_mutex_;
  std::vector<SharedString> names_;
};

}  // namespace velmora
