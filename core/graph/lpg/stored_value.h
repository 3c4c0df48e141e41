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
//
// A slot may also carry a mark that says older committed values of it are
// kept for readers of earlier snapshots. The mark belongs to the slot: a slot
// constructed from another (moved when its table grows) takes it along, while
// assigning a value to a slot leaves the slot's own mark alone.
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

  // Neither a value nor the history mark: a slot that holds nothing at all.
  bool empty() const noexcept { return bytes_[0] == kEmpty; }
  bool has_value() const noexcept { return kind() != kEmpty; }
  bool is_short_text() const noexcept { return kind() == kShortText; }
  bool has_history() const noexcept { return (bytes_[0] & kHistoryMark) != 0; }
  void set_history(bool marked) noexcept {
    bytes_[0] = static_cast<unsigned char>(marked ? bytes_[0] | kHistoryMark : bytes_[0] & ~kHistoryMark);
  }
  // The text of a String kept in place; requires is_short_text().
  std::string_view short_text() const noexcept {
    return {reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]};
  }
  // The held Value; nullptr when the value is a short text or there is none.
  const Value* held() const noexcept { return kind() == kHeld ? held_value() : nullptr; }
  // The value as a Value: a short text becomes a new String. Requires has_value().
  Value to_value() const;
  // Starts loading what a copy of the value will touch beyond the slot.
  void prefetch_payload() const noexcept {
    if (const Value* value = held()) value->prefetch_payload();
  }

  // Drops the value; the history mark stays.
  void reset() noexcept {
    if (kind() == kHeld) held_value()->~Value();
    bytes_[0] = static_cast<unsigned char>(kEmpty | (bytes_[0] & kHistoryMark));
  }

 private:
  // bytes_[0] says what the slot holds. A short text keeps its length in
  // bytes_[1] and its bytes from bytes_[2] on; a held Value lives at
  // bytes_ + kValueOffset.
  static constexpr unsigned char kEmpty = 0;
  static constexpr unsigned char kHeld = 1;
  static constexpr unsigned char kShortText = 2;
  static constexpr unsigned char kHistoryMark = 0x80;
  static constexpr size_t kValueOffset = 8;

  unsigned char kind() const noexcept { return static_cast<unsigned char>(bytes_[0] & ~kHistoryMark); }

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
