#include "core/execution/operators/node_lookup.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/execution/expression_evaluator.h"
#include "core/execution/operators/own_nodes_by_value.h"
#include "core/execution/operators/property_source.h"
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
        entry_(options.value, variables),
        own_(key_),
        schema_(std::move(schema)) {
    if (options.check) check_.emplace(std::move(options.check), options.check_columns, context_);
  }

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
    while (true) {
      DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
      unproven_.clear();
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
          if (!found_proven_) {
            for (size_t added = rows; added < rows + take; ++added) unproven_.push_back(static_cast<uint16_t>(added));
          }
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
          if (auto probed = probe_chunk(); !probed) return std::unexpected(std::move(probed.error()));
          auto passed = pass_through();
          if (!passed) return std::unexpected(std::move(passed.error()));
          if (*passed) {
            DataChunk& whole = **passed;
            if (!finish(whole)) break;
            if (auto error = check_ ? check_->take_error() : std::nullopt) return std::unexpected(std::move(*error));
            return std::move(whole);
          }
        }
        if (auto looked = look_up(); !looked) return std::unexpected(std::move(looked.error()));
      }
      if (rows == 0) continue;  // a whole chunk passed on found nothing
      output.set_count(rows);
      if (!finish(output)) continue;
      if (auto error = check_ ? check_->take_error() : std::nullopt) return std::unexpected(std::move(*error));
      return output;
    }
  }

  void reset_state() override {
    child_->reset();
    input_.reset();
    input_position_ = 0;
    found_.clear();
    found_position_ = 0;
    found_proven_ = false;
    values_.clear();
    buckets_.clear();
    chunk_nodes_.clear();
    chunk_ends_.clear();
    filed_.reset();
    unfiled_.clear();
    source_.reset();
    own_.reset();
  }

 private:
  // The values of the chunk's visible rows with their buckets and, with an
  // index, the candidates the index holds for each, in one probe.
  std::expected<void, OperatorError> probe_chunk() {
    const size_t count = input_->visible_count();
    values_.clear();
    values_.reserve(count);
    buckets_.clear();
    buckets_.reserve(count);
    for (size_t position = 0; position < count; ++position) {
      const size_t row = input_->visible_row(position);
      auto value = entry_.read(*input_, row);
      if (!value) {
        value = value_.evaluate(*input_, row);
        if (auto error = value_.take_error()) return std::unexpected(std::move(*error));
      }
      values_.push_back(value ? std::move(*value) : Value::null());
      buckets_.push_back(values_.back().is_null() ? std::nullopt : index_key(values_.back()));
    }
    chunk_nodes_.clear();
    chunk_ends_.clear();
    if (!source_) {
      // The index knows the committed state; without one, the nodes are
      // filed as the reader sees them now. Either way, what the reader's own
      // work changes after that is followed row by row.
      for (const std::string& label : labels_) {
        if (probe_index(label)) {
          source_ = label;
          break;
        }
      }
      if (!source_) {
        source_ = std::string();
        file_nodes();
        own_.skip_to_end(context_.view);
      }
    } else if (!source_->empty() && !probe_index(*source_)) {
      // The index went away: file the nodes as they are now, and keep
      // following the reader's own work from where it was.
      source_ = std::string();
      file_nodes();
    }
    resolve_labels();
    return {};
  }

  // The candidates the index on `label` holds for each row's bucket (the
  // committed state, without the reader's own work), those of row i ending
  // at chunk_ends_[i], in one call under the index's lock; false, with
  // nothing kept, when no index can answer.
  bool probe_index(const std::string& label) {
    chunk_nodes_.clear();
    chunk_ends_.clear();
    return context_.store->index_holders_each(label, key_, buckets_, context_.view.epoch, chunk_nodes_,
                                              chunk_ends_);
  }

  // The labels' ids, once per chunk; a label may first be used by this
  // statement.
  void resolve_labels() {
    label_ids_.clear();
    labels_known_ = true;
    for (const std::string& label : labels_) {
      auto id = context_.store->label_id(label);
      if (!id) labels_known_ = false;
      if (id) label_ids_.push_back(*id);
    }
  }

  // Keeps the visible rows of `output` (in ascending order) where the
  // equality holds: every row not in unproven_ (ascending), and those in it
  // that pass the test. False when no row is left.
  bool finish(DataChunk& output) {
    if (!check_ || unproven_.empty()) return output.visible_count() > 0;
    tested_ = unproven_;
    check_->select(output, tested_);
    std::vector<uint16_t> kept;
    kept.reserve(output.visible_count());
    size_t next_unproven = 0;
    size_t next_tested = 0;
    output.for_each_visible([&](size_t row) {
      if (next_unproven < unproven_.size() && unproven_[next_unproven] == row) {
        ++next_unproven;
        if (next_tested == tested_.size() || tested_[next_tested] != row) return;
        ++next_tested;
      }
      kept.push_back(static_cast<uint16_t>(row));
    });
    if (kept.empty()) return false;
    if (kept.size() < output.visible_count()) output.set_selection(std::move(kept));
    return true;
  }

  // The output for the whole input chunk when each of its visible rows finds
  // at most one node, as rows of a load by a unique key do: the chunk
  // itself, with the nodes in a new column and the rows that find none left
  // out of its selection, so that no column is copied. Nothing when some row
  // finds more, or the chunk's rows are not in ascending order; the rows are
  // then looked up again, one by one, from the first.
  std::expected<std::optional<DataChunk>, OperatorError> pass_through() {
    const DataChunk& chunk = *input_;
    if (chunk.column_count() + 1 != schema_.size()) return std::nullopt;
    if (const auto& selection = chunk.selection(); selection && !std::is_sorted(selection->begin(), selection->end())) {
      return std::nullopt;
    }
    const size_t count = chunk.visible_count();
    pass_ids_.assign(chunk.count(), 0);
    std::vector<uint16_t> kept;
    kept.reserve(count);
    unproven_.clear();
    for (size_t position = 0; position < count; ++position) {
      input_position_ = position;
      if (auto looked = look_up(); !looked) return std::unexpected(std::move(looked.error()));
      if (found_.size() > 1) {
        input_position_ = 0;
        unproven_.clear();
        return std::nullopt;
      }
      if (found_.empty()) continue;
      const size_t row = chunk.visible_row(position);
      pass_ids_[row] = found_[0].value;
      kept.push_back(static_cast<uint16_t>(row));
      if (!found_proven_) unproven_.push_back(static_cast<uint16_t>(row));
    }
    found_.clear();
    found_position_ = 0;
    ValueVector nodes(schema_.back(), chunk.count());
    for (const uint64_t id : pass_ids_) nodes.push_node_id(NodeId(id));
    DataChunk output = std::move(*input_);
    input_.reset();
    input_position_ = 0;
    output.add_column(std::move(nodes));
    if (kept.size() < output.visible_count()) output.set_selection(std::move(kept));
    return std::optional<DataChunk>(std::move(output));
  }

  // Whether every node the index holds under the bucket of `value` has a
  // value equal to it for the reader: the bucket holds only equal values
  // when the value is an integer (the floats filed with it lie within the
  // equality tolerance), a text or a boolean; and the index shows the
  // reader's graph when the reader changed no node's properties or labels
  // and deleted none (the nodes it created are not in the index, and come
  // from own_, tested).
  bool index_proves_equal(const Value& value) const {
    if (!value.is(ValueTag::Int64) && !value.is(ValueTag::String) && !value.is(ValueTag::Bool)) return false;
    const PrivateWrites* own = context_.view.own;
    return own == nullptr ||
           (own->deleted_nodes().empty() && !own->changes_node_properties() && !own->changes_labels());
  }

  // The candidates for the current input row.
  std::expected<void, OperatorError> look_up() {
    found_.clear();
    found_position_ = 0;
    found_proven_ = false;
    if (values_[input_position_].is_null()) return {};
    own_.follow(*context_.store, context_.view);
    const std::optional<IndexKey>& bucket = buckets_[input_position_];
    const bool indexed = !source_->empty();
    if (indexed && bucket) {
      const size_t begin = input_position_ == 0 ? 0 : chunk_ends_[input_position_ - 1];
      found_.assign(chunk_nodes_.begin() + static_cast<std::ptrdiff_t>(begin),
                    chunk_nodes_.begin() + static_cast<std::ptrdiff_t>(chunk_ends_[input_position_]));
    } else {
      // Filed nodes: by the value's bucket, or those without one.
      if (!filed_) file_nodes();
      if (bucket) {
        auto holders = filed_->find(*bucket);
        if (holders != filed_->end()) found_ = holders->second;
      } else {
        found_ = unfiled_;
      }
    }
    // What the reader changed may now be among them (the caller tests every
    // candidate's value), or no longer carry the labels.
    if (!own_.empty()) {
      own_.append_candidates(bucket, found_);
      std::sort(found_.begin(), found_.end());
      found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
      keep_labelled();
    } else {
      if (indexed && !index_implies_labels()) keep_labelled();
      found_proven_ = indexed && bucket && index_proves_equal(values_[input_position_]);
    }
    return {};
  }

  // Whether every node the index holds carries the labels as the reader
  // sees them: the index is on the only label, unchanged since the reader's
  // epoch, and the reader removed no label and deleted no node.
  bool index_implies_labels() const {
    if (labels_.size() != 1) return false;
    const PrivateWrites* own = context_.view.own;
    return own == nullptr || (!own->changes_labels() && own->deleted_nodes().empty());
  }

  // Keeps the candidates visible with every label.
  void keep_labelled() {
    const LpgStore& store = *context_.store;
    if (!labels_known_) {
      // A label no node carried when the chunk came may be in use by now.
      resolve_labels();
      if (!labels_known_) {
        found_.clear();
        return;
      }
    }
    std::erase_if(found_, [&](NodeId node) {
      return !std::all_of(label_ids_.begin(), label_ids_.end(), [&](LabelId label) {
        return store.node_has_label(node, label, context_.view).value_or(false);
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
  MapEntryReader entry_;
  std::vector<LogicalType> schema_;
  std::optional<DataChunk> input_;
  size_t input_position_ = 0;
  std::vector<NodeId> found_;
  size_t found_position_ = 0;
  // Whether found_ holds only nodes whose value equals the row's, so that
  // the equality need not be tested on them.
  bool found_proven_ = false;
  // The equality to test, and the rows of the chunk being made that need
  // the test (ascending), with a scratch copy for the test to narrow.
  std::optional<ExpressionEvaluator> check_;
  std::vector<uint16_t> unproven_;
  std::vector<uint16_t> tested_;
  // The node each physical row of a chunk passed on found.
  std::vector<uint64_t> pass_ids_;
  // Per input chunk: each visible row's value and its bucket (none for a
  // null), the index's candidates for them (those of row i end at
  // chunk_ends_[i]), and the labels' ids.
  std::vector<Value> values_;
  std::vector<std::optional<IndexKey>> buckets_;
  std::vector<NodeId> chunk_nodes_;
  std::vector<size_t> chunk_ends_;
  std::vector<LabelId> label_ids_;
  bool labels_known_ = false;
  // Without an index: the nodes by the bucket of their value, and those
  // whose value has none.
  std::optional<std::unordered_map<IndexKey, std::vector<NodeId>, IndexKeyHash>> filed_;
  std::vector<NodeId> unfiled_;
  // Where candidates come from once the first row chose: the label of an
  // index on the key, or empty for the nodes filed above.
  std::optional<std::string> source_;
  // The nodes the reader's own work touched, from the start of its change log
  // (with an index) or from when the nodes were filed.
  OwnNodesByValue own_;
};

}  // namespace

OperatorPtr make_node_lookup(ExecutionContext context, OperatorPtr child, NodeLookupOptions options,
                             std::vector<LogicalType> schema, const VariableColumns& variables) {
  return std::make_unique<NodeLookupOperator>(std::move(context), std::move(child), std::move(options),
                                              std::move(schema), variables);
}

}  // namespace velmora
