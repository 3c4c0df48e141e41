/*
 * Tests LogReader on logs built from frames by test helpers, reading each to its first outcome
 * that is not a record and sorting that outcome by error kind. Each byte string is read twice:
 * once through a StringSource that reports what remains, and once through a source that hands out
 * single bytes and reports nothing. Both reads must agree. Cases cover cuts at each part of a
 * frame, flipped bits, damaged lengths, undecodable payloads, zero-filled reserved room, buffer
 * growth and a real file.
 */
#include "adapters/storage/wal/log_reader.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::fix_checksum;
using testing::flip_bit;
using testing::frames;
using testing::from_hex;
using testing::increment_byte;
using testing::shrink_size;

enum class Outcome { Record, End, Io, Checksum, Decoding };

// A source that does not know how much remains, and hands out one byte at a
// time: the reader must buffer as bytes arrive.
class TrickleSource final : public ByteSource {
 public:
  explicit TrickleSource(std::string_view bytes) : bytes_(bytes) {}
  // Gives one byte per call and leaves remaining() unknown, so the reader cannot refuse an
  // overlong length up front and learns of the end only when a read returns 0.
  Result<size_t> read(char* into, size_t size) override {
    if (position_ == bytes_.size() || size == 0) return 0;
    *into = bytes_[position_++];
    return 1;
  }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// A Storage error must carry the exact checksum-mismatch text; any kind not listed fails the test
// and is counted as Io.
Outcome classify(const Result<std::optional<WalRecord>>& result) {
  if (result) return *result ? Outcome::Record : Outcome::End;
  switch (result.error().kind()) {
    case ErrorKind::Io: return Outcome::Io;
    case ErrorKind::Serialization: return Outcome::Decoding;
    case ErrorKind::Storage: {
      EXPECT_EQ(result.error().to_text(), "Storage error: Storage corruption: WAL checksum mismatch");
      return Outcome::Checksum;
    }
    default: ADD_FAILURE() << result.error().to_text(); return Outcome::Io;
  }
}

// Reads the log to its first non-record outcome; returns the records read
// and that outcome.
std::pair<std::vector<WalRecord>, Outcome> read_all(ByteSource& source) {
  LogReader reader(source);
  std::vector<WalRecord> records;
  while (true) {
    auto result = reader.read_record();
    const Outcome outcome = classify(result);
    if (outcome != Outcome::Record) return {records, outcome};
    records.push_back(std::move(**result));
  }
}

// Returns the StringSource result after requiring the trickling read to give the same records and
// outcome.
std::pair<std::vector<WalRecord>, Outcome> read_all(std::string_view bytes) {
  StringSource source(bytes);
  auto from_string = read_all(source);
  // The same answer when the reader cannot see the end coming.
  TrickleSource trickle(bytes);
  auto from_trickle = read_all(trickle);
  EXPECT_EQ(from_string.first, from_trickle.first);
  EXPECT_EQ(from_string.second, from_trickle.second);
  return from_string;
}

const std::vector<WalRecord> kRecords = {
    WalRecord::CreateNode{NodeId(1), {"Person"}},
    WalRecord::SetNodeProperty{NodeId(1), "name", Value::string("Ann")},
    WalRecord::TxCommit{TxId(1)},
};

TEST(LogReaderTest, ReadsFramesUntilTheEnd) {
  auto [records, outcome] = read_all(frames(kRecords));
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(outcome, Outcome::End);
  EXPECT_EQ(read_all("").second, Outcome::End);
}

// Cuts 1 to 3 leave a partial length field, which ends the log. From cut 4 on, a length has been
// read, so a missing payload or checksum is a truncated frame and an Io error. Only cut 10 yields
// the second record.
TEST(LogReaderTest, WhereTheLogEndsDecidesTheOutcome) {
  const std::string two = frames({kRecords[0], WalRecord::DeleteNode{NodeId(5)}});
  const size_t first_size = frames({kRecords[0]}).size();
  const struct {
    size_t cut;  // bytes kept of the second frame (4 + 2 + 4 bytes long)
    Outcome outcome;
  } cases[] = {
      {10, Outcome::End},  // exactly after the frame: nothing lost
      {0, Outcome::End},   // exactly after the first frame
      {1, Outcome::End},   // inside the next length field
      {2, Outcome::End},
      {3, Outcome::End},
      {4, Outcome::Io},    // a length and no payload
      {5, Outcome::Io},    // inside the payload
      {6, Outcome::Io},    // inside the checksum
      {9, Outcome::Io},
  };
  for (const auto& test : cases) {
    const std::string log = two.substr(0, first_size + test.cut);
    auto [records, outcome] = read_all(log);
    EXPECT_EQ(outcome, test.outcome) << "cut " << test.cut;
    EXPECT_EQ(records.size(), test.cut == 10 ? 2u : 1u) << "cut " << test.cut;
  }
}

TEST(LogReaderTest, FlippingAnyPayloadBitIsAChecksumMismatch) {
  const std::string log = frames({WalRecord::SetNodeProperty{NodeId(5), "key", Value::string("value")}});
  // The 8 bytes of length and checksum are excluded and bit offsets start at 32, past the length
  // field, so every flip lands in the payload and is caught by the CRC before decoding.
  const size_t payload_bits = (log.size() - 8) * 8;
  for (size_t bit = 0; bit < payload_bits; ++bit) {
    std::string damaged = log;
    flip_bit(damaged, 32 + bit);
    EXPECT_EQ(read_all(damaged).second, Outcome::Checksum) << "bit " << bit;
  }
}

TEST(LogReaderTest, FlippingAChecksumBitIsAChecksumMismatch) {
  std::string log = frames({WalRecord::DeleteNode{NodeId(5)}});
  // Bit 3 of the final byte lies in the stored checksum.
  flip_bit(log, (log.size() - 1) * 8 + 3);
  EXPECT_EQ(read_all(log).second, Outcome::Checksum);
}

// Adding ±1 to the low length byte moves where the checksum is read, which gives a mismatch.
// Adding 0x40 or 0x80 to the high byte makes the length at least 0x40000000. A StringSource
// refuses that from remaining(), and the trickling source fails on reaching its end; both are Io
// errors.
TEST(LogReaderTest, ADamagedLengthNeverReadsPastTheDamage) {
  const std::string good = frames(kRecords);
  const struct {
    size_t offset;
    int delta;
    Outcome outcome;
  } cases[] = {
      {0, 1, Outcome::Checksum},    // one byte too long: the checksum lands elsewhere
      {0, -1, Outcome::Checksum},   // one byte too short
      {3, 0x40, Outcome::Io},       // about a gigabyte: runs past the end
      {3, 0x80, Outcome::Io},
  };
  for (const auto& test : cases) {
    std::string damaged = good;
    increment_byte(damaged, test.offset, test.delta);
    auto [records, outcome] = read_all(damaged);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(outcome, test.outcome) << "offset " << test.offset << " delta " << test.delta;
  }
}

TEST(LogReaderTest, AChecksummedPayloadThatDoesNotDecodeIsASerializationError) {
  std::string log = frames({WalRecord::DeleteNode{NodeId(5)}, WalRecord::TxCommit{TxId(1)}});
  log[4] = 0x20;  // member index 32
  // With the checksum rewritten, the frame passes the CRC and the bad member index fails in
  // decoding as Serialization.
  fix_checksum(log, 0);
  auto [records, outcome] = read_all(log);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(outcome, Outcome::Decoding);
}

TEST(LogReaderTest, ZerosAfterTheLastFrameAreReservedRoom) {
  // Room a writer reserved ahead reads as the end, however much of it there
  // is; an empty frame (whose checksum of nothing is zero) followed by
  // anything else is damage.
  struct Case {
    std::string tail;
    size_t records;
    Outcome outcome;
    bool reserved;
  };
  const std::string one = frames({kRecords[0]});
  // 16 zeros are a zero length followed by zeros. 200000 zeros span several 64 KiB refills in
  // rest_is_zero. A zero length followed by any nonzero byte is a Serialization error. 8 zeros
  // form exactly an empty frame, still damage once anything follows.
  const std::vector<Case> cases = {
      {std::string(3, '\0'), 1, Outcome::End, true},
      {std::string(16, '\0'), 1, Outcome::End, true},
      {std::string(200000, '\0'), 1, Outcome::End, true},
      {std::string(16, '\0') + "\x01", 1, Outcome::Decoding, false},
      {std::string(150000, '\0') + one, 1, Outcome::Decoding, false},
      {std::string(8, '\0') + one, 1, Outcome::Decoding, false},
      {"", 1, Outcome::End, false},
  };
  for (const Case& test : cases) {
    const std::string log = one + test.tail;
    // A second reader over the same bytes, since read_all keeps its own; it is drained to end or
    // error so its final state can be checked.
    StringSource source(log);
    LogReader reader(source);
    auto [records, outcome] = read_all(log);
    EXPECT_EQ(records.size(), test.records) << test.tail.size();
    EXPECT_EQ(outcome, test.outcome) << test.tail.size();
    while (true) {
      auto record = reader.read_record();
      if (!record || !*record) break;
    }
    EXPECT_EQ(reader.ended_in_reserved_room(), test.reserved) << test.tail.size();
    // Zeros and damage never advance valid_end, so it stays at the one good frame in every case.
    EXPECT_EQ(reader.valid_end(), one.size());
  }
}

TEST(LogReaderTest, ValidEndFollowsTheLastGoodFrame) {
  std::string log = frames(kRecords);
  const size_t good = log.size();
  log += frames({WalRecord::DeleteNode{NodeId(1)}});
  // The appended frame is left incomplete, so the fourth read fails while valid_end stays at the
  // three good frames.
  shrink_size(log, 3);
  StringSource source(log);
  LogReader reader(source);
  for (size_t index = 0; index < kRecords.size(); ++index) ASSERT_TRUE(reader.read_record().has_value());
  EXPECT_EQ(reader.valid_end(), good);
  EXPECT_FALSE(reader.read_record().has_value());
  EXPECT_EQ(reader.valid_end(), good);
}

TEST(LogReaderTest, LargeFramesCrossTheBuffer) {
  std::vector<WalRecord> records;
  for (int index = 0; index < 5; ++index) {
    // Payloads of about 100000 bytes exceed the 64 KiB read size, so fill must grow its buffer and
    // frames straddle refills.
    records.push_back(WalRecord::SetNodeProperty{NodeId(index), "blob", Value::bytes(std::string(100000 + index, 'x'))});
  }
  auto [read, outcome] = read_all(frames(records));
  EXPECT_EQ(read, records);
  EXPECT_EQ(outcome, Outcome::End);
}

TEST(LogReaderTest, ReadsAFile) {
  testing::ScratchDirectory directory;
  // The two trailing bytes end inside a length field, which reads as the end of the log rather
  // than damage.
  testing::write_file(directory / "log", frames(kRecords) + from_hex("05 00"));
  auto source = FileSource::open(directory / "log");
  ASSERT_TRUE(source.has_value());
  auto [records, outcome] = read_all(*source);
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(outcome, Outcome::End);
  auto missing = FileSource::open(directory / "missing");
  ASSERT_FALSE(missing.has_value());
  // Opening a missing file fails as Io instead of giving an empty source.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace velmora
