/*
 * Test helpers for the log storage code. ScratchDirectory owns a temporary directory for its
 * lifetime. The byte helpers change strings in place to damage frames or rebuild checksums, and
 * u32_bytes writes the little-endian form the frames use. LogCapture and FileSizeLimit change
 * process-wide state, the log sink and the file size limit, for as long as they live, so only one
 * of each should be alive at a time. VectorSource and VectorSink feed and collect snapshot
 * contents in the order the snapshot interfaces expect.
 */
#pragma once

// Helpers shared by the log storage tests: a scratch directory, whole-file
// reads and writes, byte-damage helpers in the manner of a log test, log event
// capture, and bytes written as hex.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/storage/wal/crc32.h"
#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/snapshot.h"
#include "core/common/log.h"

namespace velmora::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's own buffer; on
  // failure the test fails but path_ still holds the pattern.
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-wal-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  // Removal errors are ignored so the destructor never throws.
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Opened in binary mode and truncated, so the bytes land exactly as given, NULs included.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "01 05" -> the two bytes 0x01 0x05.
inline std::string from_hex(std::string_view hex) {
  // Reads whitespace-separated tokens and parses each as base 16; a token that is not hex makes
  // stoul throw.
  std::string bytes;
  std::istringstream in{std::string(hex)};
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// Upper-case digits with one space between bytes: 0x01 0xAB gives "01 AB".
inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (size_t index = 0; index < bytes.size(); ++index) {
    if (index > 0) hex.push_back(' ');
    const auto byte = static_cast<uint8_t>(bytes[index]);
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// Little-endian: 1 gives the bytes 01 00 00 00.
inline std::string u32_bytes(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t index = 0; index < 4; ++index) bytes[index] = static_cast<char>((value >> (8 * index)) & 0xFF);
  return bytes;
}

// The frames of `records`, back to back.
inline std::string frames(const std::vector<WalRecord>& records) {
  // A record the block refuses fails the test but is left out of the returned bytes.
  LogBlock block;
  for (const WalRecord& record : records) EXPECT_TRUE(block.add(record).has_value());
  return std::string(block.bytes());
}

// Byte damage.
inline void increment_byte(std::string& bytes, size_t offset, int delta = 1) {
  // Wraps modulo 256: 0xFF plus 1 becomes 0x00.
  bytes[offset] = static_cast<char>(static_cast<uint8_t>(bytes[offset]) + delta);
}
// Bit 9 lands in byte 1 with mask 0x02.
inline void flip_bit(std::string& bytes, size_t bit) { bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8))); }
inline void shrink_size(std::string& bytes, size_t count) { bytes.resize(bytes.size() - count); }
// Rewrites the checksum of the frame at `offset` to match its (damaged) payload.
inline void fix_checksum(std::string& bytes, size_t offset) {
  // Reads the frame's little-endian length from its first four bytes; the payload follows, and its
  // checksum sits right after it at offset + 4 + length.
  uint32_t length = 0;
  for (size_t index = 0; index < 4; ++index) {
    length |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + index])) << (8 * index);
  }
  const std::string checksum = u32_bytes(crc32(std::string_view(bytes).substr(offset + 4, length)));
  bytes.replace(offset + 4 + length, 4, checksum);
}

// Collects the log events of one target while it lives.
class LogCapture {
 public:
  // Replaces the process-wide log sink; events may arrive from other threads, so they are appended
  // under the mutex.
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    set_log_sink([this](LogEvent event) {
      std::lock_guard lock(mutex_);
      if (event.target == target_) events_.push_back(std::move(event));
    });
  }
  // Clears the sink instead of restoring an earlier one.
  ~LogCapture() { set_log_sink(nullptr); }

  // Returns a copy taken under the lock, so callers can read it while logging continues.
  std::vector<LogEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> found;
    for (const LogEvent& event : events()) {
      if (event.level == level) found.push_back(event.message);
    }
    return found;
  }

 private:
  std::string target_;
  mutable std::mutex mutex_;
  std::vector<LogEvent> events_;
};

// Caps the size of files this process writes, so that writes past it fail
// as on a full disk (EFBIG), until the object goes.
class FileSizeLimit {
 public:
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process;
  // only the soft limit is lowered.
  explicit FileSizeLimit(uint64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back the limit saved at construction.
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_ {};
};

// Small graphs handed to snapshots, and taken from them.
inline std::vector<MapEntry> ordered(std::vector<MapEntry> properties) {
  // Passing the entries through Value::map gives them in the order a map value keeps, so
  // hand-built entities compare equal to loaded ones.
  const Value map = Value::map(std::move(properties));
  return std::vector<MapEntry>(map.as_map().begin(), map.as_map().end());
}

inline Node make_node(uint64_t id, std::vector<std::string> labels, std::vector<MapEntry> properties) {
  Node node;
  node.id = NodeId(id);
  for (const std::string& label : labels) node.labels.emplace_back(label);
  node.properties = ordered(std::move(properties));
  return node;
}

inline Edge make_edge(uint64_t id, uint64_t source, uint64_t target, std::string type, std::vector<MapEntry> properties) {
  Edge edge;
  edge.id = EdgeId(id);
  edge.source = NodeId(source);
  edge.target = NodeId(target);
  edge.type = SharedString(type);
  edge.properties = ordered(std::move(properties));
  return edge;
}

// Hands out nodes, then edges, then keys, the order SnapshotWriter requires, and returns the first
// failure unchanged.
class VectorSource final : public SnapshotSource {
 public:
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<SnapshotKeys> keys;
  SnapshotCounters counters_value;
  Status write_entities(SnapshotOutput& out) override {
    for (const Node& node : nodes) {
      if (Status status = out.add_node(node); !status) return status;
    }
    for (const Edge& edge : edges) {
      if (Status status = out.add_edge(edge); !status) return status;
    }
    for (const SnapshotKeys& label_keys : keys) {
      if (Status status = out.add_keys(label_keys); !status) return status;
    }
    return {};
  }
  SnapshotCounters counters() override { return counters_value; }
};

// Keeps the keys it is given; counters is optional so a test can tell whether load_counters was
// called at all.
class VectorSink final : public SnapshotSink {
 public:
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<SnapshotKeys> keys;
  std::optional<SnapshotCounters> counters;
  Status load_keys(SnapshotKeys loaded) override {
    keys.push_back(std::move(loaded));
    return {};
  }
  Status load_node(Node node) override {
    nodes.push_back(std::move(node));
    return {};
  }
  Status load_edge(Edge edge) override {
    edges.push_back(std::move(edge));
    return {};
  }
  Status load_counters(const SnapshotCounters& loaded) override {
    counters = loaded;
    return {};
  }
};

}  // namespace velmora::testing
