/*
 * Runs arbitrary bytes through the log reader, the record decoder and the snapshot loader, and
 * checks properties that must hold for any input, aborting through check when one breaks. The log
 * target reads the bytes as a log, then as one record payload, which it frames with append_frame
 * and reads back. The snapshot target loads the bytes as they are, loads them again with every
 * section checksum rewritten so that decoding gets past the checksum test, and decodes them as one
 * entity section.
 */
#include "adapters/storage/wal/fuzz/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/storage/wal/crc32.h"
#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/log_reader.h"
#include "adapters/storage/wal/snapshot.h"
#include "adapters/storage/wal/wal_record.h"

namespace velmora {
namespace {

// Aborting turns a broken property into a crash that the fuzzer records, with the property's name
// on stderr.
void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "Property broken: %s\n", property);
    std::abort();
  }
}

// Failing to encode a record that has just been decoded is itself a broken property.
std::string encoded(const WalRecord& record) {
  std::string payload;
  check(encode_record(record, payload).has_value(), "a decoded record encodes again");
  return payload;
}

// Takes everything and keeps count, so that decoding runs to the end.
class CountingSink final : public SnapshotSink {
 public:
  Status load_node(Node) override {
    ++nodes;
    return {};
  }
  Status load_edge(Edge) override {
    ++edges;
    return {};
  }
  Status load_counters(const SnapshotCounters& counters) override {
    // Only a weak bound is checked: once any node has loaded, the next node id must be above zero.
    check(nodes == 0 || counters.next_node_id > 0, "counters are above the ids loaded");
    return {};
  }
  uint64_t nodes = 0;
  uint64_t edges = 0;
};

// The first byte is the lowest.
uint32_t read_u32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t index = 0; index < 4; ++index) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[index])) << (8 * index);
  }
  return value;
}

// Rewrites the checksum of every section that fits in the bytes.
std::string with_repaired_checksums(std::string bytes) {
  // Sections follow the file header. Each is taken to hold a four-byte length at offset one of its
  // header, with a checksum after the header and payload, and that checksum is what this loop
  // recomputes.
  size_t position = log_format::kSnapshotFileHeaderSize;
  while (position + log_format::kSectionHeaderSize <= bytes.size()) {
    const uint64_t length = read_u32(std::string_view(bytes).substr(position + 1, 4));
    const uint64_t checksum_at = position + log_format::kSectionHeaderSize + length;
    // A section whose claimed length runs past the input ends the walk, leaving it and everything
    // after it untouched.
    if (checksum_at + log_format::kSectionChecksumSize > bytes.size()) break;
    // One running CRC covers the section header and then its payload.
    const uint32_t checksum =
        crc32_extend(crc32(std::string_view(bytes).substr(position, log_format::kSectionHeaderSize)),
                     std::string_view(bytes).substr(position + log_format::kSectionHeaderSize, length));
    for (size_t index = 0; index < 4; ++index) {
      bytes[checksum_at + index] = static_cast<char>((checksum >> (8 * index)) & 0xFF);
    }
    position = checksum_at + log_format::kSectionChecksumSize;
  }
  return bytes;
}

}  // namespace

int fuzz_log_frames(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  StringSource source(bytes);
  LogReader reader(source);
  // Each record read must move the valid end strictly forward and keep it within the input, so the
  // reader can neither stall nor claim bytes that are not there.
  uint64_t previous_end = 0;
  while (true) {
    auto record = reader.read_record();
    // Stops at an error or at the end of the log.
    if (!record || !*record) break;
    check(reader.valid_end() > previous_end && reader.valid_end() <= size, "frames advance within the input");
    previous_end = reader.valid_end();
  }

  // The second pass treats the whole input as one record payload.
  auto decoded = decode_record(bytes);
  std::string frame;
  check(append_frame(bytes, frame).has_value(), "any input fits in a frame");
  StringSource framed(frame);
  LogReader frame_reader(framed);
  auto read = frame_reader.read_record();
  // A payload that does not decode must fail the same way inside a frame, except the empty one.
  if (!decoded) {
    check(decoded.error().kind() == ErrorKind::Serialization, "a bad payload is a Serialization error");
    if (bytes.empty()) {
      // The frame of nothing is eight zero bytes, which read as room a writer
      // reserved: the end of the log.
      check(read && !*read && frame_reader.ended_in_reserved_room(), "an empty frame reads as the end of the log");
    } else {
      check(!read && read.error().kind() == ErrorKind::Serialization, "a framed bad payload is a Serialization error");
    }
    return 0;
  }
  // A decoded record must re-encode, decode again and re-encode to the same bytes, and its frame
  // must read back as a record with that same encoding.
  const std::string payload = encoded(*decoded);
  auto again = decode_record(payload);
  check(again.has_value(), "a re-encoded record decodes");
  check(encoded(*again) == payload, "encoding is stable");
  check(read && *read && encoded(**read) == payload, "a framed payload reads as it decodes");
  return 0;
}

// The first two loads ignore their results, since only crashes and broken properties matter here.
int fuzz_snapshot(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    CountingSink sink;
    (void)load_snapshot_bytes(bytes, sink);
  }
  {
    CountingSink sink;
    (void)load_snapshot_bytes(with_repaired_checksums(std::string(bytes)), sink);
  }
  // The lowest bit of the first byte picks the section kind and the rest is the section payload,
  // so one input can reach both node and edge decoding.
  if (size > 0) {
    const auto kind = (data[0] & 1) != 0 ? log_format::SnapshotSection::Edges : log_format::SnapshotSection::Nodes;
    std::vector<SharedString> names;
    CountingSink sink;
    uint64_t count = 0;
    auto decoded = decode_entity_section(kind, bytes.substr(1), names, sink, count);
    // On success the reported count must equal what reached the sink.
    if (decoded) check(count == sink.nodes + sink.edges, "every entity counted reaches the sink");
    if (!decoded) check(decoded.error().kind() == ErrorKind::Serialization, "bad entities are Serialization errors");
  }
  return 0;
}

}  // namespace velmora
