#pragma once

// The byte formats of a database's log directory, written down once for the
// writer and the reader.
//
// Compact encoding (records, checkpoint metadata, snapshot contents):
//   unsigned integer  0..250: one byte; up to 0xFFFF: 251 + 2 bytes LE; up to
//                     0xFFFFFFFF: 252 + 4 bytes LE; otherwise 253 + 8 bytes LE.
//                     A first byte of 254 (a 16-byte integer) is refused, 255
//                     is invalid.
//   signed integer    zig-zag (0, -1, 1, -2 -> 0, 1, 2, 3), then unsigned.
//   double            8 bytes LE (the IEEE 754 bit pattern). Boolean: 0 or 1.
//   text              UTF-8 byte length, then the bytes. Byte string: the same.
//   list, variant     element count then elements; member index then fields.
//   Value             tag (ValueTag order), then: Bool one byte; Int64 and
//                     Timestamp zig-zag; Float64 double; String text; Bytes
//                     byte string; List count + Values; Map count + (key text,
//                     Value) in ascending byte order of the keys.
//
// Log file "wal_<sequence, at least 8 digits>.log": frames back to back, no
// file header. A frame is
//   u32 LE payload length n | n payload bytes (one record) | u32 LE CRC-32 of
//   the payload (zlib's CRC-32).
// A record is its RecordType followed by its fields (see wal_record.h).
// The writer reserves room ahead of its frames, so a file left by a crash may
// end in zeros: a length of 0 (no record is empty) followed by nothing but
// zeros ends the log; followed by anything else it is damage.
//
// "checkpoint.meta": four unsigned integers, nothing else: epoch, the log
// sequence the checkpoint starts, time in ms since 1970, transaction id.
//
// Snapshot "snapshot_<sequence, at least 8 digits>.snap": the graph as it was
// when the log reached that sequence. The 8-byte magic, a u32 LE version, then
// sections:
//   u8 SnapshotSection | u32 LE payload length | payload | u32 LE CRC-32 of the
//   kind byte, the length bytes and the payload.
// Sections come in the order Header, Nodes*, Edges*, Keys*, End, and nothing
// follows End (version 1 files have no Keys sections and are read as having
// no keys). Header: sequence, epoch, transaction id, time in ms. Nodes and
// Edges begin with the names (labels, edge types, property keys) they use first:
// count + texts, numbered on from the names of earlier sections. Then the
// entity count and the entities: a node is id, label count, label name
// numbers, property count, (key name number, Value) pairs; an edge is id,
// source, target, type name number, property count, pairs. Keys: some of
// the import keys of one label (a label's keys may take several sections):
// label text, key column text, key kind (ValueTag as an unsigned integer),
// entry count, then (node id, Value) per entry. End: node count, edge count,
// name count, next node id, next edge id.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::log_format {

inline constexpr uint8_t kLargestOneByteInteger = 250;
inline constexpr uint8_t kTwoBytePrefix = 251;
inline constexpr uint8_t kFourBytePrefix = 252;
inline constexpr uint8_t kEightBytePrefix = 253;
inline constexpr uint8_t kSixteenBytePrefix = 254;

// Records and values nest lists and maps at most this deep; a deeper value is
// refused when it is written, so every logged value can be read back.
inline constexpr size_t kMaxValueNesting = 1024;

inline constexpr size_t kFrameLengthSize = 4;
inline constexpr size_t kFrameChecksumSize = 4;
inline constexpr size_t kFrameOverhead = kFrameLengthSize + kFrameChecksumSize;

// Member indices of a record: 0 to 8 are fixed for good; later members are
// only ever appended. ImportKeys (13) is the keys a bulk import gave the nodes
// it created, logged in the import's block after its changes: the first node
// id, label count + label texts, the key column's text, key count + Values;
// key i names node first + i under each label.
enum class RecordType : uint8_t {
  CreateNode = 0,
  DeleteNode = 1,
  CreateEdge = 2,
  DeleteEdge = 3,
  SetNodeProperty = 4,
  SetEdgeProperty = 5,
  TxCommit = 6,
  TxAbort = 7,
  Checkpoint = 8,
  RemoveNodeProperty = 9,
  RemoveEdgeProperty = 10,
  AddLabel = 11,
  RemoveLabel = 12,
  ImportKeys = 13,
};
inline constexpr uint64_t kRecordTypeCount = 14;

inline constexpr std::string_view kLogFilePrefix = "wal_";
inline constexpr std::string_view kLogFileSuffix = ".log";
inline constexpr std::string_view kSnapshotFilePrefix = "snapshot_";
inline constexpr std::string_view kSnapshotFileSuffix = ".snap";
inline constexpr size_t kSequenceDigits = 8;
inline constexpr std::string_view kCheckpointMetaName = "checkpoint.meta";
inline constexpr std::string_view kIndexDefinitionsName = "indexes.meta";
// Appended to a file's name while it is written, before the rename that
// publishes it.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr std::string_view kLockFileName = "LOCK";

inline constexpr std::string_view kSnapshotMagic = "VELMSNAP";
inline constexpr uint32_t kSnapshotVersion = 2;
// The oldest version still read: it has no Keys sections.
inline constexpr uint32_t kOldestSnapshotVersion = 1;
inline constexpr size_t kSnapshotFileHeaderSize = 12;
inline constexpr size_t kSectionHeaderSize = 5;
inline constexpr size_t kSectionChecksumSize = 4;

enum class SnapshotSection : uint8_t { Header = 1, Nodes = 2, Edges = 3, End = 4, Keys = 5 };

}  // namespace velmora::log_format
