#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/storage/wal/log_format.h"
#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/value.h"

namespace velmora {

// One entry of the write-ahead log: a change to the graph or a marker. The
// order of the members is their index in the encoding (log_format.h); new
// members are only ever appended.
//
// Change records hold what replaying them needs, as absolute states (set this
// value, remove that key), so that applying a record twice leaves the same
// graph as applying it once. Markers close a writer's block: recovery applies
// change records only once a TxCommit or Checkpoint marker follows them, and
// forgets them at a TxAbort.
struct WalRecord {
  struct CreateNode {
    NodeId id;
    std::vector<std::string> labels;
  };
  struct DeleteNode {
    NodeId id;
  };
  struct CreateEdge {
    EdgeId id;
    NodeId source;
    NodeId target;
    std::string type;
  };
  struct DeleteEdge {
    EdgeId id;
  };
  struct SetNodeProperty {
    NodeId id;
    std::string key;
    Value value;
  };
  struct SetEdgeProperty {
    EdgeId id;
    std::string key;
    Value value;
  };
  struct TxCommit {
    TxId tx;
  };
  struct TxAbort {
    TxId tx;
  };
  struct Checkpoint {
    TxId tx;
  };
  struct RemoveNodeProperty {
    NodeId id;
    std::string key;
  };
  struct RemoveEdgeProperty {
    EdgeId id;
    std::string key;
  };
  struct AddLabel {
    NodeId id;
    std::string label;
  };
  struct RemoveLabel {
    NodeId id;
    std::string label;
  };
  // Not a change of the graph: the keys an import gave its nodes (see
  // ImportedKeys), told to whoever keeps them.
  struct ImportKeys {
    NodeId first;
    std::vector<std::string> labels;
    std::string column;
    std::shared_ptr<const std::vector<Value>> keys;
  };

  using Body = std::variant<CreateNode, DeleteNode, CreateEdge, DeleteEdge, SetNodeProperty, SetEdgeProperty, TxCommit,
                            TxAbort, Checkpoint, RemoveNodeProperty, RemoveEdgeProperty, AddLabel, RemoveLabel,
                            ImportKeys>;
  static_assert(std::variant_size_v<Body> == log_format::kRecordTypeCount);

  Body body;

  // Any member converts to a record.
  template <typename Member>
    requires(!std::is_same_v<std::remove_cvref_t<Member>, WalRecord> && std::is_constructible_v<Body, Member &&>)
  WalRecord(Member&& member) : body(std::forward<Member>(member)) {}

  log_format::RecordType type() const { return static_cast<log_format::RecordType>(body.index()); }
  // TxCommit, TxAbort and Checkpoint.
  bool is_marker() const;

  // Same member and equal fields (values by Value::equals).
  friend bool operator==(const WalRecord& a, const WalRecord& b);
};

// "CreateNode", "TxCommit", ...
std::string_view record_type_name(log_format::RecordType type);

// A readable one-line form for diagnostics: DeleteNode(5), SetNodeProperty(5, "age", Int64(3)).
std::string debug_text(const WalRecord& record);

// Appends the record's payload (member index, then fields). Fails, leaving
// `out` as it was, only for a value nested deeper than the log allows.
Status encode_record(const WalRecord& record, std::string& out);

// Reads one payload. An unknown member index, a truncated field, invalid UTF-8
// or an invalid length prefix is a Serialization error. Bytes after the record
// are ignored.
Result<WalRecord> decode_record(std::string_view payload);

}  // namespace velmora
