/*
 * Writes and reads a compact binary format: variable-width unsigned integers, zigzag signed
 * integers, little-endian doubles, length-prefixed text and bytes, and tagged values. Encoder
 * appends to a caller's string; Decoder walks a view from its current position and reports short
 * or malformed input as Serialization errors naming the field. Lists and maps are written and read
 * with explicit stacks instead of recursion, both sides apply the same nesting limit counting only
 * non-empty containers, and map keys must come in strictly increasing order.
 */
#include "adapters/storage/wal/encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "adapters/storage/wal/log_format.h"

namespace velmora {
namespace {

using log_format::kMaxValueNesting;

// Writes the low `size` bytes of the value, least significant first; size must be at most 8, the
// buffer's length.
void put_little_endian(std::string& out, uint64_t value, size_t size) {
  char bytes[8];
  for (size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((value >> (8 * index)) & 0xFF);
  out.append(bytes, size);
}

// Inverse of put_little_endian for the 2, 4 or 8 bytes callers take; the first byte is the least
// significant.
uint64_t read_little_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t index = 0; index < bytes.size(); ++index) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[index])) << (8 * index);
  }
  return value;
}

bool is_container(const Value& value) { return value.is(ValueTag::List) || value.is(ValueTag::Map); }

size_t container_size(const Value& value) {
  return value.is(ValueTag::List) ? value.as_list().size() : value.as_map().size();
}

}  // namespace

// Values up to kLargestOneByteInteger are their own single byte; larger ones get a prefix byte
// naming 2, 4 or 8 little-endian bytes, the smallest width that holds the value. For example 300
// becomes the two-byte prefix followed by 2C 01.
void Encoder::put_varint(uint64_t value) {
  if (value <= log_format::kLargestOneByteInteger) {
    out_.push_back(static_cast<char>(value));
  } else if (value <= 0xFFFF) {
    out_.push_back(static_cast<char>(log_format::kTwoBytePrefix));
    put_little_endian(out_, value, 2);
  } else if (value <= 0xFFFFFFFF) {
    out_.push_back(static_cast<char>(log_format::kFourBytePrefix));
    put_little_endian(out_, value, 4);
  } else {
    out_.push_back(static_cast<char>(log_format::kEightBytePrefix));
    put_little_endian(out_, value, 8);
  }
}

void Encoder::put_zigzag(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  // Zigzag folds the sign into the lowest bit so small magnitudes stay short: 0, -1, 1, -2 become
  // 0, 1, 2, 3. The arithmetic shift gives all ones for negatives, so -1 becomes 0x...FE xor
  // 0x...FF = 1.
  put_varint((bits << 1) ^ static_cast<uint64_t>(value >> 63));
}

// The raw bit pattern is written, so negative zero and NaN payloads round-trip unchanged.
void Encoder::put_float64(double value) { put_little_endian(out_, std::bit_cast<uint64_t>(value), 8); }

void Encoder::put_text(std::string_view text) {
  // Length first, then the bytes unchanged; nothing here checks UTF-8, although Decoder::text
  // does.
  put_varint(text.size());
  out_.append(text);
}

// A scalar whole, or a container's tag and count: its elements follow.
void Encoder::put_value_header(const Value& value) {
  put_varint(static_cast<uint64_t>(value.tag()));
  switch (value.tag()) {
    case ValueTag::Null: break;
    case ValueTag::Bool: put_bool(value.as_bool()); break;
    case ValueTag::Int64: put_zigzag(value.as_int64()); break;
    case ValueTag::Float64: put_float64(value.as_float64()); break;
    case ValueTag::String: put_text(value.as_string()); break;
    case ValueTag::Bytes: put_text(value.as_bytes()); break;
    case ValueTag::Timestamp: put_zigzag(value.as_timestamp().micros); break;
    // Only the count is written; put_value emits the elements after it.
    case ValueTag::List: put_varint(value.as_list().size()); break;
    case ValueTag::Map: put_varint(value.as_map().size()); break;
  }
}

Status Encoder::put_value(const Value& value) {
  // Containers being written, each with the position of its next element.
  struct Open {
    const Value* container;
    size_t next;
  };
  // Only containers with elements count towards the nesting limit; the reader
  // counts the same way.
  const size_t start = out_.size();
  std::vector<Open> open;
  put_value_header(value);
  // An empty container is complete with its header, so it never goes on the stack.
  if (is_container(value) && container_size(value) > 0) open.push_back({&value, 0});
  while (!open.empty()) {
    Open& top = open.back();
    // All elements written: the container is finished and its parent resumes.
    if (top.next == container_size(*top.container)) {
      open.pop_back();
      continue;
    }
    const Value* element;
    if (top.container->is(ValueTag::List)) {
      element = &top.container->as_list()[top.next];
    } else {
      const MapEntry& entry = top.container->as_map()[top.next];
      // A map entry is its key as text followed by the value; the reader refuses keys that are not
      // strictly increasing, so entries go out in the order as_map holds them.
      put_text(entry.first.view());
      element = &entry.second;
    }
    // The position advances before any child is pushed, because push_back may reallocate the
    // vector and leave `top` dangling.
    ++top.next;
    put_value_header(*element);
    if (is_container(*element) && container_size(*element) > 0) {
      // The root counts as level one, so at most kMaxValueNesting non-empty containers are open at
      // once, the same limit Decoder::value applies.
      if (open.size() >= kMaxValueNesting) {
        // Everything this call appended is dropped, so a refused value leaves the output as it
        // was.
        out_.resize(start);
        return failure(Error::serialization("Value nests lists and maps more than " +
                                            std::to_string(kMaxValueNesting) + " levels deep"));
      }
      open.push_back({element, 0});
    }
  }
  return {};
}

Result<std::string_view> Decoder::take(size_t size, std::string_view what) {
  // The returned view points into the decoder's input, which must outlive it.
  if (size > remaining()) {
    return failure(Error::serialization("Truncated " + std::string(what) + ": needs " + std::to_string(size) +
                                        " bytes, " + std::to_string(remaining()) + " remain"));
  }
  const std::string_view piece = input_.substr(position_, size);
  position_ += size;
  return piece;
}

Result<uint64_t> Decoder::wide_varint(std::string_view what) {
  auto first = take(1, what);
  if (!first) return failure(std::move(first.error()));
  const auto prefix = static_cast<uint8_t>((*first)[0]);
  size_t width = 0;
  switch (prefix) {
    case log_format::kTwoBytePrefix: width = 2; break;
    case log_format::kFourBytePrefix: width = 4; break;
    case log_format::kEightBytePrefix: width = 8; break;
    case log_format::kSixteenBytePrefix:
      return failure(Error::serialization("Invalid length prefix in " + std::string(what) +
                                          ": a 16-byte integer does not fit in 64 bits"));
    case 255: return failure(Error::serialization("Invalid length prefix 255 in " + std::string(what)));
    // Any first byte that is not one of the prefixes is the value itself.
    default: return prefix;
  }
  auto bytes = take(width, what);
  if (!bytes) return failure(std::move(bytes.error()));
  return read_little_endian(*bytes);
}

Result<int64_t> Decoder::zigzag(std::string_view what) {
  auto raw = varint(what);
  if (!raw) return failure(std::move(raw.error()));
  // Undoes zigzag: ~(raw & 1) + 1 is zero for even raw and all ones for odd, so raw 3 gives 1 xor
  // all ones = -2.
  return static_cast<int64_t>((*raw >> 1) ^ (~(*raw & 1) + 1));
}

Result<double> Decoder::float64(std::string_view what) {
  auto bytes = take(8, what);
  if (!bytes) return failure(std::move(bytes.error()));
  return std::bit_cast<double>(read_little_endian(*bytes));
}

Result<bool> Decoder::boolean(std::string_view what) {
  auto byte = take(1, what);
  if (!byte) return failure(std::move(byte.error()));
  const auto raw = static_cast<uint8_t>((*byte)[0]);
  // Only 0 and 1 are accepted, so each boolean has exactly one encoding.
  if (raw > 1) {
    return failure(Error::serialization("Invalid boolean " + std::to_string(raw) + " in " + std::string(what)));
  }
  return raw == 1;
}

Result<std::string_view> Decoder::bytes(std::string_view what) {
  auto length = varint(what);
  if (!length) return failure(std::move(length.error()));
  return take(*length, what);
}

Result<std::string_view> Decoder::text(std::string_view what) {
  auto bytes_read = bytes(what);
  if (!bytes_read) return bytes_read;
  // Text must be valid UTF-8; Bytes values skip this check.
  if (!is_valid_utf8(*bytes_read)) return failure(Error::serialization("Invalid UTF-8 in " + std::string(what)));
  return bytes_read;
}

Result<uint64_t> Decoder::count(std::string_view what, size_t min_element_size) {
  auto value = varint(what);
  if (!value) return value;
  // A count that cannot fit in the remaining input is refused before anything is built for it:
  // with 10 bytes left and at least 2 bytes per map entry, a count of 6 fails since 6 > 5. A
  // minimum of 0 is treated as 1 to avoid dividing by zero.
  if (*value > remaining() / std::max<size_t>(min_element_size, 1)) {
    return failure(Error::serialization("Invalid " + std::string(what) + " " + std::to_string(*value) + ": only " +
                                        std::to_string(remaining()) + " bytes remain"));
  }
  return value;
}

Result<Value> Decoder::value() {
  // Lists and maps being read, innermost last. Values are built bottom-up, so
  // no recursion follows the nesting of the input.
  struct Open {
    bool is_map;
    uint64_t remaining;
    std::vector<Value> items;
    std::vector<MapEntry> entries;
    // Holds the key just read for the map entry whose value comes next, while items or entries
    // collect the finished children.
    PropertyKey key;
  };
  std::vector<Open> open;
  while (true) {
    // Inside a map every element is preceded by its key, which is read and checked before the
    // value's tag.
    if (!open.empty() && open.back().is_map) {
      auto key = text("map key");
      if (!key) return failure(std::move(key.error()));
      Open& map = open.back();
      // Keys must rise strictly, so a repeated key is refused just like one out of order; the
      // first entry has nothing to compare with.
      if (!map.entries.empty() && !(map.entries.back().first.view() < *key)) {
        return failure(Error::serialization("Map keys out of order or repeated"));
      }
      map.key = PropertyKey(*key);
    }
    auto tag = varint("value tag");
    if (!tag) return failure(std::move(tag.error()));
    Value done;
    switch (*tag) {
      // Null has no payload and leaves `done` default-constructed.
      case static_cast<uint64_t>(ValueTag::Null): break;
      case static_cast<uint64_t>(ValueTag::Bool): {
        auto flag = boolean("Bool value");
        if (!flag) return failure(std::move(flag.error()));
        done = Value::boolean(*flag);
        break;
      }
      case static_cast<uint64_t>(ValueTag::Int64): {
        auto number = zigzag("Int64 value");
        if (!number) return failure(std::move(number.error()));
        done = Value::int64(*number);
        break;
      }
      case static_cast<uint64_t>(ValueTag::Float64): {
        auto number = float64("Float64 value");
        if (!number) return failure(std::move(number.error()));
        done = Value::float64(*number);
        break;
      }
      case static_cast<uint64_t>(ValueTag::String): {
        auto string = text("String value");
        if (!string) return failure(std::move(string.error()));
        done = Value::string(*string);
        break;
      }
      case static_cast<uint64_t>(ValueTag::Bytes): {
        auto data = bytes("Bytes value");
        if (!data) return failure(std::move(data.error()));
        done = Value::bytes(*data);
        break;
      }
      case static_cast<uint64_t>(ValueTag::Timestamp): {
        auto micros = zigzag("Timestamp value");
        if (!micros) return failure(std::move(micros.error()));
        done = Value::timestamp(Timestamp{*micros});
        break;
      }
      case static_cast<uint64_t>(ValueTag::List):
      case static_cast<uint64_t>(ValueTag::Map): {
        const bool is_map = *tag == static_cast<uint64_t>(ValueTag::Map);
        // An element takes at least its tag; an entry its key length too.
        auto size = count(is_map ? "map entry count" : "list element count", is_map ? 2 : 1);
        if (!size) return failure(std::move(size.error()));
        // An empty container is a finished value at once and never counts toward the nesting
        // limit.
        if (*size == 0) {
          done = is_map ? Value::map({}) : Value::list({});
          break;
        }
        if (open.size() >= kMaxValueNesting) {
          return failure(Error::serialization("Value nests lists and maps more than " +
                                              std::to_string(kMaxValueNesting) + " levels deep"));
        }
        open.push_back(Open{is_map, *size, {}, {}, {}});
        // Back to the top of the loop to read the first element, with its key when this is a map.
        continue;
      }
      default: return failure(Error::serialization("Invalid value tag " + std::to_string(*tag)));
    }
    // Hand the finished value to its container, closing every container it
    // completes.
    while (true) {
      // A finished value with no open container is the top-level result.
      if (open.empty()) return done;
      Open& top = open.back();
      if (top.is_map) {
        top.entries.emplace_back(std::move(top.key), std::move(done));
      } else {
        top.items.push_back(std::move(done));
      }
      // While elements remain, the outer loop reads the next one; otherwise the completed
      // container becomes the finished value handed to its own parent.
      if (--top.remaining > 0) break;
      done = top.is_map ? Value::map(std::move(top.entries)) : Value::list(std::move(top.items));
      open.pop_back();
    }
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t position = 0;
  while (position < size) {
    // Runs of ASCII, eight bytes at a time.
    if (position + 8 <= size) {
      uint64_t word;
      // memcpy loads eight bytes without assuming alignment; a word with no high bit set is all
      // ASCII.
      std::memcpy(&word, bytes + position, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        position += 8;
        continue;
      }
    }
    const uint8_t lead = bytes[position];
    if (lead < 0x80) {
      ++position;
      continue;
    }
    size_t length;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms and F5 and above would exceed U+10FFFF,
    // so they fall to the else and are refused, as are stray continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (size - position < length) return false;
    // Only the second byte has a narrowed range; for example ED A0 80 would encode a surrogate and
    // fails because A0 is above 9F.
    if (bytes[position + 1] < low || bytes[position + 1] > high) return false;
    for (size_t index = 2; index < length; ++index) {
      // The remaining bytes must be continuation bytes, 80 to BF.
      if ((bytes[position + index] & 0xC0) != 0x80) return false;
    }
    position += length;
  }
  return true;
}

}  // namespace velmora
