/*
 * Finds or creates a node or an edge for each visible input row, or once when there is no child,
 * then writes properties to the result. `next_chunk` builds an output chunk holding the input
 * columns plus one merged-id column and calls `merge_one` per row. `merge_one` gathers the match
 * values, looks up matches through `find_nodes` or `find_edges`/`edge_ends`, creates the entity
 * when none is found, appends one output row per result, and writes the on-create or on-match
 * properties through `write`. Three `PropertyValues` evaluators compute the per-row values for the
 * match, on-create and on-match roles, and `own_by_key_` keeps the writer's own nodes per indexed
 * key until reset.
 */
#include "core/execution/operators/merge.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/execution/operators/own_nodes_by_value.h"

namespace velmora {
namespace {

using Properties = std::vector<std::pair<std::string, Value>>;

class MergeOperator final : public Operator {
 public:
  // Members are initialised in declaration order, so `options_` is filled before the evaluators
  // move its write lists out of it.
  MergeOperator(ExecutionContext context, MergeOptions options, OperatorPtr child, const VariableColumns& variables)
      : context_(std::move(context)),
        options_(std::move(options)),
        child_(std::move(child)),
        match_values_(std::move(options_.match_writes), context_, variables),
        create_values_(std::move(options_.on_create_writes), context_, variables),
        match_set_values_(std::move(options_.on_match_writes), context_, variables) {}

  std::string_view name() const override { return options_.edge ? "MergeEdge" : "Merge"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    const LogicalType merged_type(options_.edge ? LogicalTypeId::Edge : LogicalTypeId::Node);
    // Without a child, the operator emits a single row once and then ends until reset.
    if (!child_) {
      if (done_) return std::optional<DataChunk>();
      done_ = true;
      DataChunk output = DataChunk::with_capacity(std::span<const LogicalType>(&merged_type, 1), 1);
      // A null chunk means only the constant values of each role are used; `values` skips the
      // computed ones.
      auto merged = merge_one(nullptr, 0, output);
      if (!merged) return std::unexpected(std::move(merged.error()));
      return output;
    }
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    std::vector<LogicalType> schema;
    // The output columns copy the input column types and add the merged entity column last.
    for (size_t index = 0; index < chunk.column_count(); ++index) schema.push_back(chunk.column(index).logical_type());
    schema.push_back(merged_type);
    // Sized for one output row per visible input row; a row with several matches appends more
    // rows.
    DataChunk output = DataChunk::with_capacity(schema, chunk.visible_count());
    std::optional<OperatorError> failure;
    // After the first failure the remaining rows are skipped, and the partly filled output is
    // discarded in favour of the error.
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      if (auto merged = merge_one(&chunk, row, output); !merged) failure = std::move(merged.error());
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
  }

  void reset_state() override {
    if (child_) child_->reset();
    done_ = false;
    own_by_key_.clear();
  }

 private:
  // The constant values of a role followed by its computed ones.
  std::expected<Properties, OperatorError> values(const Properties& constants, PropertyValues& computed,
                                                  const DataChunk* chunk, size_t row) {
    // Computed values are appended after the constants, not merged into them, so a name present in
    // both lists appears twice.
    Properties properties = constants;
    for (size_t index = 0; index < computed.writes().size(); ++index) {
      // Without an input row, computed values cannot be evaluated and are left out.
      if (chunk == nullptr) break;
      Value value = computed.value(index, *chunk, row);
      // `value` reports failure through `take_error`, so the error is checked after each value.
      if (auto error = computed.take_error()) return std::unexpected(std::move(*error));
      properties.emplace_back(computed.writes()[index].name, std::move(value));
    }
    return properties;
  }

  // Merges for the input row (none without a child): appends a row to
  // `output` for every match (or for the created entity), the input row's
  // columns followed by the merged entity.
  std::expected<void, OperatorError> merge_one(const DataChunk* chunk, size_t row, DataChunk& output) {
    LpgStore& store = *context_.store;
    auto match = values(options_.match_properties, match_values_, chunk, row);
    if (!match) return std::unexpected(std::move(match.error()));
    // Any null match value fails the merge before any lookup or creation takes place.
    for (const auto& [name, value] : *match) {
      if (value.is_null()) {
        return std::unexpected(
            OperatorError::failed(Error::invalid_value("MERGE cannot match property '" + name + "' with null")));
      }
    }
    std::vector<uint64_t> found;
    std::optional<uint64_t> created;
    if (options_.edge) {
      if (chunk == nullptr) return std::unexpected(OperatorError::execution("An edge merge needs input rows"));
      auto ends = edge_ends(*chunk, row);
      if (!ends) return std::unexpected(std::move(ends.error()));
      // An edge is created only when no match exists, always from `ends.first` to `ends.second`.
      found = find_edges(ends->first, ends->second, *match);
      if (found.empty()) {
        auto made = store.create_edge(ends->first, ends->second, options_.edge->type, context_.writer);
        if (!made) return std::unexpected(OperatorError::failed(std::move(made.error())));
        created = made->value;
      }
    } else {
      found = find_nodes(*match);
      // Node creation has no error path here: `create_node` yields the id directly.
      if (found.empty()) created = store.create_node(options_.labels, context_.writer).value;
    }
    // After a creation, `found` holds just the new id, so exactly one output row follows.
    if (created) found.assign(1, *created);
    // Every found entity gets its own output row and its own property writes.
    for (const uint64_t id : found) {
      if (chunk != nullptr) {
        for (size_t index = 0; index < chunk->column_count(); ++index) {
          output.column(index).append_from(chunk->column(index), row);
        }
      }
      if (options_.edge) {
        output.column(output.column_count() - 1).push_edge_id(EdgeId(id));
      } else {
        output.column(output.column_count() - 1).push_node_id(NodeId(id));
      }
      // The row count is raised before the computed values run, so they can read the new row,
      // merged id included.
      output.set_count(output.count() + 1);
      const size_t output_row = output.count() - 1;
      // What a creation or a match sets may use the merged entity.
      PropertyValues& computed = created ? create_values_ : match_set_values_;
      Properties set;
      if (created) {
        // A created entity gets the match properties again, overlaid by `on_create`. For example,
        // match {n: 1} with on_create {n: 2, new: true} writes {n: 2, new: true}.
        set = *match;
        for (const auto& [name, value] : options_.on_create) replace(set, name, value);
      } else {
        // A matched entity gets only the on-match properties; its match properties are left as
        // they are.
        set = options_.on_match;
      }
      for (size_t index = 0; index < computed.writes().size(); ++index) {
        Value value = computed.value(index, output, output_row);
        if (auto error = computed.take_error()) return std::unexpected(std::move(*error));
        // Computed values replace constant values of the same name, so a computed `c` overrides a
        // constant `c`.
        replace(set, computed.writes()[index].name, std::move(value));
      }
      // Writes stop at the first failing property; the writes already made for this entity remain.
      for (const auto& [name, value] : set) {
        if (auto written = write(id, name, value); !written) {
          return std::unexpected(OperatorError::failed(std::move(written.error())));
        }
      }
    }
    return {};
  }

  // Sets a property of the merged entity; null removes it.
  Status write(uint64_t id, const std::string& name, const Value& value) {
    LpgStore& store = *context_.store;
    if (options_.edge) {
      // The removal result is not checked, so writing null always reports success.
      if (value.is_null()) {
        store.remove_edge_property(EdgeId(id), name, context_.writer);
        return {};
      }
      return store.set_edge_property(EdgeId(id), name, value, context_.writer);
    }
    if (value.is_null()) {
      store.remove_node_property(NodeId(id), name, context_.writer);
      return {};
    }
    return store.set_node_property(NodeId(id), name, value, context_.writer);
  }

  // An existing entry keeps its position and takes the new value; a new name goes to the end.
  static void replace(Properties& properties, const std::string& name, Value value) {
    auto same = std::find_if(properties.begin(), properties.end(), [&](const auto& entry) { return entry.first == name; });
    if (same != properties.end()) {
      same->second = std::move(value);
    } else {
      properties.emplace_back(name, std::move(value));
    }
  }

  // Every node with the labels and the match properties, in store order.
  std::vector<uint64_t> find_nodes(const Properties& match) {
    const LpgStore& store = *context_.store;
    std::vector<LabelId> labels;
    for (const std::string& label : options_.labels) {
      auto id = store.label_id(label);
      if (!id) return {};  // no node carries a label never used
      labels.push_back(*id);
    }
    std::vector<std::optional<PropertyKeyId>> keys;
    for (const auto& entry : match) {
      keys.push_back(store.node_property_key(entry.first));
      if (!keys.back()) return {};  // no node has a key never used
    }
    // Through an index: the committed nodes it holds for the value, and those
    // the writer's own work (earlier rows included) gave it since.
    std::optional<std::vector<NodeId>> candidates;
    // The index path is tried only when there is at least one label, and it always looks up under
    // the first label.
    if (!labels.empty()) {
      // The index is read at the view's epoch with no private writes, so the writer's own changes
      // must be added from `own_by_key_`.
      const ReadView committed{context_.view.epoch, nullptr};
      // Match keys are tried in order until one index answers; if none answers, `candidates` stays
      // empty.
      for (size_t index = 0; index < match.size() && !candidates; ++index) {
        const auto& [key, value] = match[index];
        candidates =
            store.indexed_candidates(options_.labels[0], key, std::span<const Value>(&value, 1), committed);
        if (candidates && context_.view.own != nullptr) {
          // One `OwnNodesByValue` per key is created on first use and kept until reset; `follow`
          // brings it up to date with the view before its nodes for the value are added.
          OwnNodesByValue& own = own_by_key_.try_emplace(key, key).first->second;
          own.follow(store, context_.view);
          own.append_candidates(index_key(value), *candidates);
          // Sorting and de-duplicating removes ids that appear both in the committed index result
          // and among the own nodes.
          std::sort(candidates->begin(), candidates->end());
          candidates->erase(std::unique(candidates->begin(), candidates->end()), candidates->end());
        }
      }
    }
    // Without an index answer, the candidates are every node of the first label, or every node
    // when there are no labels.
    if (!candidates) {
      candidates = labels.empty() ? store.node_ids(context_.view) : store.nodes_with_label(labels[0], context_.view);
    }
    std::vector<uint64_t> found;
    // Every candidate, from whichever source, is checked again against all labels and match
    // properties in the context's view.
    for (NodeId candidate : *candidates) {
      bool matches = std::all_of(labels.begin(), labels.end(), [&](LabelId label) {
        // A label query that yields nothing counts as the label being absent.
        return store.node_has_label(candidate, label, context_.view).value_or(false);
      });
      for (size_t index = 0; matches && index < keys.size(); ++index) {
        auto value = store.node_property(candidate, *keys[index], context_.view);
        // A missing property fails the match, and so does a value of another kind.
        matches = value && value->equals(match[index].second);
      }
      if (matches) found.push_back(candidate.value);
    }
    return found;
  }

  // The nodes an edge merge connects.
  std::expected<std::pair<NodeId, NodeId>, OperatorError> edge_ends(const DataChunk& chunk, size_t row) const {
    std::pair<NodeId, NodeId> ends;
    // The from column is read first, then the to column; the conditional below stores each id at
    // its own end.
    for (const size_t column : {options_.edge->from_column, options_.edge->to_column}) {
      // Null is checked before the id is read, so a null end fails with the merge's own message
      // rather than a type mismatch.
      if (is_null_at(chunk, column, row)) {
        return std::unexpected(OperatorError::failed(Error::invalid_value("MERGE cannot connect a null node")));
      }
      auto id = read_identifier(chunk, column, row, "node", kExpectedNodeId);
      if (!id) return std::unexpected(std::move(id.error()));
      (column == options_.edge->from_column ? ends.first : ends.second) = NodeId(*id);
    }
    return ends;
  }

  // Every edge of the type between the ends with the match properties.
  std::vector<uint64_t> find_edges(NodeId from, NodeId to, const Properties& match) const {
    const LpgStore& store = *context_.store;
    auto type = store.edge_type_id(options_.edge->type);
    // An edge type never used means no edge can match.
    if (!type) return {};
    std::vector<Neighbor> neighbors;
    const EdgeTypeId types[] = {*type};
    // Neighbours of `from` are listed, in both directions with `both_ways`; only those whose other
    // end is `to` are kept below.
    store.append_neighbors(from, options_.edge->both_ways ? Direction::Both : Direction::Outgoing, context_.view,
                           types, false, neighbors);
    std::vector<uint64_t> found;
    for (const Neighbor& neighbor : neighbors) {
      if (neighbor.node != to) continue;
      const bool matches = std::all_of(match.begin(), match.end(), [&](const auto& entry) {
        auto value = store.edge_property(neighbor.edge, entry.first, context_.view);
        return value && value->equals(entry.second);
      });
      // A self-loop is listed both ways.
      if (matches && std::find(found.begin(), found.end(), neighbor.edge.value) == found.end()) {
        found.push_back(neighbor.edge.value);
      }
    }
    return found;
  }

  ExecutionContext context_;
  MergeOptions options_;
  OperatorPtr child_;
  PropertyValues match_values_;
  PropertyValues create_values_;
  PropertyValues match_set_values_;
  // Used only by the childless path, so that it emits its single row once.
  bool done_ = false;
  // Per match key looked up through an index: the nodes the writer's own
  // work filed by their value of it.
  std::unordered_map<std::string, OwnNodesByValue> own_by_key_;
};

}  // namespace

OperatorPtr make_merge(ExecutionContext context, MergeOptions options, OperatorPtr child, VariableColumns variables) {
  return std::make_unique<MergeOperator>(std::move(context), std::move(options), std::move(child), variables);
}

}  // namespace velmora
