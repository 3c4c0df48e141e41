#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/ids.h"
#include "core/common/shared_string.h"

namespace velmora {

// Tags in their fixed order; every encoding of a value uses these numbers.
enum class ValueTag : uint8_t { Null = 0, Bool, Int64, Float64, String, Bytes, Timestamp, List, Map };

// A point in time: signed microseconds since 1970-01-01T00:00:00 UTC.
struct Timestamp {
  int64_t micros = 0;
  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;
};

// "Timestamp(1500000μs)".
std::string debug_text(Timestamp timestamp);

class Value;
using MapEntry = std::pair<PropertyKey, Value>;

// The one dynamic value of the system: properties, parameters, literals and
// result cells. A Value is sixteen bytes: a tag and its payload. Texts and
// byte strings of up to kInlineTextCapacity bytes live in the value itself;
// longer ones, lists and maps are immutable payloads shared by an atomic
// reference count. Copying a Value thus never copies a payload on the heap.
class Value {
 public:
  // The longest text or byte string held inline.
  static constexpr size_t kInlineTextCapacity = 14;

  Value() noexcept : bytes_{} {}
  Value(const Value& other) noexcept {
    if (other.holds_shared_payload()) {
      copy_shared_from(other);
    } else {
      std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    }
  }
  Value(Value&& other) noexcept { move_from(other); }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (holds_shared_payload()) release_shared();
      move_from(other);
    }
    return *this;
  }
  ~Value() {
    if (holds_shared_payload()) release_shared();
  }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool value) noexcept;
  static Value int64(int64_t value) noexcept;
  static Value float64(double value) noexcept;
  static Value string(std::string_view text);
  static Value string(SharedString text) noexcept;
  static Value bytes(std::string_view data);
  static Value bytes(SharedString data) noexcept;
  static Value timestamp(Timestamp timestamp) noexcept;
  static Value list(std::vector<Value> items);
  // Entries are ordered by key; of entries with equal keys the last one wins.
  static Value map(std::vector<MapEntry> entries);
  // The same map from entries moved out of `entries` (left holding empty
  // keys and nulls): one allocation, however many entries, when they come in
  // strictly ascending key order.
  static Value map_from_entries(std::span<MapEntry> entries);

  ValueTag tag() const noexcept { return static_cast<ValueTag>(bytes_[kTagByte]); }
  bool is_null() const noexcept { return tag() == ValueTag::Null; }
  bool is(ValueTag tag) const noexcept { return this->tag() == tag; }

  // Accessors require the matching tag. A text's view lives as long as this
  // value (not a copy of it) is neither changed nor destroyed.
  bool as_bool() const noexcept { return bytes_[kWordOffset] != 0; }
  int64_t as_int64() const noexcept { return word<int64_t>(); }
  double as_float64() const noexcept { return word<double>(); }
  Timestamp as_timestamp() const noexcept { return Timestamp{word<int64_t>()}; }
  std::string_view as_string() const noexcept { return text(); }
  std::string_view as_bytes() const noexcept { return text(); }
  // Starts loading a text's shared payload, ahead of a copy that will touch
  // its reference count; does nothing for any other value.
  void prefetch_payload() const noexcept {
    if (is_text() && bytes_[kTextSizeByte] == kSharedText) shared_text().prefetch();
  }
  std::span<const Value> as_list() const noexcept;
  // Map entries in ascending key order.
  std::span<const MapEntry> as_map() const noexcept;
  // The value stored under `key` in a Map, or nullptr.
  const Value* find_in_map(std::string_view key) const noexcept;
  // The same, trying the entry at `hint` first; `hint` is left at the
  // position of the entry found. Rows of the same shape find a key at the
  // same position, so a reader keeping its hint skips the search.
  const Value* find_in_map(std::string_view key, size_t& hint) const noexcept;

  // Same tag and equal payloads; doubles compare by IEEE equality.
  bool equals(const Value& other) const noexcept;
  friend bool operator==(const Value& a, const Value& b) noexcept { return a.equals(b); }

  // A hash consistent with `equals`.
  size_t hash() const noexcept;

  // The printed form, for example Int64(-42) or List([Int64(1), Int64(2)]).
  // The multi-line variant puts one list or map element per line.
  std::string debug_text(bool multi_line = false) const;
  void append_debug_text(std::string& out, bool multi_line = false, int indent = 0) const;

 private:
  struct ListRep {
    std::atomic<uint32_t> references{1};
    std::vector<Value> items;
  };
  // The entries follow the header in the same allocation.
  struct MapRep {
    std::atomic<uint32_t> references;
    uint32_t size;
    MapEntry* entries() noexcept { return std::launder(reinterpret_cast<MapEntry*>(this + 1)); }
    const MapEntry* entries() const noexcept { return std::launder(reinterpret_cast<const MapEntry*>(this + 1)); }
  };
  static MapRep* new_map_rep(std::span<MapEntry> entries);
  static void delete_map_rep(MapRep* rep) noexcept;

  // The layout of bytes_: the tag in byte 0. A text or byte string of at most
  // kInlineTextCapacity bytes has its length in byte 1 and its bytes from
  // byte 2 on; a longer one is a SharedString in the word at byte 8, with
  // kSharedText in byte 1. Every other payload is that word: a boolean, an
  // integer, a float, or a pointer to a shared list or map.
  static constexpr size_t kTagByte = 0;
  static constexpr size_t kTextSizeByte = 1;
  static constexpr size_t kInlineTextOffset = 2;
  static constexpr size_t kWordOffset = 8;
  static constexpr uint8_t kSharedText = 0xFF;
  static_assert(kInlineTextOffset + kInlineTextCapacity == 16);

  bool is_text() const noexcept { return is(ValueTag::String) || is(ValueTag::Bytes); }
  bool holds_shared_payload() const noexcept {
    return (is_text() && bytes_[kTextSizeByte] == kSharedText) || is(ValueTag::List) || is(ValueTag::Map);
  }
  std::string_view text() const noexcept {
    if (bytes_[kTextSizeByte] == kSharedText) return shared_text().view();
    return std::string_view(reinterpret_cast<const char*>(bytes_ + kInlineTextOffset), bytes_[kTextSizeByte]);
  }
  const SharedString& shared_text() const noexcept {
    return *std::launder(reinterpret_cast<const SharedString*>(bytes_ + kWordOffset));
  }
  SharedString& shared_text() noexcept { return *std::launder(reinterpret_cast<SharedString*>(bytes_ + kWordOffset)); }
  template <typename T>
  T word() const noexcept {
    T result;
    std::memcpy(&result, bytes_ + kWordOffset, sizeof(T));
    return result;
  }
  template <typename T>
  void set_word(T payload) noexcept {
    std::memcpy(bytes_ + kWordOffset, &payload, sizeof(T));
  }
  void set_text(ValueTag tag, std::string_view text);
  void set_text(ValueTag tag, SharedString text) noexcept;

  void copy_shared_from(const Value& other) noexcept;
  void move_from(Value& other) noexcept {
    if (other.is_text() && other.bytes_[kTextSizeByte] == kSharedText) {
      move_shared_text_from(other);
    } else {
      // Inline payloads and the pointers to shared lists and maps move bitwise.
      std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    }
    std::memset(other.bytes_, 0, sizeof(other.bytes_));
  }
  void move_shared_text_from(Value& other) noexcept;
  void release_shared() noexcept;

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(Value) == 16, "Value is sixteen bytes");

// The name of a tag: "Null", "Bool", "Int64", ...
std::string_view tag_name(ValueTag tag);

}  // namespace velmora

template <>
struct std::hash<velmora::Value> {
  size_t operator()(const velmora::Value& value) const noexcept { return value.hash(); }
};
