#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "core/common/value.h"

namespace velmora {

// A property value as a column holds it, in the 24 bytes an optional Value
// would take. A short text, the most common kind of property value, is kept
// in place: reading it touches no memory beyond the slot, and storing it
// needs no allocation of its own. Every other value is held as a Value.
class StoredValue {
 public:
  // Texts of up to this many bytes are kept in place.
  static constexpr size_t kMaxShortText = 22;

  StoredValue() noexcept : bytes_{} {}
  explicit StoredValue(Value value) noexcept;
  StoredValue(const StoredValue& other) noexcept;
  StoredValue(StoredValue&& other) noexcept;
  StoredValue& operator=(const StoredValue& other) noexcept;
  StoredValue& operator=(StoredValue&& other) noexcept;
  ~StoredValue() { reset(); }

  bool empty() const noexcept { return bytes_[0] == kEmpty; }
  bool is_short_text() const noexcept { return bytes_[0] == kShortText; }
  // The text of a String kept in place; requires is_short_text().
  std::string_view short_text() const noexcept {
    return {reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]};
  }
  // The held Value; nullptr when the value is a short text or there is none.
  const Value* held() const noexcept { return bytes_[0] == kHeld ? held_value() : nullptr; }
  // The value as a Value: a short text becomes a new String. Requires !empty().
  Value to_value() const;
  // Starts loading what a copy of the value will touch beyond the slot.
  void prefetch_payload() const noexcept {
    if (const Value* value = held()) value->prefetch_payload();
  }

  void reset() noexcept {
    if (bytes_[0] == kHeld) held_value()->~Value();
    bytes_[0] = kEmpty;
  }

 private:
  // bytes_[0] says what the slot holds. A short text keeps its length in
  // bytes_[1] and its bytes from bytes_[2] on; a held Value lives at
  // bytes_ + kValueOffset.
  static constexpr unsigned char kEmpty = 0;
  static constexpr unsigned char kHeld = 1;
  static constexpr unsigned char kShortText = 2;
  static constexpr size_t kValueOffset = 8;

  Value* held_value() noexcept { return std::launder(reinterpret_cast<Value*>(bytes_ + kValueOffset)); }
  const Value* held_value() const noexcept {
    return std::launder(reinterpret_cast<const Value*>(bytes_ + kValueOffset));
  }
  void copy_from(const StoredValue& other) noexcept;
  void move_from(StoredValue& other) noexcept;

  alignas(Value) unsigned char bytes_[kValueOffset + sizeof(Value)];
};

static_assert(sizeof(StoredValue) == 24, "a stored value takes no more room than an optional Value");
static_assert(StoredValue::kMaxShortText == sizeof(StoredValue) - 2, "short texts fill the slot");

}  // namespace velmora
