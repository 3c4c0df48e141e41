/*
 * Writes text as an escaped, double-quoted literal and a double as a positional decimal without an
 * exponent. append_quoted works byte by byte and sends control bytes that have no short escape to
 * append_unicode_escape. append_double takes the shortest round-trip digits from std::to_chars in
 * scientific form and places the decimal point itself. quoted and format_double return the
 * appended text as a new string.
 */
#include "core/common/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace velmora {
namespace {

// Writes hex digits lowest first into digits and then emits them in reverse, giving lowercase with
// no leading zeros; eight slots cover any 32-bit value, and the do-while still writes one digit
// for zero.
void append_unicode_escape(std::string& out, uint32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    switch (byte) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_unicode_escape(out, byte);
    } else if (byte == 0xC2 && index + 1 < text.size() &&
               static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[index + 1]) <= 0x9F) {
      // The C1 control characters U+0080 to U+009F.
      append_unicode_escape(out, static_cast<unsigned char>(text[index + 1]));
      ++index;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form ("d.ddde+XX"), then laid out
  // positionally.
  char buffer[64];
  // For 1234.5 this gives "1.2345e+03", so digits becomes 12345 and exponent becomes 3.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  bool negative = false;
  if (!scientific.empty() && scientific.front() == '-') {
    negative = true;
    scientific.remove_prefix(1);
  }
  const size_t exponent_mark = scientific.find('e');
  std::string digits;
  for (char character : scientific.substr(0, exponent_mark)) {
    if (character != '.') digits += character;
  }
  const int exponent = std::atoi(std::string(scientific.substr(exponent_mark + 1)).c_str());
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  const int point = exponent + 1;
  if (negative) out += '-';
  // With point 4, 12345 splits into 1234.5; 0.05 is 5e-02, point -1, giving 0.05; 1e21 has point
  // 22, so twenty-one zeros follow the 1.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace velmora
