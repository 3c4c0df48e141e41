/*
 * Checks the compact encoding byte for byte. Each table pairs a value with its expected bytes: the
 * test encodes the value and compares the hex, then decodes those bytes and expects the same value
 * back with the decoder at the end. Helpers build the encoded bytes of a varint or a value, and
 * lists nested to a chosen depth. Beyond the round trips, the tests cover malformed input, which
 * must fail as a Serialization error, the nesting limit on both sides, UTF-8 validation and the
 * check of counts against the remaining bytes.
 */
#include "adapters/storage/wal/encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::from_hex;
using testing::to_hex;

// Encodes one unsigned integer alone, so tables can compare the encoding of a zigzagged signed
// value with the varint of its mapping.
std::string encoded_varint(uint64_t value) {
  std::string out;
  Encoder(out).put_varint(value);
  return out;
}

// On refusal this fails the test and yields the empty string, since a failed put_value leaves the
// output as it was.
std::string encoded_value(const Value& value) {
  std::string out;
  EXPECT_TRUE(Encoder(out).put_value(value).has_value());
  return out;
}

// A list nested `depth` levels deep around an integer.
Value nested_list(size_t depth) {
  // Depth 0 is the bare integer, and each pass wraps the previous value as the only element of a
  // new list, so nested_list(2) is a list holding a list holding 7.
  Value value = Value::int64(7);
  for (size_t level = 0; level < depth; ++level) value = Value::list({value});
  return value;
}

// Small integers are their own single byte; larger ones take a prefix byte followed by two, four
// or eight bytes, each value using the shortest width that holds it, so 65535 still fits two bytes
// and 65536 needs four.
TEST(EncodingTest, UnsignedIntegersTakeTheirPrefixedWidths) {
  const struct {
    uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {5, "05"},
      {250, "FA"},
      {251, "FB FB 00"},
      {300, "FB 2C 01"},
      {65535, "FB FF FF"},
      {65536, "FC 00 00 01 00"},
      {70000, "FC 70 11 01 00"},
      {4294967295u, "FC FF FF FF FF"},
      {4294967296u, "FD 00 00 00 00 01 00 00 00"},
      {std::numeric_limits<uint64_t>::max(), "FD FF FF FF FF FF FF FF FF"},
  };
  // Each case checks both directions, and at_end shows that the decoder consumed exactly the bytes
  // written.
  for (const auto& test : cases) {
    EXPECT_EQ(to_hex(encoded_varint(test.value)), test.hex) << test.value;
    const std::string bytes = from_hex(test.hex);
    Decoder in(bytes);
    auto decoded = in.varint("number");
    ASSERT_TRUE(decoded.has_value()) << test.hex;
    EXPECT_EQ(*decoded, test.value);
    EXPECT_TRUE(in.at_end());
  }
}

// The decoder accepts a wider form than the encoder would pick: five written with the two-byte
// prefix still reads as 5, so reading does not insist on the shortest form.
TEST(EncodingTest, LongerPrefixesThanNeededStillRead) {
  const std::string bytes = from_hex("FB 05 00");
  EXPECT_EQ(Decoder(bytes).varint("number").value(), 5u);
}

// Zigzag interleaves the signs so that small magnitudes stay small: 0, -1, 1, -2 and 2 map to 0
// through 4, and the two int64 extremes map to the two largest unsigned values, so every int64 has
// a mapping.
TEST(EncodingTest, SignedIntegersAreZigZagged) {
  const struct {
    int64_t value;
    uint64_t mapped;
  } cases[] = {
      {0, 0},
      {-1, 1},
      {1, 2},
      {-2, 3},
      {2, 4},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max() - 1},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
  };
  // The signed encoding must be exactly the varint of the mapped value, and it must decode back to
  // the original.
  for (const auto& test : cases) {
    std::string out;
    Encoder(out).put_zigzag(test.value);
    EXPECT_EQ(out, encoded_varint(test.mapped)) << test.value;
    EXPECT_EQ(Decoder(out).zigzag("number").value(), test.value);
  }
}

// Each value starts with one tag byte for its kind, then its payload in the primitive encodings
// above: booleans are one byte, integers and timestamps are zigzagged, doubles take eight bytes,
// texts and byte strings are length-prefixed, and lists and maps give a count and then their
// elements, with map keys as texts.
TEST(EncodingTest, ValuesHaveTheirTagThenPayload) {
  const struct {
    Value value;
    const char* hex;
  } cases[] = {
      {Value::null(), "00"},
      {Value::boolean(true), "01 01"},
      {Value::boolean(false), "01 00"},
      {Value::int64(-1), "02 01"},
      {Value::int64(1), "02 02"},
      {Value::float64(1.0), "03 00 00 00 00 00 00 F0 3F"},
      {Value::float64(-0.0), "03 00 00 00 00 00 00 00 80"},
      {Value::string(""), "04 00"},
      {Value::string("ab"), "04 02 61 62"},
      {Value::string("é"), "04 02 C3 A9"},
      {Value::bytes(std::string("\0\xFF", 2)), "05 02 00 FF"},
      {Value::timestamp({-1}), "06 01"},
      {Value::timestamp({1500000}), "06 FC C0 C6 2D 00"},
      {Value::list({}), "07 00"},
      {Value::list({Value::int64(1), Value::null()}), "07 02 02 02 00"},
      {Value::map({}), "08 00"},
      // Keys in ascending byte order, whatever order they were given in.
      {Value::map({{PropertyKey("b"), Value::int64(2)}, {PropertyKey("a"), Value::null()}}),
       "08 02 01 61 00 01 62 02 04"},
      {Value::list({Value::map({{PropertyKey("k"), Value::list({})}})}), "07 01 08 01 01 6B 07 00"},
  };
  // The encoding must match the expected hex exactly, and decoding it must give an equal value
  // with no bytes left over.
  for (const auto& test : cases) {
    EXPECT_EQ(to_hex(encoded_value(test.value)), test.hex) << test.value.debug_text();
    const std::string bytes = from_hex(test.hex);
    Decoder in(bytes);
    auto decoded = in.value();
    ASSERT_TRUE(decoded.has_value()) << test.hex << ": " << decoded.error().to_text();
    EXPECT_TRUE(decoded->equals(test.value)) << decoded->debug_text();
    EXPECT_TRUE(in.at_end());
  }
}

// NaN never compares equal, so the test confirms that the decoded value is still NaN and that
// encoding it again gives back the identical bytes.
TEST(EncodingTest, NanKeepsItsBitPattern) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bytes = encoded_value(Value::float64(nan));
  auto decoded = Decoder(bytes).value();
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::isnan(decoded->as_float64()));
  EXPECT_EQ(encoded_value(*decoded), bytes);
}

// Every case must fail: an empty buffer, bad or truncated integers, unknown tags, bad booleans,
// short texts, invalid UTF-8, counts beyond the input, and map keys that are out of order,
// repeated or not UTF-8. Only the error kind is checked, not its message.
TEST(EncodingTest, MalformedInputIsASerializationError) {
  const struct {
    const char* hex;
    const char* why;
  } cases[] = {
      {"", "nothing to read"},
      {"FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "16-byte integer"},
      {"FF", "invalid prefix"},
      {"FB 01", "truncated two-byte integer"},
      {"FC 01 02 03", "truncated four-byte integer"},
      {"FD 01 02 03 04 05 06 07", "truncated eight-byte integer"},
      {"09", "unknown value tag"},
      {"FB 00 01", "tag beyond the members"},
      {"01 02", "boolean neither 0 nor 1"},
      {"03 00 00 00", "truncated double"},
      {"04 03 61 62", "text shorter than its length"},
      {"04 FC FF FF FF FF 61", "length far beyond the input"},
      {"04 01 FF", "invalid UTF-8"},
      {"04 02 C0 80", "overlong UTF-8"},
      {"04 03 ED A0 80", "UTF-16 surrogate in UTF-8"},
      {"07 02 00", "list shorter than its count"},
      {"07 FD FF FF FF FF FF FF FF FF", "list count beyond the input"},
      {"08 01 01 61", "map entry without a value"},
      {"08 02 01 62 00 01 61 00", "map keys descending"},
      {"08 02 01 61 00 01 61 00", "map key repeated"},
      {"08 01 01 FF 00", "map key not UTF-8"},
  };
  for (const auto& test : cases) {
    const std::string bytes = from_hex(test.hex);
    auto decoded = Decoder(bytes).value();
    ASSERT_FALSE(decoded.has_value()) << test.why;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Serialization) << test.why;
  }
}

// The test pins the limit at exactly log_format::kMaxValueNesting levels, which must be accepted,
// and one level beyond it, which must be refused.
TEST(EncodingTest, NestingIsBoundedAlikeForWritingAndReading) {
  const size_t limit = log_format::kMaxValueNesting;
  // The deepest value the log takes round-trips...
  const std::string deepest = encoded_value(nested_list(limit));
  auto decoded = Decoder(deepest).value();
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_text();
  EXPECT_EQ(encoded_value(*decoded), deepest);

  // ...one level more is refused when written, leaving the output alone...
  std::string out = "x";
  // The output already holds one byte, so finding it still alone shows that a refused value
  // appends nothing, not even a partial header.
  auto refused = Encoder(out).put_value(nested_list(limit + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Serialization);
  EXPECT_EQ(out, "x");

  // ...and when read, however deep the input claims to go.
  std::string hostile;
  // A one-element list header repeated a hundred thousand times and closed by a null claims a
  // depth far past the limit in few bytes, and the decoder must turn it into an error.
  for (size_t level = 0; level < 100000; ++level) hostile += from_hex("07 01");
  hostile += from_hex("00");
  auto too_deep = Decoder(hostile).value();
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind(), ErrorKind::Serialization);
}

// The valid cases reach the one-, two-, three- and four-byte forms up to U+10FFFF. The invalid
// ones cover code points above it, overlong forms, surrogates, stray and bad continuation bytes,
// and sequences cut short, one of them right after eight ASCII bytes.
TEST(EncodingTest, Utf8Validation) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the word-wise path", true},
      {"h\xC3\xA9llo", true},                  // é
      {"\xE2\x82\xAC", true},                  // €
      {"\xF0\x9F\x98\x80", true},              // emoji
      {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\xC1\xBF", false},                     // overlong
      {"\xE0\x9F\xBF", false},                 // overlong
      {"\xF0\x8F\xBF\xBF", false},             // overlong
      {"\xED\xA0\x80", false},                 // surrogate
      {"\x80", false},                         // stray continuation
      {"abcdefgh\xC3", false},                 // cut short after a word of ASCII
      {"\xE2\x82", false},                     // cut short
      {"\xE2\x28\xA1", false},                 // bad continuation
      {"\xFF", false},
  };
  for (const auto& test : cases) EXPECT_EQ(is_valid_utf8(test.text), test.valid) << to_hex(test.text);
}

// Three elements of at least one byte fit in the three bytes after the count, but three of at
// least two bytes would need six, so the same count is refused when the minimum element size is
// two.
TEST(EncodingTest, CountsAreCheckedAgainstTheBytesThatRemain) {
  const std::string bytes = from_hex("03 AA BB CC");
  EXPECT_EQ(Decoder(bytes).count("items", 1).value(), 3u);
  auto refused = Decoder(bytes).count("items", 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Serialization);
}

}  // namespace
}  // namespace velmora
