/*
 * Checks the log record codec against fixed bytes: `record_table` pairs a record with its payload
 * in hex, and the round-trip test needs encoding to give exactly those bytes and decoding them to
 * give an equal record. Other tests cover how `LogBlock` frames a record, whether `decode_record`
 * reads past a record, which malformed payloads must fail and with what kind, marker
 * classification and `debug_text`, and a value too deep to encode. That last test also checks that
 * a block which refuses a record is left exactly as it was.
 */
#include "adapters/storage/wal/wal_record.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::from_hex;
using testing::to_hex;

// A failed encode is recorded as a test failure here, but the caller still gets whatever `out`
// holds and goes on comparing it.
std::string payload_of(const WalRecord& record) {
  std::string out;
  EXPECT_TRUE(encode_record(record, out).has_value());
  return out;
}

// Every member, with fields that exercise each encoding.
WalRecord::ImportKeys import_keys(NodeId first, std::vector<std::string> labels, std::string column,
                                 std::vector<Value> keys) {
  // The keys are moved into a shared const vector, the form the `ImportKeys` member holds them in.
  return {first, std::move(labels), std::move(column), std::make_shared<const std::vector<Value>>(std::move(keys))};
}

// Each hex string is spaced uppercase, the same form `to_hex` produces, so the first check can
// compare text directly.
std::vector<std::pair<WalRecord, const char*>> record_table() {
  return {
      {WalRecord::CreateNode{NodeId(300), {"Person", "é"}}, "00 FB 2C 01 02 06 50 65 72 73 6F 6E 02 C3 A9"},
      {WalRecord::CreateNode{NodeId(1), {}}, "00 01 00"},
      {WalRecord::DeleteNode{NodeId(5)}, "01 05"},
      {WalRecord::CreateEdge{EdgeId(70000), NodeId(1), NodeId(2), "KNOWS"},
       "02 FC 70 11 01 00 01 02 05 4B 4E 4F 57 53"},
      {WalRecord::DeleteEdge{EdgeId(251)}, "03 FB FB 00"},
      {WalRecord::SetNodeProperty{NodeId(5), "", Value::null()}, "04 05 00 00"},
      {WalRecord::SetNodeProperty{NodeId(5), "age", Value::int64(-1)}, "04 05 03 61 67 65 02 01"},
      {WalRecord::SetEdgeProperty{EdgeId(9), "w", Value::float64(0.5)}, "05 09 01 77 03 00 00 00 00 00 00 E0 3F"},
      {WalRecord::TxCommit{TxId(2)}, "06 02"},
      {WalRecord::TxAbort{TxId(0)}, "07 00"},
      {WalRecord::Checkpoint{TxId(1)}, "08 01"},
      {WalRecord::RemoveNodeProperty{NodeId(5), "age"}, "09 05 03 61 67 65"},
      {WalRecord::RemoveEdgeProperty{EdgeId(9), "w"}, "0A 09 01 77"},
      {WalRecord::AddLabel{NodeId(5), "X"}, "0B 05 01 58"},
      {WalRecord::RemoveLabel{NodeId(5), "X"}, "0C 05 01 58"},
      {import_keys(NodeId(7), {"Person"}, "name", {Value::string("ab"), Value::string("c")}),
       "0D 07 01 06 50 65 72 73 6F 6E 04 6E 61 6D 65 02 04 02 61 62 04 01 63"},
      {import_keys(NodeId(300), {"A", "B"}, "id", {Value::int64(5)}), "0D FB 2C 01 02 01 41 01 42 02 69 64 01 02 0A"},
  };
}

// Each entry is checked both ways, and the ASSERT ends the whole test at the first payload that
// fails to decode, before `*decoded` is read.
TEST(WalRecordTest, EveryMemberEncodesToItsBytesAndBack) {
  for (const auto& [record, hex] : record_table()) {
    EXPECT_EQ(to_hex(payload_of(record)), hex) << debug_text(record);
    auto decoded = decode_record(from_hex(hex));
    ASSERT_TRUE(decoded.has_value()) << hex << ": " << decoded.error().to_text();
    EXPECT_EQ(*decoded, record) << debug_text(*decoded);
  }
}

// The expected frame is the four header bytes, then the payload, then the CRC32 of the payload
// alone, written by `u32_bytes`.
TEST(WalRecordTest, DeleteNodeFrame) {
  LogBlock block;
  ASSERT_TRUE(block.add(WalRecord::DeleteNode{NodeId(5)}).has_value());
  const std::string expected = from_hex("02 00 00 00 01 05") + testing::u32_bytes(crc32(from_hex("01 05")));
  EXPECT_EQ(to_hex(block.bytes()), to_hex(expected));
  EXPECT_EQ(block.record_count(), 1u);
}

// `decode_record` reads one record and stops, so trailing bytes are not an error; the frame, not
// the decoder, has to fix where a record ends.
TEST(WalRecordTest, BytesAfterTheRecordAreIgnored) {
  auto decoded = decode_record(from_hex("01 05 FF FF"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, WalRecord(WalRecord::DeleteNode{NodeId(5)}));
}

// A case passes only if decoding fails with the Serialization kind; any other error kind also
// fails it, and `why` labels the report.
TEST(WalRecordTest, MalformedPayloadsAreSerializationErrors) {
  const struct {
    const char* hex;
    const char* why;
  } cases[] = {
      {"", "no member index"},
      {"0E 05", "member index past the last member"},
      {"FB 00 01 05", "member index far past the last member"},
      {"FF", "invalid prefix"},
      {"FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "16-byte member index"},
      {"01", "DeleteNode without its id"},
      {"00 01 02 01 41", "CreateNode with fewer labels than its count"},
      {"00 01 01 02 C3 28", "label that is not UTF-8"},
      {"02 01 01 02 04 41", "CreateEdge with a truncated type"},
      {"04 05 01 61", "SetNodeProperty without its value"},
      {"04 05 01 61 0A", "SetNodeProperty with an unknown value tag"},
      {"05 05 01 FF 00", "property key that is not UTF-8"},
      {"06", "TxCommit without its transaction"},
      {"0C 05", "RemoveLabel without its label"},
      {"0D 07 01 01 41 01 6B 02 04 01 61", "ImportKeys with fewer keys than its count"},
      {"0D 07 01 01 41", "ImportKeys without its key column"},
  };
  for (const auto& test : cases) {
    auto decoded = decode_record(from_hex(test.hex));
    ASSERT_FALSE(decoded.has_value()) << test.why;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Serialization) << test.why;
  }
}

// `debug_text` escapes an inner quote with a backslash and prints labels as a bracketed list of
// quoted strings.
TEST(WalRecordTest, MarkersAndDebugText) {
  EXPECT_TRUE(WalRecord(WalRecord::TxCommit{TxId(1)}).is_marker());
  EXPECT_TRUE(WalRecord(WalRecord::TxAbort{TxId(1)}).is_marker());
  EXPECT_TRUE(WalRecord(WalRecord::Checkpoint{TxId(1)}).is_marker());
  EXPECT_FALSE(WalRecord(WalRecord::DeleteNode{NodeId(1)}).is_marker());
  EXPECT_EQ(debug_text(WalRecord::SetNodeProperty{NodeId(5), "a\"b", Value::int64(3)}),
            "SetNodeProperty(5, \"a\\\"b\", Int64(3))");
  EXPECT_EQ(debug_text(WalRecord::CreateNode{NodeId(1), {"A", "B"}}), "CreateNode(1, [\"A\", \"B\"])");
}

// The loop wraps the integer in one list per pass for kMaxValueNesting + 1 passes, so the value is
// nested one level past the limit.
TEST(WalRecordTest, AValueTooDeepForTheLogIsRefusedWithoutOutput) {
  Value deep = Value::int64(1);
  for (size_t level = 0; level <= log_format::kMaxValueNesting; ++level) deep = Value::list({deep});
  LogBlock block;
  ASSERT_TRUE(block.add(WalRecord::DeleteNode{NodeId(1)}).has_value());
  // Taken after a good record has been added, so the later checks prove the refused add neither
  // truncated the block nor left part of a frame behind.
  const std::string before(block.bytes());
  auto refused = block.add(WalRecord::SetNodeProperty{NodeId(1), "deep", deep});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Serialization);
  EXPECT_EQ(block.bytes(), before);
  EXPECT_EQ(block.record_count(), 1u);
}

}  // namespace
}  // namespace velmora
