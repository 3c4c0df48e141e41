#include "core/execution/operators/scan.h"

#include <algorithm>
#include <span>

namespace velmora {
namespace {

constexpr size_t kMaximumChunkRows = 65536;

class ScanOperator final : public Operator {
 public:
  ScanOperator(ExecutionContext context, std::vector<std::string> labels, size_t chunk_size)
      : context_(std::move(context)),
        labels_(std::move(labels)),
        chunk_size_(std::clamp<size_t>(chunk_size, 1, kMaximumChunkRows)) {}

  std::string_view name() const override { return "Scan"; }

 protected:
  OperatorResult next_chunk() override {
    if (!listed_) {
      list_ids();
      listed_ = true;
    }
    if (position_ >= ids_.size()) return std::optional<DataChunk>();
    const size_t rows = std::min(chunk_size_, ids_.size() - position_);
    const LogicalType schema[] = {LogicalType(LogicalTypeId::Node)};
    DataChunk chunk = DataChunk::with_capacity(schema, chunk_size_);
    chunk.column(0).append_node_ids(std::span<const NodeId>(ids_).subspan(position_, rows));
    chunk.set_count(rows);
    position_ += rows;
    return chunk;
  }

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
      if (!id) return;  // a label no node ever carried
      label_ids.push_back(*id);
    }
    ids_ = store.nodes_with_label(label_ids[0], context_.view);
    if (label_ids.size() == 1) return;
    std::erase_if(ids_, [&](NodeId node) {
      return !std::all_of(label_ids.begin() + 1, label_ids.end(),
                          [&](LabelId label) { return store.node_has_label(node, label, context_.view).value_or(false); });
    });
  }

  ExecutionContext context_;
  std::vector<std::string> labels_;
  size_t chunk_size_;
  std::vector<NodeId> ids_;
  size_t position_ = 0;
  bool listed_ = false;
};

}  // namespace

OperatorPtr make_scan(ExecutionContext context, std::vector<std::string> labels, size_t chunk_size) {
  return std::make_unique<ScanOperator>(std::move(context), std::move(labels), chunk_size);
}

}  // namespace velmora
