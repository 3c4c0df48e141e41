/*
 * Interns texts under two reader-writer locks. A lookup holds only a shared lock on the ids table.
 * A new text takes the ids lock exclusively and then the names lock, so its id is its position in
 * the names list.
 */
#include "core/graph/lpg/dictionary.h"

#include <mutex>

namespace velmora {

uint32_t Dictionary::intern(std::string_view text) {
  {
    std::shared_lock lock(ids_mutex_);
    if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  }
  // The exclusive ids lock lets only one writer assign at a time, so no two texts can be given the
  // same id.
  std::unique_lock ids_lock(ids_mutex_);
  // Another writer may have added the text while no lock was held.
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  std::unique_lock names_lock(names_mutex_);
  const auto id = static_cast<uint32_t>(names_.size());
  ids_.emplace(std::string(text), id);
  names_.emplace_back(text);
  return id;
}

std::optional<uint32_t> Dictionary::find(std::string_view text) const {
  std::shared_lock lock(ids_mutex_);
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  return std::nullopt;
}

std::optional<SharedString> Dictionary::name(uint32_t id) const {
  std::shared_lock lock(names_mutex_);
  if (id >= names_.size()) return std::nullopt;
  return names_[id];
}

std::vector<SharedString> Dictionary::names() const {
  std::shared_lock lock(names_mutex_);
  return names_;
}

size_t Dictionary::size() const {
  std::shared_lock lock(names_mutex_);
  return names_.size();
}

}  // namespace velmora
