#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/id_table.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"
#include "core/graph/lpg/stored_value.h"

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

struct IndexKeyHash {
  size_t operator()(const IndexKey& key) const;
};

std::optional<IndexKey> index_key(const Value& value);

// An IndexKey whose text is borrowed, for lookups that need no key of their
// own.
struct IndexKeyView {
  IndexKey::Kind kind = IndexKey::Kind::Number;
  int64_t number = 0;
  std::string_view text;

  IndexKeyView() = default;
  IndexKeyView(IndexKey::Kind kind, int64_t number, std::string_view text) : kind(kind), number(number), text(text) {}
  explicit IndexKeyView(const IndexKey& key) : kind(key.kind), number(key.number), text(key.text) {}
};

std::optional<IndexKeyView> index_key_view(const Value& value);
size_t index_key_hash(const IndexKeyView& key);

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
  // The same for a value as a property column holds it, which must hold a
  // value.
  bool set(uint64_t node, const StoredValue& value);
  // The nodes filed under `key`, valid until the next call of set.
  std::span<const uint64_t> holders(const IndexKey& key) const { return holders(IndexKeyView(key)); }
  std::span<const uint64_t> holders(const IndexKeyView& key) const;
  // Calls visit(i, holders) for each of `keys` in order, with the nodes filed
  // under keys[i] (none for a missing key), valid until the next call of set.
  // For many keys at once: the table entries of the keys ahead are loaded
  // while earlier ones are looked up, so that their cache misses overlap.
  template <typename Visitor>
  void holders_each(std::span<const std::optional<IndexKey>> keys, Visitor&& visit) const;
  // Every filed node whose value may lie in `range`: all that do, and perhaps
  // some that do not (the caller checks each). Nothing when the range is not
  // one an index answers (see IndexRange). Safe to call from several readers
  // at once, while no writer calls set.
  std::optional<std::vector<uint64_t>> range_holders(const IndexRange& range) const;
  size_t size() const { return filed_; }

 private:
  // What the index makes of a value: its bucket, if it has one, and for a
  // number the number as a float, as query comparisons order it against a
  // float.
  struct Filing {
    std::optional<IndexKeyView> bucket;
    bool is_number = false;
    double number = 0;
  };
  static Filing filing_of(const Value& value);

  static constexpr uint32_t kNoBucket = UINT32_MAX;
  // What the index keeps of a filed node, in a table indexed by node id.
  struct Entry {
    uint32_t bucket = kNoBucket;
    bool filed = false;
    bool is_number = false;
    double number = 0;
    bool empty() const { return !filed; }
  };
  // The nodes of one bucket: most values have one, kept without a vector.
  struct Holders {
    uint64_t one = 0;
    std::vector<uint64_t> many;  // all of them, when there are several
    std::span<const uint64_t> all() const { return many.empty() ? std::span<const uint64_t>(&one, 1) : many; }
    void add(uint64_t node);
    // False when none is left.
    bool remove(uint64_t node);
  };
  // A value and its holders. A bucket without holders is free for reuse.
  struct Bucket {
    uint32_t hash = 0;  // the low bits, as in its slot
    IndexKey::Kind kind = IndexKey::Kind::Number;
    int64_t number = 0;
    std::string text;
    Holders holders;
    bool holds(const IndexKeyView& key) const { return kind == key.kind && number == key.number && text == key.text; }
  };
  // A slot of the open-addressing table over the buckets: the bucket's
  // number, or kNoBucket for a free slot, and the low bits of its hash, which
  // place it and show most mismatches without reading the bucket.
  struct Slot {
    uint32_t bucket = kNoBucket;
    uint32_t hash = 0;
  };
  // The bucket of `key`, or kNoBucket.
  uint32_t find_bucket(const IndexKeyView& key, size_t hash) const;
  // How far ahead holders_each loads the slot of a key, then its bucket.
  static constexpr size_t kPrefetchSlot = 16;
  static constexpr size_t kPrefetchBucket = 8;
  void prefetch_slot(size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // Loads the bucket that the first slot probed for `hash` names: the
  // bucket of the key when it sits at its home slot, as most do.
  void prefetch_bucket(size_t hash) const {
    if (slots_.empty()) return;
    const Slot& slot = slots_[hash & (slots_.size() - 1)];
    if (slot.bucket == kNoBucket) return;
    const auto* bucket = reinterpret_cast<const char*>(&buckets_[slot.bucket]);
    __builtin_prefetch(bucket);
    __builtin_prefetch(bucket + sizeof(Bucket) - 1);
  }
  // Adds `node` to the bucket of `key`, making the bucket when there is none.
  uint32_t file(const IndexKeyView& key, uint64_t node);
  // Takes `node` out of `bucket`, freeing the bucket when it empties.
  void unfile(uint32_t bucket, uint64_t node);
  void grow_slots();
  bool set_filing(uint64_t node, const Filing* filing);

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

  std::string label_;
  std::string key_;
  LabelId label_id_;
  PropertyKeyId key_id_;
  bool unique_;
  EpochId changed_{0};
  // Every filed node, with its bucket (none for a value without one). Node
  // ids are dense, so this is mostly a vector; see IdTable for stray ids.
  IdTable<Entry> entries_;
  size_t filed_ = 0;
  std::vector<Bucket> buckets_;
  std::vector<uint32_t> free_buckets_;
  // A power of two in size, at most half full, probed linearly.
  std::vector<Slot> slots_;
  size_t used_slots_ = 0;
  std::unique_ptr<Ordered> ordered_ = std::make_unique<Ordered>();
};

template <typename Visitor>
void PropertyIndex::holders_each(std::span<const std::optional<IndexKey>> keys, Visitor&& visit) const {
  // The hashes first, so that the steps ahead need not compute them twice.
  std::vector<size_t> hashes(keys.size());
  for (size_t position = 0; position < keys.size(); ++position) {
    if (keys[position]) hashes[position] = index_key_hash(IndexKeyView(*keys[position]));
  }
  for (size_t position = 0; position < keys.size(); ++position) {
    if (position + kPrefetchSlot < keys.size() && keys[position + kPrefetchSlot]) {
      prefetch_slot(hashes[position + kPrefetchSlot]);
    }
    if (position + kPrefetchBucket < keys.size() && keys[position + kPrefetchBucket]) {
      prefetch_bucket(hashes[position + kPrefetchBucket]);
    }
    if (!keys[position]) {
      visit(position, std::span<const uint64_t>());
      continue;
    }
    const uint32_t bucket = find_bucket(IndexKeyView(*keys[position]), hashes[position]);
    visit(position, bucket == kNoBucket ? std::span<const uint64_t>() : buckets_[bucket].holders.all());
  }
}

}  // namespace velmora
