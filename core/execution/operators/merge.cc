#include "core/execution/operators/merge.h"

#include <algorithm>
#include <optional>
#include <span>

namespace velmora {
namespace {

class MergeOperator final : public Operator {
 public:
  MergeOperator(ExecutionContext context, MergeOptions options, OperatorPtr child)
      : context_(std::move(context)), options_(std::move(options)), child_(std::move(child)) {}

  std::string_view name() const override { return "Merge"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    const LogicalType node_type(LogicalTypeId::Node);
    if (!child_) {
      if (done_) return std::optional<DataChunk>();
      done_ = true;
      auto merged = merge_one();
      if (!merged) return std::unexpected(std::move(merged.error()));
      DataChunk output = DataChunk::with_capacity(std::span<const LogicalType>(&node_type, 1), 1);
      output.column(0).push_node_id(*merged);
      output.set_count(1);
      return output;
    }
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    std::vector<LogicalType> schema;
    for (size_t index = 0; index < chunk.column_count(); ++index) schema.push_back(chunk.column(index).logical_type());
    schema.push_back(node_type);
    DataChunk output = DataChunk::with_capacity(schema, chunk.visible_count());
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      auto merged = merge_one();
      if (!merged) {
        failure = std::move(merged.error());
        return;
      }
      for (size_t index = 0; index < chunk.column_count(); ++index) {
        output.column(index).append_from(chunk.column(index), row);
      }
      output.column(chunk.column_count()).push_node_id(*merged);
      output.set_count(output.count() + 1);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
  }

  void reset_state() override {
    if (child_) child_->reset();
    done_ = false;
  }

 private:
  std::expected<NodeId, OperatorError> merge_one() {
    LpgStore& store = *context_.store;
    if (auto found = find_match()) {
      for (const auto& [name, value] : options_.on_match) {
        auto set = store.set_node_property(*found, name, value, context_.writer);
        if (!set) return std::unexpected(OperatorError::failed(std::move(set.error())));
      }
      return *found;
    }
    std::vector<std::pair<std::string, Value>> properties = options_.match_properties;
    for (const auto& [name, value] : options_.on_create) {
      auto same = std::find_if(properties.begin(), properties.end(), [&](const auto& entry) { return entry.first == name; });
      if (same != properties.end()) {
        same->second = value;
      } else {
        properties.emplace_back(name, value);
      }
    }
    const NodeId id = store.create_node(options_.labels, context_.writer);
    for (const auto& [name, value] : properties) {
      auto set = store.set_node_property(id, name, value, context_.writer);
      if (!set) return std::unexpected(OperatorError::failed(std::move(set.error())));
    }
    return id;
  }

  std::optional<NodeId> find_match() const {
    const LpgStore& store = *context_.store;
    std::vector<LabelId> labels;
    for (const std::string& label : options_.labels) {
      auto id = store.label_id(label);
      if (!id) return std::nullopt;  // no node carries a label never used
      labels.push_back(*id);
    }
    std::vector<std::optional<PropertyKeyId>> keys;
    for (const auto& entry : options_.match_properties) keys.push_back(store.node_property_key(entry.first));
    const std::vector<NodeId> candidates =
        labels.empty() ? store.node_ids(context_.view) : store.nodes_with_label(labels[0], context_.view);
    for (NodeId candidate : candidates) {
      bool matches = std::all_of(labels.begin(), labels.end(), [&](LabelId label) {
        return store.node_has_label(candidate, label, context_.view).value_or(false);
      });
      for (size_t index = 0; matches && index < keys.size(); ++index) {
        auto value = keys[index] ? store.node_property(candidate, *keys[index], context_.view) : std::nullopt;
        matches = value && value->equals(options_.match_properties[index].second);
      }
      if (matches) return candidate;
    }
    return std::nullopt;
  }

  ExecutionContext context_;
  MergeOptions options_;
  OperatorPtr child_;
  bool done_ = false;
};

}  // namespace

OperatorPtr make_merge(ExecutionContext context, MergeOptions options, OperatorPtr child) {
  return std::make_unique<MergeOperator>(std::move(context), std::move(options), std::move(child));
}

}  // namespace velmora
