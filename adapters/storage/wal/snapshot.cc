/*
 * Writes and reads snapshot files of a graph: an 8-byte magic and a little-endian u32 version,
 * then sections, each a kind byte, a u32 payload length, the payload and a CRC-32 over all three.
 * Sections come in a fixed order: one header section, node sections, edge sections, key sections,
 * and an end section holding totals and next-id counters. SnapshotWriter buffers encoded entities
 * and each name on its first use, and emits a section when the buffer reaches the target size.
 * read_snapshot enforces the same order; with a sink it decodes every entity and key into it, and
 * without one it checks only structure and checksums. Name numbers run across the whole file,
 * because every entity section appends its new names to one shared table.
 */
#include "adapters/storage/wal/snapshot.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "adapters/storage/wal/crc32.h"
#include "adapters/storage/wal/encoding.h"
#include "adapters/storage/wal/log_files.h"

namespace velmora {
namespace {

using log_format::SnapshotSection;

// A section is written once its entities reach this size; one entity larger
// than this makes a section of its own size.
constexpr size_t kSectionTarget = 1 << 20;
// Bytes are read in pieces of at most this size, so memory follows the bytes
// that actually arrive.
constexpr size_t kReadPiece = 1 << 20;
// The fewest bytes a node (id, label count, property count) and an edge (id,
// source, target, type, property count) take.
constexpr size_t kMinNodeSize = 3;
constexpr size_t kMinEdgeSize = 5;

// Appends `value` as four bytes, least significant first, so 513 becomes 01 02 00 00.
void put_u32(std::string& out, uint32_t value) {
  for (size_t index = 0; index < 4; ++index) out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

// Inverse of put_u32: reads the first four bytes of `bytes` as a little-endian value, so 01 02 00
// 00 gives 513; the caller must supply at least four bytes.
uint32_t get_u32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t index = 0; index < 4; ++index) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[index])) << (8 * index);
  }
  return value;
}

// Structural damage to the file is reported as storage corruption, while faults inside a payload's
// encoding are reported as serialization errors.
Error damaged(std::string detail) { return Error::storage(StorageError::corruption(std::move(detail))); }

// Used only to name a section in error messages; kind bytes outside the enum give "unknown".
std::string_view section_name(SnapshotSection kind) {
  switch (kind) {
    case SnapshotSection::Header: return "header";
    case SnapshotSection::Nodes: return "nodes";
    case SnapshotSection::Edges: return "edges";
    case SnapshotSection::End: return "end";
    case SnapshotSection::Keys: return "keys";
  }
  return "unknown";
}

// Binds the result of `expression` to `name` and returns its error from the enclosing function
// when it failed, so every decoding step stops at the first failure.
#define VELMORA_READ(name, expression) \
  auto name = (expression);            \
  if (!name) return failure(std::move(name.error()))

// Reads exactly `size` bytes into `out`; false when the source ends first.
Result<bool> read_exact(ByteSource& source, size_t size, std::string& out) {
  out.clear();
  // When the source knows how much is left, a length it cannot hold fails here without allocating
  // it; otherwise the loop below finds the end.
  if (auto remaining = source.remaining(); remaining && *remaining < size) return false;
  while (out.size() < size) {
    const size_t filled = out.size();
    const size_t piece = std::min(size - filled, kReadPiece);
    out.resize(filled + piece);
    VELMORA_READ(count, source.read(out.data() + filled, piece));
    // The buffer shrinks back to what actually arrived, and a read of zero bytes means the source
    // ended short of `size`.
    out.resize(filled + *count);
    if (*count == 0) return false;
  }
  return true;
}

// Decodes a property count and then, for each property, a key number into `names` and a value.
// Keys must be strictly ascending by name, so a list with a repeated key or an unsorted list is
// rejected rather than loaded.
Result<std::vector<MapEntry>> decode_properties(Decoder& in, const std::vector<SharedString>& names) {
  VELMORA_READ(count, in.count("property count", 2));
  std::vector<MapEntry> properties;
  properties.reserve(*count);
  for (uint64_t index = 0; index < *count; ++index) {
    VELMORA_READ(key, in.varint("property key number"));
    if (*key >= names.size()) return failure(Error::serialization("Unknown name number " + std::to_string(*key)));
    const SharedString& name = names[*key];
    // Comparing each name with the previous one is enough to enforce strict order over the whole
    // list.
    if (!properties.empty() && !(properties.back().first.view() < name.view())) {
      return failure(Error::serialization("Property keys out of order or repeated"));
    }
    VELMORA_READ(value, in.value());
    properties.emplace_back(PropertyKey(name), std::move(*value));
  }
  return properties;
}

// Any id field, whether node, edge, source or target, is rejected when it equals the invalid raw
// id.
Result<uint64_t> decode_id(Decoder& in, std::string_view what) {
  VELMORA_READ(id, in.varint(what));
  if (*id == NodeId::kInvalidRaw) return failure(Error::serialization("Invalid " + std::string(what)));
  return *id;
}

// Name numbers index the names read so far in this and earlier entity sections; a number at or
// past the end is an error.
Result<SharedString> decode_name(Decoder& in, const std::vector<SharedString>& names, std::string_view what) {
  VELMORA_READ(number, in.varint(what));
  if (*number >= names.size()) return failure(Error::serialization("Unknown name number " + std::to_string(*number)));
  return names[*number];
}

// Reads a whole snapshot: with a sink, decoding every entity into it; without
// one, checking only the structure and the checksums.
Result<SnapshotInfo> read_snapshot(ByteSource& source, SnapshotSink* sink) {
  std::string bytes;
  // A source shorter than the fixed file header counts as "not a snapshot" just like a wrong
  // magic.
  VELMORA_READ(has_header, read_exact(source, log_format::kSnapshotFileHeaderSize, bytes));
  if (!*has_header || std::string_view(bytes).substr(0, 8) != log_format::kSnapshotMagic) {
    return failure(damaged("Not a snapshot file"));
  }
  // The version follows the 8 magic bytes and must lie between the oldest readable version and the
  // current one, both inclusive.
  const uint32_t version = get_u32(std::string_view(bytes).substr(8));
  if (version < log_format::kOldestSnapshotVersion || version > log_format::kSnapshotVersion) {
    return failure(damaged("Unsupported snapshot version " + std::to_string(version)));
  }

  // State kept across sections: `info` doubles as the "header seen" flag, the flags enforce
  // section order, and the counts and next ids are compared with and merged into the end section.
  std::optional<SnapshotInfo> info;
  bool seen_edges = false;
  bool seen_keys = false;
  std::vector<SharedString> names;
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint64_t next_node_id = 0;
  uint64_t next_edge_id = 0;
  std::string header;
  while (true) {
    VELMORA_READ(has_section, read_exact(source, log_format::kSectionHeaderSize, header));
    if (!*has_section) return failure(damaged("Snapshot ends before its end section"));
    // The kind byte is cast without validation; values outside the enum reach the default case
    // below, after the checksum has passed.
    const auto kind = static_cast<SnapshotSection>(static_cast<uint8_t>(header[0]));
    const uint32_t length = get_u32(std::string_view(header).substr(1));
    // The length is checked against what remains before anything is read
    // for it, and trusted only once the checksum over it holds.
    VELMORA_READ(has_payload, read_exact(source, size_t{length} + log_format::kSectionChecksumSize, bytes));
    if (!*has_payload) return failure(damaged("Snapshot truncated inside a section"));
    const std::string_view payload = std::string_view(bytes).substr(0, length);
    // The checksum covers the five header bytes followed by the payload, matching the way
    // write_section computes it.
    if (crc32_extend(crc32(header), payload) != get_u32(std::string_view(bytes).substr(length))) {
      return failure(damaged("Snapshot checksum mismatch"));
    }

    // No section may come before the header, so `info` is always set when the end section returns
    // it.
    if (kind != SnapshotSection::Header && !info) return failure(damaged("Snapshot does not start with its header"));
    switch (kind) {
      case SnapshotSection::Header: {
        if (info) return failure(damaged("Snapshot has two headers"));
        Decoder in(payload);
        VELMORA_READ(sequence, in.varint("snapshot sequence"));
        VELMORA_READ(epoch, in.varint("snapshot epoch"));
        VELMORA_READ(tx, in.varint("snapshot transaction id"));
        VELMORA_READ(time_ms, in.varint("snapshot time"));
        if (!in.at_end()) return failure(Error::serialization("Stray bytes in snapshot header"));
        info = SnapshotInfo{*sequence, EpochId(*epoch), TxId(*tx), *time_ms};
        break;
      }
      case SnapshotSection::Nodes:
      case SnapshotSection::Edges: {
        // Nodes may not follow edges, and no entity may follow keys; edges may come with no nodes
        // at all.
        if (kind == SnapshotSection::Nodes && seen_edges) return failure(damaged("Snapshot nodes after its edges"));
        if (seen_keys) return failure(damaged("Snapshot entities after its keys"));
        seen_edges = seen_edges || kind == SnapshotSection::Edges;
        // Without a sink the payload is not decoded, so names stay empty and the end section's
        // counts go unchecked.
        if (sink == nullptr) break;
        uint64_t& count = kind == SnapshotSection::Nodes ? nodes : edges;
        uint64_t& next_id = kind == SnapshotSection::Nodes ? next_node_id : next_edge_id;
        // The sections' ids raise the counters, so that no id in the snapshot
        // is handed out again whatever its end section says.
        struct RaisingSink final : SnapshotSink {
          SnapshotSink& inner;
          uint64_t& next_id;
          RaisingSink(SnapshotSink& inner, uint64_t& next_id) : inner(inner), next_id(next_id) {}
          Status load_node(Node node) override {
            // With node ids 4 and 9, next_id ends at 10.
            next_id = std::max(next_id, node.id.value + 1);
            return inner.load_node(std::move(node));
          }
          Status load_edge(Edge edge) override {
            next_id = std::max(next_id, edge.id.value + 1);
            return inner.load_edge(std::move(edge));
          }
          // Counters reach the real sink only from the end section, so this forward is a no-op.
          Status load_counters(const SnapshotCounters&) override { return {}; }
        } raising(*sink, next_id);
        if (Status status = decode_entity_section(kind, payload, names, raising, count); !status) {
          return failure(std::move(status.error()));
        }
        break;
      }
      case SnapshotSection::Keys: {
        // Key sections exist only from version 2 on; an older file holding one is treated as
        // damaged.
        if (version < 2) return failure(damaged("Snapshot version " + std::to_string(version) + " has no keys"));
        seen_keys = true;
        if (sink == nullptr) break;
        VELMORA_READ(keys, decode_keys_section(payload));
        if (Status status = sink->load_keys(std::move(*keys)); !status) return failure(std::move(status.error()));
        break;
      }
      case SnapshotSection::End: {
        Decoder in(payload);
        VELMORA_READ(node_count, in.varint("snapshot node count"));
        VELMORA_READ(edge_count, in.varint("snapshot edge count"));
        VELMORA_READ(name_count, in.varint("snapshot name count"));
        VELMORA_READ(counter_nodes, in.varint("next node id"));
        VELMORA_READ(counter_edges, in.varint("next edge id"));
        if (!in.at_end()) return failure(Error::serialization("Stray bytes in snapshot end section"));
        // One more byte after the end section means the file has trailing data.
        VELMORA_READ(stray, read_exact(source, 1, bytes));
        if (*stray) return failure(damaged("Stray bytes after the snapshot's end section"));
        if (sink != nullptr) {
          // The end section's totals must equal what was decoded, the name total included, since
          // names accumulate over all entity sections.
          if (*node_count != nodes || *edge_count != edges || *name_count != names.size()) {
            return failure(damaged("Snapshot counts do not match its contents"));
          }
          // Each counter is the larger of the stored value and one past the highest id seen: a
          // stored 7 with node ids up to 9 loads 10.
          const SnapshotCounters counters{std::max(*counter_nodes, next_node_id),
                                          std::max(*counter_edges, next_edge_id)};
          if (Status status = sink->load_counters(counters); !status) return failure(std::move(status.error()));
        }
        return *info;
      }
      default:
        return failure(damaged("Unknown snapshot section " + std::to_string(static_cast<unsigned>(kind))));
    }
  }
}

}  // namespace

// Decodes one key section: label, column, value kind, then entries of node id and value. Every
// value must carry the section's kind, and no bytes may follow the last entry. Each section
// repeats label, column and kind, so a label split over several sections decodes the same way each
// time.
Result<SnapshotKeys> decode_keys_section(std::string_view payload) {
  Decoder in(payload);
  SnapshotKeys keys;
  VELMORA_READ(label, in.text("label"));
  keys.label = std::string(*label);
  VELMORA_READ(column, in.text("key column"));
  keys.column = std::string(*column);
  VELMORA_READ(kind, in.varint("key kind"));
  // The kind must be a tag no greater than ValueTag::Map.
  if (*kind > static_cast<uint64_t>(ValueTag::Map)) {
    return failure(Error::serialization("Unknown key kind " + std::to_string(*kind)));
  }
  keys.kind = static_cast<ValueTag>(*kind);
  // An entry is at least a node id and a value's tag.
  VELMORA_READ(count, in.count("key count", 2));
  keys.entries.reserve(*count);
  for (uint64_t index = 0; index < *count; ++index) {
    VELMORA_READ(node, decode_id(in, "node id"));
    VELMORA_READ(value, in.value());
    if (value->tag() != keys.kind) return failure(Error::serialization("A key of another kind than its label's"));
    keys.entries.emplace_back(std::move(*value), NodeId(*node));
  }
  if (!in.at_end()) return failure(Error::serialization("Stray bytes in snapshot keys section"));
  return keys;
}

// Decodes one node or edge section. First come the names it introduces, appended to `names` so
// that later numbers can refer to them, then the entities. Each entity is passed to `sink` as soon
// as it is decoded, before the trailing-byte check, and `entity_count` grows only when the whole
// section has been read.
Status decode_entity_section(SnapshotSection kind, std::string_view payload, std::vector<SharedString>& names,
                             SnapshotSink& sink, uint64_t& entity_count) {
  Decoder in(payload);
  VELMORA_READ(name_count, in.count("name count", 1));
  // Names are appended in file order, matching the order in which SnapshotWriter::name_number
  // numbers them.
  for (uint64_t index = 0; index < *name_count; ++index) {
    VELMORA_READ(name, in.text("name"));
    names.emplace_back(*name);
  }
  const bool is_nodes = kind == SnapshotSection::Nodes;
  VELMORA_READ(count, in.count(is_nodes ? "node count" : "edge count", is_nodes ? kMinNodeSize : kMinEdgeSize));
  for (uint64_t index = 0; index < *count; ++index) {
    if (is_nodes) {
      Node node;
      VELMORA_READ(id, decode_id(in, "node id"));
      node.id = NodeId(*id);
      VELMORA_READ(label_count, in.count("label count", 1));
      node.labels.reserve(*label_count);
      for (uint64_t label = 0; label < *label_count; ++label) {
        VELMORA_READ(name, decode_name(in, names, "label number"));
        node.labels.push_back(std::move(*name));
      }
      VELMORA_READ(properties, decode_properties(in, names));
      node.properties = std::move(*properties);
      if (Status status = sink.load_node(std::move(node)); !status) return status;
    } else {
      Edge edge;
      VELMORA_READ(id, decode_id(in, "edge id"));
      VELMORA_READ(source, decode_id(in, "source node id"));
      VELMORA_READ(target, decode_id(in, "target node id"));
      VELMORA_READ(type, decode_name(in, names, "edge type number"));
      edge.id = EdgeId(*id);
      edge.source = NodeId(*source);
      edge.target = NodeId(*target);
      edge.type = std::move(*type);
      VELMORA_READ(properties, decode_properties(in, names));
      edge.properties = std::move(*properties);
      if (Status status = sink.load_edge(std::move(edge)); !status) return status;
    }
  }
  if (!in.at_end()) {
    return failure(Error::serialization("Stray bytes in snapshot " + std::string(section_name(kind)) + " section"));
  }
  // The count is added only after the whole section has decoded cleanly.
  entity_count += *count;
  return {};
}

// Opens and truncates `path`, then writes the magic, the current version and the header section;
// entities, keys and finish must follow on the returned writer.
Result<std::unique_ptr<SnapshotWriter>> SnapshotWriter::create(const std::filesystem::path& path,
                                                               const SnapshotInfo& info) {
  auto file = PosixFile::open(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return failure(std::move(file.error()));
  std::unique_ptr<SnapshotWriter> writer(new SnapshotWriter(std::move(*file)));
  std::string start(log_format::kSnapshotMagic);
  put_u32(start, log_format::kSnapshotVersion);
  if (Status status = writer->file_.write_all(start); !status) return failure(std::move(status.error()));
  writer->bytes_written_ = start.size();
  std::string header;
  Encoder encoder(header);
  encoder.put_varint(info.sequence);
  encoder.put_varint(info.epoch.value);
  encoder.put_varint(info.tx.value);
  encoder.put_varint(info.time_ms);
  if (Status status = writer->write_section(SnapshotSection::Header, header); !status) {
    return failure(std::move(status.error()));
  }
  return writer;
}

// Gives each distinct name the next number on its first use. The name's text goes into new_names_,
// so it is written in the same section as the first entity using it, which is what the reader
// expects.
uint64_t SnapshotWriter::name_number(std::string_view name) {
  auto found = name_numbers_.find(name);
  if (found != name_numbers_.end()) return found->second;
  const uint64_t number = name_numbers_.size();
  name_numbers_.emplace(std::string(name), number);
  Encoder(new_names_).put_text(name);
  ++new_name_count_;
  return number;
}

// Writes the property count, then a name number and encoded value for each property, in the order
// given; the reader rejects keys that are not strictly ascending.
Status SnapshotWriter::put_properties(const std::vector<MapEntry>& properties) {
  Encoder encoder(entities_);
  encoder.put_varint(properties.size());
  for (const auto& [key, value] : properties) {
    encoder.put_varint(name_number(key.view()));
    if (Status status = encoder.put_value(value); !status) return status;
  }
  return {};
}

// Enforces nodes, then edges, then keys: a change of kind flushes the buffered section first,
// while asking for nodes again after edges, or for any entities after keys, is an error.
Status SnapshotWriter::switch_to(SnapshotSection kind) {
  if (kind == kind_) return {};
  if (kind_ == SnapshotSection::Keys) return failure(Error::internal("Snapshot entities must come before its keys"));
  if (kind == SnapshotSection::Nodes) return failure(Error::internal("Snapshot nodes must come before its edges"));
  if (Status status = flush_section(); !status) return status;
  kind_ = kind;
  return {};
}

// Encodes one node into the buffer: id, label count, label name numbers and properties. The node
// count and the highest id seen feed the end section.
Status SnapshotWriter::add_node(const Node& node) {
  if (Status status = switch_to(SnapshotSection::Nodes); !status) return status;
  if (node.id.is_invalid()) return failure(Error::invalid_value("A snapshot cannot hold the invalid node id"));
  Encoder encoder(entities_);
  encoder.put_varint(node.id.value);
  encoder.put_varint(node.labels.size());
  for (const SharedString& label : node.labels) encoder.put_varint(name_number(label.view()));
  if (Status status = put_properties(node.properties); !status) return status;
  ++entity_count_;
  ++node_count_;
  next_node_id_ = std::max(next_node_id_, node.id.value + 1);
  // With a 1 MiB target, nodes of 300 KiB flush on the fourth one, and a single 3 MiB node flushes
  // alone as a 3 MiB section.
  return entities_.size() + new_names_.size() >= kSectionTarget ? flush_section() : Status();
}

// Same as add_node for an edge: id, source, target, type name number and properties. All three ids
// must be valid.
Status SnapshotWriter::add_edge(const Edge& edge) {
  if (Status status = switch_to(SnapshotSection::Edges); !status) return status;
  if (edge.id.is_invalid() || edge.source.is_invalid() || edge.target.is_invalid()) {
    return failure(Error::invalid_value("A snapshot cannot hold the invalid id"));
  }
  Encoder encoder(entities_);
  encoder.put_varint(edge.id.value);
  encoder.put_varint(edge.source.value);
  encoder.put_varint(edge.target.value);
  encoder.put_varint(name_number(edge.type.view()));
  if (Status status = put_properties(edge.properties); !status) return status;
  ++entity_count_;
  ++edge_count_;
  next_edge_id_ = std::max(next_edge_id_, edge.id.value + 1);
  return entities_.size() + new_names_.size() >= kSectionTarget ? flush_section() : Status();
}

// Flushes buffered entities, then writes this label's keys in sections of about the target size.
// Once kind_ is Keys, any later add_node or add_edge fails in switch_to.
Status SnapshotWriter::add_keys(const SnapshotKeys& keys) {
  if (Status status = flush_section(); !status) return status;
  kind_ = SnapshotSection::Keys;
  // Sections of about the target size, each naming the label again.
  size_t at = 0;
  // The do-while writes at least one section even when there are no entries, so every label
  // appears in the file.
  do {
    std::string payload;
    Encoder encoder(payload);
    encoder.put_text(keys.label);
    encoder.put_text(keys.column);
    encoder.put_varint(static_cast<uint64_t>(keys.kind));
    std::string entries;
    Encoder entry_encoder(entries);
    size_t count = 0;
    // The size is checked before each entry, so a section can exceed the target by at most one
    // entry.
    for (; at < keys.entries.size() && entries.size() < kSectionTarget; ++at, ++count) {
      const auto& [value, node] = keys.entries[at];
      if (node.is_invalid()) return failure(Error::invalid_value("A snapshot cannot hold the invalid node id"));
      if (value.tag() != keys.kind) return failure(Error::invalid_value("Keys of one label must be of one kind"));
      entry_encoder.put_varint(node.value);
      if (Status status = entry_encoder.put_value(value); !status) return status;
    }
    encoder.put_varint(count);
    payload += entries;
    if (Status status = write_section(SnapshotSection::Keys, payload); !status) return status;
  } while (at < keys.entries.size());
  return {};
}

// Emits buffered names and entities as one section of the current kind, laid out the way
// decode_entity_section reads it: name count, names, entity count, entities. It does nothing when
// the buffer is empty, and the buffers are reset before the write.
Status SnapshotWriter::flush_section() {
  if (entity_count_ == 0 && new_name_count_ == 0) return {};
  std::string payload;
  payload.reserve(new_names_.size() + entities_.size() + 18);
  Encoder encoder(payload);
  encoder.put_varint(new_name_count_);
  payload += new_names_;
  encoder.put_varint(entity_count_);
  payload += entities_;
  new_names_.clear();
  new_name_count_ = 0;
  entities_.clear();
  entity_count_ = 0;
  return write_section(kind_, payload);
}

// Frames and writes one section. The payload must fit the u32 length field. section_ is reused:
// first for the kind and length, then for the checksum.
Status SnapshotWriter::write_section(SnapshotSection kind, std::string_view payload) {
  if (payload.size() > UINT32_MAX) return failure(Error::serialization("Snapshot section of 4 GiB or more"));
  section_.clear();
  section_.push_back(static_cast<char>(kind));
  put_u32(section_, static_cast<uint32_t>(payload.size()));
  // The checksum covers the header then the payload, matching read_snapshot's check.
  const uint32_t checksum = crc32_extend(crc32(section_), payload);
  if (Status status = file_.write_all(section_); !status) return status;
  if (Status status = file_.write_all(payload); !status) return status;
  section_.clear();
  put_u32(section_, checksum);
  if (Status status = file_.write_all(section_); !status) return status;
  // bytes_written_ tracks the file's full size: file header plus every framed section.
  bytes_written_ += log_format::kSectionHeaderSize + payload.size() + log_format::kSectionChecksumSize;
  return {};
}

// Flushes any remaining entities, writes the end section and syncs the file. The next-id counters
// are the larger of the caller's counters and one past the highest id written.
Status SnapshotWriter::finish(const SnapshotCounters& counters) {
  if (Status status = flush_section(); !status) return status;
  std::string end;
  Encoder encoder(end);
  encoder.put_varint(node_count_);
  encoder.put_varint(edge_count_);
  encoder.put_varint(name_numbers_.size());
  encoder.put_varint(std::max(counters.next_node_id, next_node_id_));
  encoder.put_varint(std::max(counters.next_edge_id, next_edge_id_));
  if (Status status = write_section(SnapshotSection::End, end); !status) return status;
  return file_.sync();
}

// Writes the snapshot to a temporary file beside `path` and renames it over `path` only after
// finish succeeded. It then syncs the parent directory and returns the file's size in bytes.
Result<uint64_t> write_snapshot(const std::filesystem::path& path, const SnapshotInfo& info, SnapshotSource& source) {
  std::filesystem::path temporary = path;
  temporary += log_format::kTemporarySuffix;
  // Running the writing in a lambda makes every early return from VELMORA_READ land in `written`,
  // so the cleanup below runs on every failure path.
  auto written = [&]() -> Result<uint64_t> {
    VELMORA_READ(writer, SnapshotWriter::create(temporary, info));
    if (Status status = source.write_entities(**writer); !status) return failure(std::move(status.error()));
    if (Status status = (*writer)->finish(source.counters()); !status) return failure(std::move(status.error()));
    return (*writer)->bytes_written();
  }();
  if (written) {
    if (Status status = rename_file(temporary, path); !status) written = failure(std::move(status.error()));
  }
  if (!written) {
    (void)remove_file(temporary);
    return written;
  }
  // A bare file name has an empty parent, so the current directory is synced instead.
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  if (Status status = sync_directory(directory); !status) return failure(std::move(status.error()));
  return written;
}

// Checks a snapshot file's structure, order and checksums without decoding entities, and returns
// its header.
Result<SnapshotInfo> verify_snapshot(const std::filesystem::path& path) {
  VELMORA_READ(source, FileSource::open(path));
  return read_snapshot(*source, nullptr);
}

// Decodes the whole file into `sink`, including the count checks and counters that verification
// skips.
Result<SnapshotInfo> load_snapshot(const std::filesystem::path& path, SnapshotSink& sink) {
  VELMORA_READ(source, FileSource::open(path));
  return read_snapshot(*source, &sink);
}

// Same as load_snapshot, but over bytes already in memory.
Result<SnapshotInfo> load_snapshot_bytes(std::string_view bytes, SnapshotSink& sink) {
  StringSource source(bytes);
  return read_snapshot(source, &sink);
}

#undef VELMORA_READ

}  // namespace velmora
