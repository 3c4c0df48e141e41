/*
 * Translates committed graph changes to and from write-ahead-log records and appends each writer's
 * changes to the log. to_record and to_change map between the CommittedChange kinds and the
 * WalRecord alternatives. encode_change writes the same bytes straight from a borrowed ChangeView
 * without building a record, except for key imports, which go through to_record.
 * WalCommitLog::append encodes every change of a commit into one reused block and hands it to
 * WalManager::commit, which closes it with a TxCommit marker. claim_checkpoint lets one caller at
 * a time take on a checkpoint once the manager reports one due.
 */
#include "adapters/storage/wal/wal_commit_log.h"

#include <type_traits>
#include <utility>

#include "adapters/storage/wal/encoding.h"
#include "adapters/storage/wal/log_format.h"

namespace velmora {

WalRecord to_record(const CommittedChange& change) {
  using Kind = CommittedChange::Kind;
  // The change carries one raw id, and both typed ids are built from it; each case takes the one
  // its kind names.
  const NodeId node(change.id);
  const EdgeId edge(change.id);
  switch (change.kind) {
    case Kind::CreateNode: return WalRecord::CreateNode{node, change.labels};
    case Kind::CreateEdge: return WalRecord::CreateEdge{edge, change.source, change.target, change.text};
    case Kind::DeleteNode: return WalRecord::DeleteNode{node};
    case Kind::DeleteEdge: return WalRecord::DeleteEdge{edge};
    case Kind::SetNodeProperty: return WalRecord::SetNodeProperty{node, change.text, change.value};
    case Kind::SetEdgeProperty: return WalRecord::SetEdgeProperty{edge, change.text, change.value};
    case Kind::RemoveNodeProperty: return WalRecord::RemoveNodeProperty{node, change.text};
    case Kind::RemoveEdgeProperty: return WalRecord::RemoveEdgeProperty{edge, change.text};
    case Kind::AddLabel: return WalRecord::AddLabel{node, change.text};
    case Kind::RemoveLabel: return WalRecord::RemoveLabel{node, change.text};
    // encode_change below sends this kind through here, because a key import is encoded from the
    // whole change, not from a view.
    case Kind::ImportKeys: return WalRecord::ImportKeys{node, change.labels, change.text, change.keys};
  }
  return WalRecord::DeleteNode{node};
}

// Each alternative of the record's body is matched at compile time; alternatives with no case
// here, the markers, give nullopt.
std::optional<CommittedChange> to_change(const WalRecord& record) {
  return std::visit(
      [](const auto& member) -> std::optional<CommittedChange> {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, WalRecord::CreateNode>) {
          return CommittedChange::create_node(member.id, member.labels);
        } else if constexpr (std::is_same_v<Member, WalRecord::CreateEdge>) {
          return CommittedChange::create_edge(member.id, member.source, member.target, member.type);
        } else if constexpr (std::is_same_v<Member, WalRecord::DeleteNode>) {
          return CommittedChange::delete_node(member.id);
        } else if constexpr (std::is_same_v<Member, WalRecord::DeleteEdge>) {
          return CommittedChange::delete_edge(member.id);
        } else if constexpr (std::is_same_v<Member, WalRecord::SetNodeProperty>) {
          return CommittedChange::set_node_property(member.id, member.key, member.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::SetEdgeProperty>) {
          return CommittedChange::set_edge_property(member.id, member.key, member.value);
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveNodeProperty>) {
          return CommittedChange::remove_node_property(member.id, member.key);
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveEdgeProperty>) {
          return CommittedChange::remove_edge_property(member.id, member.key);
        } else if constexpr (std::is_same_v<Member, WalRecord::AddLabel>) {
          return CommittedChange::add_label(member.id, member.label);
        } else if constexpr (std::is_same_v<Member, WalRecord::RemoveLabel>) {
          return CommittedChange::remove_label(member.id, member.label);
        } else if constexpr (std::is_same_v<Member, WalRecord::ImportKeys>) {
          return CommittedChange::import_keys(ImportedKeys{member.labels, member.column, member.first, member.keys});
        } else {
          return std::nullopt;  // a marker
        }
      },
      record.body);
}

// Builds a view that borrows every field of the change, so nothing is copied. The string_view
// vector lives only for this call, which is long enough. import points at the change itself for
// the key-import path.
Status encode_change(const CommittedChange& change, std::string& out) {
  std::vector<std::string_view> labels(change.labels.begin(), change.labels.end());
  ChangeView view;
  view.kind = change.kind;
  view.id = change.id;
  view.source = change.source;
  view.target = change.target;
  view.text = change.text;
  view.labels = labels;
  view.value = &change.value;
  view.import = &change;
  return encode_change(view, out);
}

Status encode_change(const ChangeView& change, std::string& out) {
  using Kind = CommittedChange::Kind;
  using log_format::RecordType;
  // The view has no fields for imported keys, so this kind is built as a full record and encoded
  // by the general encoder.
  if (change.kind == Kind::ImportKeys) return encode_record(to_record(*change.import), out);
  // Where this change's bytes begin, so that a failed value encoding can be cut back off while the
  // bytes already in out are kept.
  const size_t start = out.size();
  Encoder encoder(out);
  // The member index, then the node's or edge's id: the fields every change
  // begins with.
  auto begin = [&](RecordType type) {
    encoder.put_varint(static_cast<uint64_t>(type));
    encoder.put_varint(change.id);
  };
  Status status;
  switch (change.kind) {
    case Kind::CreateNode:
      begin(RecordType::CreateNode);
      encoder.put_varint(change.labels.size());
      for (std::string_view label : change.labels) encoder.put_text(label);
      break;
    case Kind::CreateEdge:
      begin(RecordType::CreateEdge);
      encoder.put_varint(change.source.value);
      encoder.put_varint(change.target.value);
      encoder.put_text(change.text);
      break;
    case Kind::DeleteNode: begin(RecordType::DeleteNode); break;
    case Kind::DeleteEdge: begin(RecordType::DeleteEdge); break;
    case Kind::SetNodeProperty:
    case Kind::SetEdgeProperty:
      begin(change.kind == Kind::SetNodeProperty ? RecordType::SetNodeProperty : RecordType::SetEdgeProperty);
      encoder.put_text(change.text);
      // Only the value's encoding reports failure here; a value nested past
      // log_format::kMaxValueNesting, for one, is refused with a Serialization error.
      status = encoder.put_value(*change.value);
      break;
    case Kind::RemoveNodeProperty:
    case Kind::RemoveEdgeProperty:
      begin(change.kind == Kind::RemoveNodeProperty ? RecordType::RemoveNodeProperty : RecordType::RemoveEdgeProperty);
      encoder.put_text(change.text);
      break;
    case Kind::AddLabel:
    case Kind::RemoveLabel:
      begin(change.kind == Kind::AddLabel ? RecordType::AddLabel : RecordType::RemoveLabel);
      encoder.put_text(change.text);
      break;
    case Kind::ImportKeys: break;
  }
  // Undoes the partial record: with out holding "kept", start is 4, and out returns to those 4
  // bytes.
  if (!status) out.resize(start);
  return status;
}

// Refuses before touching the block once refuse has been called. The one block is cleared and
// refilled each commit, which the caller's serialisation allows.
Status WalCommitLog::append(TxId writer, EpochId, CommittedChanges& changes) {
  if (refusal_) return failure(*refusal_);
  block_.clear();
  while (const ChangeView* change = changes.next()) {
    if (Status added = block_.add_encoded([&](std::string& out) { return encode_change(*change, out); }); !added) {
      // An encoding failure returns before anything reaches the log, so none of this commit's
      // changes is written.
      return added;
    }
  }
  // commit adds the writer's TxCommit marker and appends the whole block at once; commits_ counts
  // only the commits it accepted.
  if (Status committed = wal_->commit(block_, writer); !committed) return committed;
  ++commits_;
  return {};
}

bool WalCommitLog::claim_checkpoint() {
  if (!wal_->checkpoint_due()) return false;
  // exchange returns the previous flag, so of the callers racing here only the one that turns it
  // from false to true gets true; the rest get false until checkpoint_done clears it.
  return !checkpoint_claimed_.exchange(true, std::memory_order_acq_rel);
}

}  // namespace velmora
