#include "core/graph/lpg/stored_value.h"

#include <cstring>
#include <utility>

namespace velmora {

StoredValue::StoredValue(Value value) noexcept : bytes_{} {
  if (value.is(ValueTag::String) && value.as_string().size() <= kMaxShortText) {
    const std::string_view text = value.as_string();
    bytes_[0] = kShortText;
    bytes_[1] = static_cast<unsigned char>(text.size());
    if (!text.empty()) std::memcpy(bytes_ + 2, text.data(), text.size());
    return;
  }
  bytes_[0] = kHeld;
  new (bytes_ + kValueOffset) Value(std::move(value));
}

// A new slot made from another is the same slot moved or copied elsewhere (a
// table that grows), so it takes the history mark along.
StoredValue::StoredValue(const StoredValue& other) noexcept : bytes_{} {
  copy_from(other);
  set_history(other.has_history());
}

StoredValue::StoredValue(StoredValue&& other) noexcept : bytes_{} {
  move_from(other);
  set_history(other.has_history());
}

StoredValue& StoredValue::operator=(const StoredValue& other) noexcept {
  if (this != &other) {
    reset();
    copy_from(other);
  }
  return *this;
}

StoredValue& StoredValue::operator=(StoredValue&& other) noexcept {
  if (this != &other) {
    reset();
    move_from(other);
  }
  return *this;
}

Value StoredValue::to_value() const {
  if (is_short_text()) return Value::string(short_text());
  return *held_value();
}

// Both copy the value into a slot that holds none (after reset), keeping the
// destination's history mark: assigning a value to a slot leaves the mark.
void StoredValue::copy_from(const StoredValue& other) noexcept {
  const unsigned char mark = bytes_[0] & kHistoryMark;
  if (other.kind() == kHeld) {
    new (bytes_ + kValueOffset) Value(*other.held_value());
  } else {
    // A fixed-size copy is cheapest; every byte of a slot is initialised.
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  }
  bytes_[0] = static_cast<unsigned char>(other.kind() | mark);
}

// Like a moved-from optional Value, the source keeps holding a value (a Null
// or its short text), so that tables that count filled slots stay right.
void StoredValue::move_from(StoredValue& other) noexcept {
  if (other.kind() == kHeld) {
    const unsigned char mark = bytes_[0] & kHistoryMark;
    new (bytes_ + kValueOffset) Value(std::move(*other.held_value()));
    bytes_[0] = static_cast<unsigned char>(kHeld | mark);
  } else {
    copy_from(other);
  }
}

}  // namespace velmora
