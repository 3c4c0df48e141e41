#include "core/execution/operators/node_lookup.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/execution/expression_evaluator.h"
#include "core/graph/lpg/property_index.h"

namespace velmora {
namespace {

class NodeLookupOperator final : public Operator {
 public:
  NodeLookupOperator(ExecutionContext context, OperatorPtr child, NodeLookupOptions options,
                     std::vector<LogicalType> schema, const VariableColumns& variables)
      : context_(std::move(context)),
        child_(std::move(child)),
        labels_(std::move(options.labels)),
        key_(std::move(options.key)),
        value_(options.value, variables, context_),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "NodeLookup"; }
  std::string describe() const override {
    std::string labels;
    for (const std::string& label : labels_) labels += ":" + label;
    return "NodeLookup (" + labels + "(" + key_ + "))";
  }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }

  OperatorResult next_chunk() override {
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    size_t rows = 0;
    while (rows < kChunkCapacity) {
      if (found_position_ < found_.size()) {
        const size_t take = std::min(found_.size() - found_position_, kChunkCapacity - rows);
        const size_t row = input_->visible_row(input_position_);
        const size_t width = input_->column_count();
        for (size_t index = 0; index < width; ++index) {
          output.column(index).append_repeated(input_->column(index), row, take);
        }
        output.column(width).append_node_ids(std::span<const NodeId>(found_).subspan(found_position_, take));
        found_position_ += take;
        rows += take;
        continue;
      }
      if (input_ && input_position_ + 1 < input_->visible_count()) {
        ++input_position_;
      } else {
        if (rows > 0) break;
        OperatorResult pulled = child_->next();
        if (!pulled) return std::unexpected(std::move(pulled.error()));
        if (!pulled->has_value()) {
          input_.reset();
          return std::optional<DataChunk>();
        }
        input_ = std::move(**pulled);
        input_position_ = 0;
        if (input_->visible_count() == 0) continue;
      }
      if (auto looked = look_up(); !looked) return std::unexpected(std::move(looked.error()));
    }
    output.set_count(rows);
    return output;
  }

  void reset_state() override {
    child_->reset();
    input_.reset();
    input_position_ = 0;
    found_.clear();
    found_position_ = 0;
    filed_.reset();
    unfiled_.clear();
    own_.clear();
    own_listed_ = false;
  }

 private:
  // The candidates for the current input row.
  std::expected<void, OperatorError> look_up() {
    found_.clear();
    found_position_ = 0;
    auto value = value_.evaluate(*input_, input_->visible_row(input_position_));
    if (auto error = value_.take_error()) return std::unexpected(std::move(*error));
    if (!value || value->is_null()) return {};
    const LpgStore& store = *context_.store;
    // The index knows the committed state; the nodes the reader's own work
    // created or changed are candidates too, listed once.
    const ReadView committed{context_.view.epoch, nullptr};
    for (const std::string& label : labels_) {
      auto candidates = store.indexed_candidates(label, key_, std::span<const Value>(&*value, 1), committed);
      if (candidates) {
        found_ = std::move(*candidates);
        if (!own_listed_) list_own();
        if (!own_.empty()) {
          const std::optional<IndexKey> bucket = index_key(*value);
          for (const auto& [node, key] : own_) {
            if (key && key == bucket) found_.push_back(node);
          }
          std::sort(found_.begin(), found_.end());
          found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        }
        keep_labelled();
        return {};
      }
    }
    if (!filed_) file_nodes();
    if (auto bucket = index_key(*value)) {
      auto holders = filed_->find(*bucket);
      if (holders != filed_->end()) found_ = holders->second;
    } else {
      found_ = unfiled_;
    }
    return {};
  }

  // The nodes the reader's own work created, gave properties or labels,
  // with the bucket of their value as it sees it.
  void list_own() {
    own_listed_ = true;
    const PrivateWrites* own = context_.view.own;
    if (own == nullptr) return;
    std::vector<uint64_t> ids;
    for (const Change& change : own->changes().changes()) {
      if (change.kind == ChangeKind::CreateNode) ids.push_back(change.id);
    }
    for (const auto& [id, properties] : own->node_property_writes()) ids.push_back(id);
    for (const auto& [id, labels] : own->label_writes()) ids.push_back(id);
    const LpgStore& store = *context_.store;
    for (uint64_t id : ids) {
      auto value = store.node_property(NodeId(id), key_, context_.view);
      own_.emplace_back(NodeId(id), value ? index_key(*value) : std::nullopt);
    }
  }

  // Keeps the candidates visible with every label.
  void keep_labelled() {
    const LpgStore& store = *context_.store;
    std::erase_if(found_, [&](NodeId node) {
      return !std::all_of(labels_.begin(), labels_.end(), [&](const std::string& label) {
        auto id = store.label_id(label);
        return id && store.node_has_label(node, *id, context_.view).value_or(false);
      });
    });
  }

  // Files every node of the labels by its value of the key.
  void file_nodes() {
    const LpgStore& store = *context_.store;
    filed_.emplace();
    unfiled_.clear();
    std::vector<LabelId> label_ids;
    for (const std::string& label : labels_) {
      auto id = store.label_id(label);
      if (!id) return;  // a label no node ever carried
      label_ids.push_back(*id);
    }
    auto key = store.node_property_key(key_);
    if (!key) return;
    std::vector<NodeId> nodes =
        label_ids.empty() ? store.node_ids(context_.view) : store.nodes_with_label(label_ids[0], context_.view);
    for (NodeId node : nodes) {
      const bool labelled = std::all_of(label_ids.begin() + (label_ids.empty() ? 0 : 1), label_ids.end(),
                                        [&](LabelId label) {
                                          return store.node_has_label(node, label, context_.view).value_or(false);
                                        });
      if (!labelled) continue;
      auto value = store.node_property(node, *key, context_.view);
      if (!value || value->is_null()) continue;
      if (auto bucket = index_key(*value)) {
        (*filed_)[std::move(*bucket)].push_back(node);
      } else {
        unfiled_.push_back(node);
      }
    }
  }

  ExecutionContext context_;
  OperatorPtr child_;
  std::vector<std::string> labels_;
  std::string key_;
  ExpressionEvaluator value_;
  std::vector<LogicalType> schema_;
  std::optional<DataChunk> input_;
  size_t input_position_ = 0;
  std::vector<NodeId> found_;
  size_t found_position_ = 0;
  // Without an index: the nodes by the bucket of their value, and those
  // whose value has none.
  std::optional<std::unordered_map<IndexKey, std::vector<NodeId>, IndexKeyHash>> filed_;
  std::vector<NodeId> unfiled_;
  std::vector<std::pair<NodeId, std::optional<IndexKey>>> own_;
  bool own_listed_ = false;
};

}  // namespace

OperatorPtr make_node_lookup(ExecutionContext context, OperatorPtr child, NodeLookupOptions options,
                             std::vector<LogicalType> schema, const VariableColumns& variables) {
  return std::make_unique<NodeLookupOperator>(std::move(context), std::move(child), std::move(options),
                                              std::move(schema), variables);
}

}  // namespace velmora
