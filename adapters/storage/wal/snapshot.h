#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/log_reader.h"
#include "adapters/storage/wal/posix_file.h"
#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// The id counters of a graph: every id handed out so far is below them, so a
// graph loaded from a snapshot never hands out an id again, even one whose
// node or edge was deleted.
struct SnapshotCounters {
  uint64_t next_node_id = 0;
  uint64_t next_edge_id = 0;

  friend bool operator==(const SnapshotCounters&, const SnapshotCounters&) = default;
};

// What a snapshot says about itself. It holds every change logged in the log
// files below `sequence`; recovery replays the files from `sequence` on.
struct SnapshotInfo {
  uint64_t sequence = 0;
  EpochId epoch;
  TxId tx;
  uint64_t time_ms = 0;

  friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

// The import keys of the nodes of one label, or some of them: each entry
// names a node by a value of its property `column` (all of kind `kind`).
struct SnapshotKeys {
  std::string label;
  std::string column;
  ValueTag kind = ValueTag::Null;
  std::vector<std::pair<Value, NodeId>> entries;
};

// Takes a snapshot's contents one at a time: every node, then every edge,
// then the import keys.
class SnapshotOutput {
 public:
  virtual Status add_node(const Node& node) = 0;
  virtual Status add_edge(const Edge& edge) = 0;
  virtual Status add_keys(const SnapshotKeys& keys) = 0;

 protected:
  ~SnapshotOutput() = default;
};

// The graph a snapshot is written from, as whoever holds the graph sees it.
// The snapshot must hold every change logged before its sequence; it may hold
// later ones too, since replaying a change over a graph that already has it
// changes nothing (each record states an absolute state).
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // Hands every node, then every edge, to `out`, and stops at the first
  // failure it returns.
  virtual Status write_entities(SnapshotOutput& out) = 0;
  // Asked after write_entities.
  virtual SnapshotCounters counters() = 0;
};

// Takes the contents of a snapshot being loaded: nodes, then edges, then the
// import keys (a label's possibly in several parts), then the counters.
// Whatever it returns as a failure ends the load with that failure.
class SnapshotSink {
 public:
  virtual Status load_node(Node node) = 0;
  virtual Status load_edge(Edge edge) = 0;
  // Dropped unless the sink keeps them.
  virtual Status load_keys(SnapshotKeys) { return {}; }
  virtual Status load_counters(const SnapshotCounters& counters) = 0;

 protected:
  ~SnapshotSink() = default;
};

// Writes a snapshot file section by section as the entities arrive, so that
// no more than about one section is ever held in memory. The file is written
// where it is asked; publishing it atomically is write_snapshot's job. After
// any failure the writer is done with: its file is to be discarded.
class SnapshotWriter final : public SnapshotOutput {
 public:
  // Creates (or truncates) the file and writes the magic and the header.
  static Result<std::unique_ptr<SnapshotWriter>> create(const std::filesystem::path& path, const SnapshotInfo& info);

  // Nodes must all come before the first edge, and edges before the keys.
  Status add_node(const Node& node) override;
  Status add_edge(const Edge& edge) override;
  Status add_keys(const SnapshotKeys& keys) override;
  // Writes the end section with the counters (raised above every id written)
  // and forces the file to disk.
  Status finish(const SnapshotCounters& counters);

  uint64_t bytes_written() const { return bytes_written_; }

 private:
  explicit SnapshotWriter(PosixFile file) : file_(std::move(file)) {}

  uint64_t name_number(std::string_view name);
  Status put_properties(const std::vector<MapEntry>& properties);
  Status switch_to(log_format::SnapshotSection kind);
  Status flush_section();
  Status write_section(log_format::SnapshotSection kind, std::string_view payload);

  PosixFile file_;
  uint64_t bytes_written_ = 0;
  log_format::SnapshotSection kind_ = log_format::SnapshotSection::Nodes;
  // Looked up by view, so that a name already numbered costs no allocation.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> name_numbers_;
  std::string new_names_;
  uint64_t new_name_count_ = 0;
  std::string entities_;
  uint64_t entity_count_ = 0;
  uint64_t node_count_ = 0;
  uint64_t edge_count_ = 0;
  uint64_t next_node_id_ = 0;
  uint64_t next_edge_id_ = 0;
  std::string section_;
};

// Writes a snapshot of `source` to `path`, so that a crash leaves either no
// file or a whole one: a temporary file, forced to disk, renamed, and the
// directory forced to disk. Returns the file's size.
Result<uint64_t> write_snapshot(const std::filesystem::path& path, const SnapshotInfo& info, SnapshotSource& source);

// Checks a snapshot's structure and every checksum without decoding entities:
// a snapshot that passes was written whole and has not been damaged since.
Result<SnapshotInfo> verify_snapshot(const std::filesystem::path& path);

// Loads a snapshot into `sink`. Every section's checksum is checked before its
// contents are decoded, and every count and length is checked against the
// bytes that remain, so a damaged or hostile file is an error, never a crash.
// On failure the sink may have received part of the graph.
Result<SnapshotInfo> load_snapshot(const std::filesystem::path& path, SnapshotSink& sink);
Result<SnapshotInfo> load_snapshot_bytes(std::string_view bytes, SnapshotSink& sink);

// Decodes the payload of one Keys section, with no checksum around it.
Result<SnapshotKeys> decode_keys_section(std::string_view payload);

// Decodes the payload of one Nodes or Edges section, with no checksum around
// it, as the fuzzer drives it. `names` are the names of earlier sections, and
// grow by the section's own.
Status decode_entity_section(log_format::SnapshotSection kind, std::string_view payload,
                             std::vector<SharedString>& names, SnapshotSink& sink, uint64_t& entity_count);

}  // namespace velmora
