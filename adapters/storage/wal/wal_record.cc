/*
 * Turns WalRecord values into log payloads and back, and compares and prints them. decode_record
 * reads a varint member index, rejects indexes past the record type count, then decode_fields
 * reads that member's fields; encode_record writes the same index followed by the fields in the
 * same order, so a change to one side needs the same change to the other. operator== and
 * debug_text visit the variant with one branch per group of members that share a field layout, and
 * debug_text uses quoted to print texts escaped the way a String value prints them.
 */
#include "adapters/storage/wal/wal_record.h"

#include <type_traits>

#include "adapters/storage/wal/encoding.h"

namespace velmora {
namespace {

using log_format::RecordType;

// Unwraps a decoding step: `auto x = TRY(step)` in effect.
#define VELMORA_READ(name, expression)              \
  auto name = (expression);                         \
  if (!name) return failure(std::move(name.error()))

// Field order per member must match encode_record; the first field that fails to read ends
// decoding with that error, and no partial record is returned.
Result<WalRecord> decode_fields(Decoder& in, RecordType type) {
  switch (type) {
    case RecordType::CreateNode: {
      VELMORA_READ(id, in.varint("node id"));
      VELMORA_READ(count, in.count("label count", 1));
      WalRecord::CreateNode record{NodeId(*id), {}};
      // Space is reserved for the count the payload gave before any label is read.
      record.labels.reserve(*count);
      for (uint64_t index = 0; index < *count; ++index) {
        VELMORA_READ(label, in.text("label"));
        record.labels.emplace_back(*label);
      }
      return record;
    }
    case RecordType::DeleteNode: {
      VELMORA_READ(id, in.varint("node id"));
      return WalRecord::DeleteNode{NodeId(*id)};
    }
    case RecordType::CreateEdge: {
      VELMORA_READ(id, in.varint("edge id"));
      VELMORA_READ(source, in.varint("source node id"));
      VELMORA_READ(target, in.varint("target node id"));
      VELMORA_READ(edge_type, in.text("edge type"));
      return WalRecord::CreateEdge{EdgeId(*id), NodeId(*source), NodeId(*target), std::string(*edge_type)};
    }
    case RecordType::DeleteEdge: {
      VELMORA_READ(id, in.varint("edge id"));
      return WalRecord::DeleteEdge{EdgeId(*id)};
    }
    case RecordType::SetNodeProperty: {
      VELMORA_READ(id, in.varint("node id"));
      VELMORA_READ(key, in.text("property key"));
      VELMORA_READ(value, in.value());
      return WalRecord::SetNodeProperty{NodeId(*id), std::string(*key), std::move(*value)};
    }
    case RecordType::SetEdgeProperty: {
      VELMORA_READ(id, in.varint("edge id"));
      VELMORA_READ(key, in.text("property key"));
      VELMORA_READ(value, in.value());
      return WalRecord::SetEdgeProperty{EdgeId(*id), std::string(*key), std::move(*value)};
    }
    case RecordType::TxCommit: {
      VELMORA_READ(tx, in.varint("transaction id"));
      return WalRecord::TxCommit{TxId(*tx)};
    }
    case RecordType::TxAbort: {
      VELMORA_READ(tx, in.varint("transaction id"));
      return WalRecord::TxAbort{TxId(*tx)};
    }
    case RecordType::Checkpoint: {
      VELMORA_READ(tx, in.varint("transaction id"));
      return WalRecord::Checkpoint{TxId(*tx)};
    }
    case RecordType::RemoveNodeProperty: {
      VELMORA_READ(id, in.varint("node id"));
      VELMORA_READ(key, in.text("property key"));
      return WalRecord::RemoveNodeProperty{NodeId(*id), std::string(*key)};
    }
    case RecordType::RemoveEdgeProperty: {
      VELMORA_READ(id, in.varint("edge id"));
      VELMORA_READ(key, in.text("property key"));
      return WalRecord::RemoveEdgeProperty{EdgeId(*id), std::string(*key)};
    }
    case RecordType::AddLabel: {
      VELMORA_READ(id, in.varint("node id"));
      VELMORA_READ(label, in.text("label"));
      return WalRecord::AddLabel{NodeId(*id), std::string(*label)};
    }
    case RecordType::RemoveLabel: {
      VELMORA_READ(id, in.varint("node id"));
      VELMORA_READ(label, in.text("label"));
      return WalRecord::RemoveLabel{NodeId(*id), std::string(*label)};
    }
    // Fields are read in the order encode_record writes them: first node id, labels, key column,
    // then the keys.
    case RecordType::ImportKeys: {
      VELMORA_READ(first, in.varint("node id"));
      VELMORA_READ(label_count, in.count("label count", 1));
      WalRecord::ImportKeys record{NodeId(*first), {}, {}, {}};
      record.labels.reserve(*label_count);
      for (uint64_t index = 0; index < *label_count; ++index) {
        VELMORA_READ(label, in.text("label"));
        record.labels.emplace_back(*label);
      }
      VELMORA_READ(column, in.text("key column"));
      record.column = std::string(*column);
      VELMORA_READ(key_count, in.count("key count", 1));
      // The keys are collected in a fresh vector and then handed to the record, whose keys field
      // points to const values.
      auto keys = std::make_shared<std::vector<Value>>();
      keys->reserve(*key_count);
      for (uint64_t index = 0; index < *key_count; ++index) {
        VELMORA_READ(key, in.value());
        keys->push_back(std::move(*key));
      }
      record.keys = std::move(keys);
      return record;
    }
  }
  // Reached only for a type no case handles; decode_record's bound check keeps out-of-range
  // indexes from getting here.
  return failure(Error::internal("Unhandled WAL record type"));
}

#undef VELMORA_READ

// A text in double quotes, escaped as a String value prints it.
std::string quoted(std::string_view text) {
  // For text ab the printed form is String("ab"), 12 characters; substr(7, 4) drops the
  // 7-character String( prefix and the closing parenthesis, leaving "ab" with its quotes.
  const std::string printed = Value::string(text).debug_text();  // String("...")
  return printed.substr(7, printed.size() - 8);
}

}  // namespace

bool WalRecord::is_marker() const {
  const RecordType kind = type();
  return kind == RecordType::TxCommit || kind == RecordType::TxAbort || kind == RecordType::Checkpoint;
}

bool operator==(const WalRecord& a, const WalRecord& b) {
  // Checked first, so std::get on b.body below always finds the member that a holds and cannot
  // throw.
  if (a.body.index() != b.body.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using Member = std::decay_t<decltype(left)>;
        const Member& right = std::get<Member>(b.body);
        if constexpr (std::is_same_v<Member, WalRecord::CreateNode>) {
          return left.id == right.id && left.labels == right.labels;
        } else if constexpr (std::is_same_v<Member, WalRecord::CreateEdge>) {
          return left.id == right.id && left.source == right.source && left.target == right.target &&
                 left.type == right.type;
        } else if constexpr (std::is_same_v<Member, WalRecord::SetNodeProperty> ||
                             std::is_same_v<Member, WalRecord::SetEdgeProperty>) {
          // Values are compared with Value::equals, not ==.
          return left.id == right.id && left.key == right.key && left.value.equals(right.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveNodeProperty> ||
                             std::is_same_v<Member, WalRecord::RemoveEdgeProperty>) {
          return left.id == right.id && left.key == right.key;
        } else if constexpr (std::is_same_v<Member, WalRecord::AddLabel> ||
                             std::is_same_v<Member, WalRecord::RemoveLabel>) {
          return left.id == right.id && left.label == right.label;
        } else if constexpr (std::is_same_v<Member, WalRecord::TxCommit> ||
                             std::is_same_v<Member, WalRecord::TxAbort> ||
                             std::is_same_v<Member, WalRecord::Checkpoint>) {
          return left.tx == right.tx;
        } else if constexpr (std::is_same_v<Member, WalRecord::ImportKeys>) {
          // A null keys pointer counts as an empty list, so it equals a record holding an empty
          // vector.
          const size_t count = left.keys ? left.keys->size() : 0;
          if (left.first != right.first || left.labels != right.labels || left.column != right.column ||
              count != (right.keys ? right.keys->size() : 0)) {
            return false;
          }
          for (size_t index = 0; index < count; ++index) {
            if (!(*left.keys)[index].equals((*right.keys)[index])) return false;
          }
          return true;
        } else {
          // The remaining members, DeleteNode and DeleteEdge, hold only an id.
          return left.id == right.id;
        }
      },
      a.body);
}

std::string_view record_type_name(RecordType type) {
  switch (type) {
    case RecordType::CreateNode: return "CreateNode";
    case RecordType::DeleteNode: return "DeleteNode";
    case RecordType::CreateEdge: return "CreateEdge";
    case RecordType::DeleteEdge: return "DeleteEdge";
    case RecordType::SetNodeProperty: return "SetNodeProperty";
    case RecordType::SetEdgeProperty: return "SetEdgeProperty";
    case RecordType::TxCommit: return "TxCommit";
    case RecordType::TxAbort: return "TxAbort";
    case RecordType::Checkpoint: return "Checkpoint";
    case RecordType::RemoveNodeProperty: return "RemoveNodeProperty";
    case RecordType::RemoveEdgeProperty: return "RemoveEdgeProperty";
    case RecordType::AddLabel: return "AddLabel";
    case RecordType::RemoveLabel: return "RemoveLabel";
    case RecordType::ImportKeys: return "ImportKeys";
  }
  // Reached only for a value that none of the cases covers.
  return "Unknown";
}

// Example: CreateNode with id 0 and one label A prints as CreateNode(0, ["A"]); ImportKeys prints
// only the number of keys, not the keys.
std::string debug_text(const WalRecord& record) {
  std::string fields = std::visit(
      [](const auto& member) -> std::string {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, WalRecord::CreateNode>) {
          std::string out = std::to_string(member.id.value) + ", [";
          for (size_t index = 0; index < member.labels.size(); ++index) {
            if (index > 0) out += ", ";
            out += quoted(member.labels[index]);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<Member, WalRecord::CreateEdge>) {
          return std::to_string(member.id.value) + ", " + std::to_string(member.source.value) + ", " +
                 std::to_string(member.target.value) + ", " + quoted(member.type);
        } else if constexpr (std::is_same_v<Member, WalRecord::SetNodeProperty> ||
                             std::is_same_v<Member, WalRecord::SetEdgeProperty>) {
          return std::to_string(member.id.value) + ", " + quoted(member.key) + ", " + member.value.debug_text();
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveNodeProperty> ||
                             std::is_same_v<Member, WalRecord::RemoveEdgeProperty>) {
          return std::to_string(member.id.value) + ", " + quoted(member.key);
        } else if constexpr (std::is_same_v<Member, WalRecord::AddLabel> ||
                             std::is_same_v<Member, WalRecord::RemoveLabel>) {
          return std::to_string(member.id.value) + ", " + quoted(member.label);
        } else if constexpr (std::is_same_v<Member, WalRecord::TxCommit> ||
                             std::is_same_v<Member, WalRecord::TxAbort> ||
                             std::is_same_v<Member, WalRecord::Checkpoint>) {
          return std::to_string(member.tx.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::ImportKeys>) {
          std::string out = std::to_string(member.first.value) + ", [";
          for (size_t index = 0; index < member.labels.size(); ++index) {
            if (index > 0) out += ", ";
            out += quoted(member.labels[index]);
          }
          return out + "], " + quoted(member.column) + ", " + std::to_string(member.keys ? member.keys->size() : 0) +
                 " keys";
        } else {
          return std::to_string(member.id.value);
        }
      },
      record.body);
  return std::string(record_type_name(record.type())) + "(" + fields + ")";
}

Status encode_record(const WalRecord& record, std::string& out) {
  // Remembered before any byte is written, so a failure can cut out the whole partial record.
  const size_t start = out.size();
  Encoder encoder(out);
  // The variant index is written as the record type, which the type() function reads the same way.
  encoder.put_varint(record.body.index());
  Status status = std::visit(
      [&](const auto& member) -> Status {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, WalRecord::CreateNode>) {
          encoder.put_varint(member.id.value);
          encoder.put_varint(member.labels.size());
          for (const std::string& label : member.labels) encoder.put_text(label);
        } else if constexpr (std::is_same_v<Member, WalRecord::CreateEdge>) {
          encoder.put_varint(member.id.value);
          encoder.put_varint(member.source.value);
          encoder.put_varint(member.target.value);
          encoder.put_text(member.type);
        } else if constexpr (std::is_same_v<Member, WalRecord::SetNodeProperty> ||
                             std::is_same_v<Member, WalRecord::SetEdgeProperty>) {
          encoder.put_varint(member.id.value);
          encoder.put_text(member.key);
          // The value is the last field, so its status is the status of the whole record.
          return encoder.put_value(member.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveNodeProperty> ||
                             std::is_same_v<Member, WalRecord::RemoveEdgeProperty>) {
          encoder.put_varint(member.id.value);
          encoder.put_text(member.key);
        } else if constexpr (std::is_same_v<Member, WalRecord::AddLabel> ||
                             std::is_same_v<Member, WalRecord::RemoveLabel>) {
          encoder.put_varint(member.id.value);
          encoder.put_text(member.label);
        } else if constexpr (std::is_same_v<Member, WalRecord::TxCommit> ||
                             std::is_same_v<Member, WalRecord::TxAbort> ||
                             std::is_same_v<Member, WalRecord::Checkpoint>) {
          encoder.put_varint(member.tx.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::ImportKeys>) {
          encoder.put_varint(member.first.value);
          encoder.put_varint(member.labels.size());
          for (const std::string& label : member.labels) encoder.put_text(label);
          encoder.put_text(member.column);
          const size_t count = member.keys ? member.keys->size() : 0;
          encoder.put_varint(count);
          for (size_t index = 0; index < count; ++index) {
            // Stops at the first key that fails; the resize after the visit removes the keys
            // already written.
            if (Status status = encoder.put_value((*member.keys)[index]); !status) return status;
          }
        } else {
          encoder.put_varint(member.id.value);
        }
        // Every branch except the value-writing ones cannot fail.
        return {};
      },
      record.body);
  if (!status) out.resize(start);
  return status;
}

Result<WalRecord> decode_record(std::string_view payload) {
  Decoder in(payload);
  auto index = in.varint("record type");
  if (!index) return failure(std::move(index.error()));
  // Checked before the cast, so decode_fields never receives an index outside the record types.
  if (*index >= log_format::kRecordTypeCount) {
    return failure(Error::serialization("Unknown WAL record type " + std::to_string(*index)));
  }
  return decode_fields(in, static_cast<RecordType>(*index));
}

}  // namespace velmora
