#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"

namespace velmora {

// The bucket of a property value in a property index. Values that query
// equality (=, IN) can match share a bucket: booleans, texts, integers, and
// floats within the equality tolerance of an integer (filed under that
// integer). Integers beyond 2 to the power 53, other floats and values of
// other kinds have no bucket: an index cannot answer a lookup of them.
struct IndexKey {
  enum class Kind : uint8_t { Bool = 0, Number, Text };
  Kind kind = Kind::Number;
  int64_t number = 0;
  std::string text;

  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

// Not noexcept, so that the bucket table keeps each key's hash and growing it
// hashes no key again.
struct IndexKeyHash {
  size_t operator()(const IndexKey& key) const;
};

std::optional<IndexKey> index_key(const Value& value);

// One end of a range: a number (integer or float, not NaN) or a text.
struct IndexBound {
  Value value;
  bool inclusive = false;
};

// The values a range lookup asks for: those ordered (as query comparisons
// order them) above `lower` and below `upper`, or the texts that start with
// `prefix`. Both ends, when there are two, are numbers or both texts.
struct IndexRange {
  std::optional<IndexBound> lower;
  std::optional<IndexBound> upper;
  std::optional<std::string> prefix;
};

// One property index: the nodes carrying `label` filed by their value of
// `key`, as of the latest commit that changed it (`changed`). Not locked: the
// store guards it.
class PropertyIndex {
 public:
  PropertyIndex(std::string label, std::string key, LabelId label_id, PropertyKeyId key_id, bool unique)
      : label_(std::move(label)), key_(std::move(key)), label_id_(label_id), key_id_(key_id), unique_(unique) {}

  const std::string& label() const { return label_; }
  const std::string& key() const { return key_; }
  LabelId label_id() const { return label_id_; }
  PropertyKeyId key_id() const { return key_id_; }
  bool unique() const { return unique_; }
  EpochId changed() const { return changed_; }
  void set_changed(EpochId epoch) { changed_ = epoch; }

  // Files the node under `value`, or takes it out when `value` is null (it
  // lacks the label or the key, or is gone). True when the entry changed.
  bool set(uint64_t node, const Value* value);
  // The nodes filed under `key`.
  std::span<const uint64_t> holders(const IndexKey& key) const;
  // Every filed node whose value may lie in `range`: all that do, and perhaps
  // some that do not (the caller checks each). Nothing when the range is not
  // one an index answers (see IndexRange). Safe to call from several readers
  // at once, while no writer calls set.
  std::optional<std::vector<uint64_t>> range_holders(const IndexRange& range) const;
  size_t size() const { return entries_.size(); }

 private:
  // What the index keeps of a node's value: its bucket and, for a number, the
  // number as a float, as query comparisons order it against a float.
  struct Entry {
    std::optional<IndexKey> bucket;
    bool is_number = false;
    double number = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // The filed values in order, built by the first range lookup that needs
  // them and kept while few nodes change: the nodes changed since are
  // candidates of every lookup (`recent`), whatever their value now.
  struct Ordered {
    std::mutex mutex;
    std::optional<std::vector<std::pair<double, uint64_t>>> numbers;
    std::vector<uint64_t> not_a_number;
    std::optional<std::vector<std::pair<std::string, uint64_t>>> texts;
    std::vector<uint64_t> recent;
  };
  void note_change(uint64_t node);
  void file(const IndexKey& key, uint64_t node);

  std::string label_;
  std::string key_;
  LabelId label_id_;
  PropertyKeyId key_id_;
  bool unique_;
  EpochId changed_{0};
  // The nodes of one bucket: most values have one, kept without a vector.
  struct Holders {
    uint64_t one = 0;
    std::vector<uint64_t> many;  // all of them, when there are several
    std::span<const uint64_t> all() const { return many.empty() ? std::span<const uint64_t>(&one, 1) : many; }
    void add(uint64_t node);
    // False when none is left.
    bool remove(uint64_t node);
  };
  std::unordered_map<IndexKey, Holders, IndexKeyHash> buckets_;
  // Every filed node with its bucket (nothing for a value without one).
  std::unordered_map<uint64_t, Entry> entries_;
  std::unique_ptr<Ordered> ordered_ = std::make_unique<Ordered>();
};

}  // namespace velmora
