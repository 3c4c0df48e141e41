/*
 * Keeps translated statements in a map keyed by their text, paired with a recency list that
 * decides which entry is dropped when the cache is full. translate asks find under the lock,
 * translates outside the lock on a miss, and stores a shared copy of a successful result through
 * keep. Each caller gets a Translation of its own. A kept entry is reused only when its stored
 * plan limits equal the caller's.
 */
#include "engine/statement_cache.h"

#include <utility>

namespace velmora {

StatementCache::StatementCache(size_t capacity) : capacity_(capacity) {}

Result<gql::Translation> StatementCache::translate(std::string_view query, const PlanLimits& limits) {
  if (std::shared_ptr<const gql::Translation> kept = find(query, limits)) {
    // The copy is made outside the lock; the kept plan is never changed.
    return gql::Translation(*kept);
  }
  auto translated = gql::translate_statement(query, limits);
  if (!translated) return translated;
  // A capacity of 0 keeps nothing, and texts longer than kMaximumTextLength are translated without
  // being kept.
  if (capacity_ > 0 && query.size() <= kMaximumTextLength) {
    keep(query, limits, std::make_shared<const gql::Translation>(*translated));
  }
  return translated;
}

size_t StatementCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<const gql::Translation> StatementCache::find(std::string_view query, const PlanLimits& limits) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(query);
  // A text kept under other limits counts as a miss, so translate makes a fresh translation and
  // keep then replaces this entry.
  if (found == entries_.end() || found->second.limits != limits) return nullptr;
  // splice moves the entry's list node to the front without invalidating the iterator stored in
  // Entry.
  recent_.splice(recent_.begin(), recent_, found->second.recent);
  return found->second.translation;
}

void StatementCache::keep(std::string_view query, const PlanLimits& limits,
                          std::shared_ptr<const gql::Translation> translation) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(query);
  if (found != entries_.end()) {
    // Translated under other limits (or by another thread at the same time):
    // the newer translation takes its place.
    found->second.limits = limits;
    found->second.translation = std::move(translation);
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return;
  }
  // When full, the back of recent_ is the least recently used text; its map entry is erased before
  // pop_back, while the string passed as the key still exists.
  if (entries_.size() >= capacity_) {
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  // The map key is a copy of the text just placed at the front of recent_, and the Entry records
  // that list position so that find and keep can move it later.
  recent_.emplace_front(query);
  entries_.emplace(recent_.front(), Entry{limits, std::move(translation), recent_.begin()});
}

}  // namespace velmora
