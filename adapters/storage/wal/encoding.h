#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/storage/wal/log_format.h"
#include "core/common/error.h"
#include "core/common/value.h"

namespace velmora {

// Writes the compact encoding of log_format.h onto the end of a byte string.
class Encoder {
 public:
  // "*out" must outlive the encoder.
  explicit Encoder(std::string& out) : out_(out) {}

  void put_varint(uint64_t value);
  void put_zigzag(int64_t value);
  void put_float64(double value);
  void put_bool(bool value) { out_.push_back(value ? '\1' : '\0'); }
  // Texts and byte strings alike: length, then the bytes.
  void put_text(std::string_view text);
  // Fails, leaving the output as it was, for a value that nests lists and
  // maps deeper than log_format::kMaxValueNesting.
  Status put_value(const Value& value);

 private:
  void put_value_header(const Value& value);

  std::string& out_;
};

// Reads the compact encoding from a byte range that may hold anything: every
// failure is a Serialization error naming what could not be read, and no
// length is trusted (or allocated for) beyond the bytes that remain.
class Decoder {
 public:
  // The bytes must outlive the decoder and the views it returns.
  explicit Decoder(std::string_view input) : input_(input) {}

  Result<uint64_t> varint(std::string_view what) {
    // Most integers are one byte: read those without the general path.
    if (position_ < input_.size()) {
      const auto first = static_cast<uint8_t>(input_[position_]);
      if (first <= log_format::kLargestOneByteInteger) {
        ++position_;
        return first;
      }
    }
    return wide_varint(what);
  }
  Result<int64_t> zigzag(std::string_view what);
  Result<double> float64(std::string_view what);
  Result<bool> boolean(std::string_view what);
  // A length-prefixed byte string, as it is.
  Result<std::string_view> bytes(std::string_view what);
  // A length-prefixed text that must be valid UTF-8.
  Result<std::string_view> text(std::string_view what);
  // A count of elements that take at least `min_element_size` bytes each; a
  // count that the remaining bytes cannot hold is refused before anyone
  // reserves room for it.
  Result<uint64_t> count(std::string_view what, size_t min_element_size);
  Result<Value> value();

  size_t remaining() const { return input_.size() - position_; }
  size_t position() const { return position_; }
  bool at_end() const { return position_ == input_.size(); }

 private:
  Result<uint64_t> wide_varint(std::string_view what);
  Result<std::string_view> take(size_t size, std::string_view what);

  std::string_view input_;
  size_t position_ = 0;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace velmora
