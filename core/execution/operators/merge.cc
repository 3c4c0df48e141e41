#include "core/execution/operators/merge.h"

#include <algorithm>
#include <optional>
#include <span>

namespace velmora {
namespace {

using Properties = std::vector<std::pair<std::string, Value>>;

class MergeOperator final : public Operator {
 public:
  MergeOperator(ExecutionContext context, MergeOptions options, OperatorPtr child, const VariableColumns& variables)
      : context_(std::move(context)),
        options_(std::move(options)),
        child_(std::move(child)),
        match_values_(std::move(options_.match_writes), context_, variables),
        create_values_(std::move(options_.on_create_writes), context_, variables),
        match_set_values_(std::move(options_.on_match_writes), context_, variables) {}

  std::string_view name() const override { return "Merge"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    const LogicalType node_type(LogicalTypeId::Node);
    if (!child_) {
      if (done_) return std::optional<DataChunk>();
      done_ = true;
      DataChunk output = DataChunk::with_capacity(std::span<const LogicalType>(&node_type, 1), 1);
      auto merged = merge_one(nullptr, 0, output);
      if (!merged) return std::unexpected(std::move(merged.error()));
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
      for (size_t index = 0; index < chunk.column_count(); ++index) {
        output.column(index).append_from(chunk.column(index), row);
      }
      if (auto merged = merge_one(&chunk, row, output); !merged) failure = std::move(merged.error());
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
  }

  void reset_state() override {
    if (child_) child_->reset();
    done_ = false;
  }

 private:
  // The constant values of a role followed by its computed ones.
  std::expected<Properties, OperatorError> values(const Properties& constants, PropertyValues& computed,
                                                  const DataChunk* chunk, size_t row) {
    Properties properties = constants;
    for (size_t index = 0; index < computed.writes().size(); ++index) {
      if (chunk == nullptr) break;
      Value value = computed.value(index, *chunk, row);
      if (auto error = computed.take_error()) return std::unexpected(std::move(*error));
      properties.emplace_back(computed.writes()[index].name, std::move(value));
    }
    return properties;
  }

  // Merges for the input row (none without a child) and appends the merged
  // node to the last column of `output`, whose other columns already hold
  // the row.
  std::expected<void, OperatorError> merge_one(const DataChunk* chunk, size_t row, DataChunk& output) {
    LpgStore& store = *context_.store;
    auto match = values(options_.match_properties, match_values_, chunk, row);
    if (!match) return std::unexpected(std::move(match.error()));
    for (const auto& [name, value] : *match) {
      if (value.is_null()) {
        return std::unexpected(
            OperatorError::failed(Error::invalid_value("MERGE cannot match property '" + name + "' with null")));
      }
    }
    const std::optional<NodeId> found = find_match(*match);
    NodeId id = found.value_or(NodeId(0));
    Properties created;
    if (!found) {
      created = std::move(*match);
      for (const auto& [name, value] : options_.on_create) replace(created, name, value);
      id = store.create_node(options_.labels, context_.writer);
    }
    output.column(output.column_count() - 1).push_node_id(id);
    output.set_count(output.count() + 1);
    const size_t output_row = output.count() - 1;
    // What a creation or a match sets may use the merged node.
    PropertyValues& computed = found ? match_set_values_ : create_values_;
    Properties set = found ? options_.on_match : std::move(created);
    for (size_t index = 0; index < computed.writes().size(); ++index) {
      Value value = computed.value(index, output, output_row);
      if (auto error = computed.take_error()) return std::unexpected(std::move(*error));
      replace(set, computed.writes()[index].name, std::move(value));
    }
    for (const auto& [name, value] : set) {
      Status written;
      if (value.is_null()) {
        store.remove_node_property(id, name, context_.writer);
      } else {
        written = store.set_node_property(id, name, value, context_.writer);
      }
      if (!written) return std::unexpected(OperatorError::failed(std::move(written.error())));
    }
    return {};
  }

  static void replace(Properties& properties, const std::string& name, Value value) {
    auto same = std::find_if(properties.begin(), properties.end(), [&](const auto& entry) { return entry.first == name; });
    if (same != properties.end()) {
      same->second = std::move(value);
    } else {
      properties.emplace_back(name, std::move(value));
    }
  }

  std::optional<NodeId> find_match(const Properties& match) const {
    const LpgStore& store = *context_.store;
    std::vector<LabelId> labels;
    for (const std::string& label : options_.labels) {
      auto id = store.label_id(label);
      if (!id) return std::nullopt;  // no node carries a label never used
      labels.push_back(*id);
    }
    std::vector<std::optional<PropertyKeyId>> keys;
    for (const auto& entry : match) {
      keys.push_back(store.node_property_key(entry.first));
      if (!keys.back()) return std::nullopt;  // no node has a key never used
    }
    std::optional<std::vector<NodeId>> candidates;
    if (!labels.empty()) {
      for (size_t index = 0; index < match.size() && !candidates; ++index) {
        candidates = store.indexed_candidates(options_.labels[0], match[index].first,
                                              std::span<const Value>(&match[index].second, 1), context_.view);
      }
    }
    if (!candidates) {
      candidates = labels.empty() ? store.node_ids(context_.view) : store.nodes_with_label(labels[0], context_.view);
    }
    for (NodeId candidate : *candidates) {
      bool matches = std::all_of(labels.begin(), labels.end(), [&](LabelId label) {
        return store.node_has_label(candidate, label, context_.view).value_or(false);
      });
      for (size_t index = 0; matches && index < keys.size(); ++index) {
        auto value = store.node_property(candidate, *keys[index], context_.view);
        matches = value && value->equals(match[index].second);
      }
      if (matches) return candidate;
    }
    return std::nullopt;
  }

  ExecutionContext context_;
  MergeOptions options_;
  OperatorPtr child_;
  PropertyValues match_values_;
  PropertyValues create_values_;
  PropertyValues match_set_values_;
  bool done_ = false;
};

}  // namespace

OperatorPtr make_merge(ExecutionContext context, MergeOptions options, OperatorPtr child, VariableColumns variables) {
  return std::make_unique<MergeOperator>(std::move(context), std::move(options), std::move(child), variables);
}

}  // namespace velmora
