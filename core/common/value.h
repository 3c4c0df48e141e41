#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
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
// result cells. A Value is a tag and one word. Texts, byte strings, lists and
// maps are immutable payloads shared by an atomic reference count, so copying
// a Value never copies them.
class Value {
 public:
  Value() noexcept : tag_(ValueTag::Null) { payload_.integer = 0; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(); }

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

  ValueTag tag() const noexcept { return tag_; }
  bool is_null() const noexcept { return tag_ == ValueTag::Null; }
  bool is(ValueTag tag) const noexcept { return tag_ == tag; }

  // Accessors require the matching tag.
  bool as_bool() const noexcept { return payload_.boolean; }
  int64_t as_int64() const noexcept { return payload_.integer; }
  double as_float64() const noexcept { return payload_.real; }
  Timestamp as_timestamp() const noexcept { return Timestamp{payload_.integer}; }
  std::string_view as_string() const noexcept { return payload_.text.view(); }
  std::string_view as_bytes() const noexcept { return payload_.text.view(); }
  // The shared text of a String or Bytes value.
  const SharedString& shared_text() const noexcept { return payload_.text; }
  std::span<const Value> as_list() const noexcept;
  // Map entries in ascending key order.
  std::span<const MapEntry> as_map() const noexcept;
  // The value stored under `key` in a Map, or nullptr.
  const Value* find_in_map(std::string_view key) const noexcept;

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
  struct MapRep {
    std::atomic<uint32_t> references{1};
    std::vector<MapEntry> entries;
  };

  union Payload {
    Payload() noexcept : integer(0) {}
    ~Payload() {}
    bool boolean;
    int64_t integer;  // Int64 and Timestamp
    double real;
    SharedString text;  // String and Bytes
    ListRep* list;
    MapRep* map;
  };

  void copy_from(const Value& other) noexcept;
  void move_from(Value& other) noexcept;
  void destroy() noexcept;

  ValueTag tag_;
  Payload payload_;
};

static_assert(sizeof(Value) == 16, "Value is a tag and one word");

// The name of a tag: "Null", "Bool", "Int64", ...
std::string_view tag_name(ValueTag tag);

}  // namespace velmora

template <>
struct std::hash<velmora::Value> {
  size_t operator()(const velmora::Value& value) const noexcept { return value.hash(); }
};
