/*
 * Builds the node scan operator, which lists matching node ids once and then hands them out as
 * chunks of a single Node column. With no labels it lists every node visible to the context's
 * view. With labels and a probe, it first tries each label's property index in label order and
 * keeps the candidates that carry every label. Otherwise it lists the first label's nodes and
 * drops those that lack any other label. The shared state is `ids_`, `position_` and `listed_`,
 * and a reset clears all three so that the next pull lists the ids again.
 */
#include "core/execution/operators/scan.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "core/execution/scalar_functions.h"

namespace velmora {
namespace {

// Upper bound for the requested chunk size; the constructor clamps a request of 0 to 1 and a
// request of 100000 to 65536.
constexpr size_t kMaximumChunkRows = 65536;

class ScanOperator final : public Operator {
 public:
  ScanOperator(ExecutionContext context, std::vector<std::string> labels, size_t chunk_size,
               std::optional<IndexProbe> probe = std::nullopt)
      : context_(std::move(context)),
        labels_(std::move(labels)),
        chunk_size_(std::clamp<size_t>(chunk_size, 1, kMaximumChunkRows)),
        probe_(std::move(probe)) {}

  std::string_view name() const override {
    if (!probe_) return "Scan";
    // The kind of probe decides the name: none gives "Scan", a range gives "IndexRangeScan", and a
    // value list gives "IndexScan".
    return probe_->range ? "IndexRangeScan" : "IndexScan";
  }
  // For labels A and B, key "age" and two values, this builds "IndexScan (:A:B(age), 2 values)"; a
  // range instead lists its bounds and closes with ")".
  std::string describe() const override {
    if (!probe_) return std::string(name());
    std::string text = std::string(name()) + " (";
    for (const std::string& label : labels_) text += ":" + label;
    text += "(" + probe_->key + "), ";
    if (const auto& range = probe_->range) {
      if (range->prefix) {
        text += "STARTS WITH ";
        append_value_literal(text, Value::string(*range->prefix));
      }
      if (range->lower) {
        text += range->lower->inclusive ? ">= " : "> ";
        append_value_literal(text, range->lower->value);
      }
      if (range->upper) {
        // The comma is written only when a lower bound was written before the upper one.
        text += range->lower ? ", " : "";
        text += range->upper->inclusive ? "<= " : "< ";
        append_value_literal(text, range->upper->value);
      }
      return text + ")";
    }
    return text + std::to_string(probe_->values.size()) + (probe_->values.size() == 1 ? " value)" : " values)");
  }

 protected:
  OperatorResult next_chunk() override {
    // Listing happens on the first pull rather than at construction, so the scan reflects the
    // store as it is at that pull.
    if (!listed_) {
      list_ids();
      listed_ = true;
    }
    // An empty optional tells the consumer that the scan is exhausted.
    if (position_ >= ids_.size()) return std::optional<DataChunk>();
    // With 5000 ids and a chunk size of 2048, this yields 2048, 2048 and then 904 rows.
    const size_t rows = std::min(chunk_size_, ids_.size() - position_);
    const LogicalType schema[] = {LogicalType(LogicalTypeId::Node)};
    DataChunk chunk = DataChunk::with_capacity(schema, chunk_size_);
    chunk.column(0).append_node_ids(std::span<const NodeId>(ids_).subspan(position_, rows));
    chunk.set_count(rows);
    position_ += rows;
    return chunk;
  }

  // Clearing `listed_` makes the next pull list the ids again, which picks up nodes created since
  // the previous run.
  void reset_state() override {
    ids_.clear();
    position_ = 0;
    listed_ = false;
  }

 private:
  void list_ids() {
    const LpgStore& store = *context_.store;
    if (labels_.empty()) {
      ids_ = store.node_ids(context_.view);
      return;
    }
    std::vector<LabelId> label_ids;
    for (const std::string& label : labels_) {
      auto id = store.label_id(label);
      // `ids_` stays empty here, so the scan yields no rows at all.
      if (!id) return;  // a label no node ever carried
      label_ids.push_back(*id);
    }
    // The fallback below runs only when no label's index could answer.
    if (probe_ && list_candidates(label_ids)) return;
    // The remaining labels are tested per node; a node with no answer for a label counts as
    // lacking it.
    ids_ = store.nodes_with_label(label_ids[0], context_.view);
    if (label_ids.size() == 1) return;
    std::erase_if(ids_, [&](NodeId node) {
      return !std::all_of(label_ids.begin() + 1, label_ids.end(),
                          [&](LabelId label) { return store.node_has_label(node, label, context_.view).value_or(false); });
    });
  }

  // The candidates of an index on one of the labels that can answer, those
  // visible with every label kept; false when no index can.
  bool list_candidates(const std::vector<LabelId>& label_ids) {
    const LpgStore& store = *context_.store;
    for (const std::string& label : labels_) {
      // A range probe and a value-list probe use different index lookups.
      auto candidates = probe_->range ? store.indexed_candidates(label, probe_->key, *probe_->range, context_.view)
                                      : store.indexed_candidates(label, probe_->key, probe_->values, context_.view);
      // When this label has no usable index, the next label is tried.
      if (!candidates) continue;
      // One flag per candidate; every label, including the indexed one, clears the flag of each
      // candidate that does not carry it in the view.
      std::vector<bool> keep(candidates->size(), true);
      for (LabelId label_id : label_ids) {
        store.for_each_node_has_label(context_.view, label_id, *candidates,
                                      [&](size_t position, std::optional<bool> carries) {
                                        if (!carries.value_or(false)) keep[position] = false;
                                      });
      }
      // Kept candidates are appended in the index's order.
      for (size_t position = 0; position < candidates->size(); ++position) {
        if (keep[position]) ids_.push_back((*candidates)[position]);
      }
      // The first label whose index answers decides the result; later labels are not consulted.
      return true;
    }
    return false;
  }

  ExecutionContext context_;
  std::vector<std::string> labels_;
  size_t chunk_size_;
  std::optional<IndexProbe> probe_;
  std::vector<NodeId> ids_;
  // Index into `ids_` of the next row to emit.
  size_t position_ = 0;
  // Whether `ids_` has been filled since construction or the last reset.
  bool listed_ = false;
};

}  // namespace

OperatorPtr make_scan(ExecutionContext context, std::vector<std::string> labels, size_t chunk_size) {
  return std::make_unique<ScanOperator>(std::move(context), std::move(labels), chunk_size);
}

OperatorPtr make_index_scan(ExecutionContext context, std::vector<std::string> labels, IndexProbe probe) {
  // Index scans always use the default chunk capacity.
  return std::make_unique<ScanOperator>(std::move(context), std::move(labels), kChunkCapacity, std::move(probe));
}

}  // namespace velmora
