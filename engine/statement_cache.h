#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "adapters/query/gql/translator.h"
#include "core/common/error.h"
#include "core/planning/plan_limits.h"

namespace velmora {

// Translated statements by their text, so that a statement run again (a
// parameterised lookup in a loop, say) skips parsing and translation: only
// parameter substitution, checking, optimisation and planning run again.
// Translation depends on nothing but the text and the plan limits it is
// bounded by (those of the calling thread's stack), so a kept translation is
// used only under the limits it was made under. Holds at most `capacity`
// statements, dropping the one used least recently. Failures are not kept.
// Thread-safe.
class StatementCache {
 public:
  explicit StatementCache(size_t capacity = kDefaultCapacity);
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The translation of `query` under `limits`: a copy of the kept one, or a
  // new one, which is kept when it succeeds.
  Result<gql::Translation> translate(std::string_view query, const PlanLimits& limits);

  size_t size() const;

  static constexpr size_t kDefaultCapacity = 256;
  // Longer statements are translated every time: they are rarely repeated,
  // and keeping them would hold their text and plan.
  static constexpr size_t kMaximumTextLength = 4096;

 private:
  struct Entry {
    PlanLimits limits;
    std::shared_ptr<const gql::Translation> translation;
    // This entry's place in recent_, most recent first.
    std::list<std::string>::iterator recent;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::shared_ptr<const gql::Translation> find(std::string_view query, const PlanLimits& limits);
  void keep(std::string_view query, const PlanLimits& limits, std::shared_ptr<const gql::Translation> translation);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  // The texts of entries_, the most recently used first.
  std::list<std::string> recent_;
};

}  // namespace velmora
