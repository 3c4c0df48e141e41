#include "core/execution/operators/project.h"

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

class ProjectOperator final : public Operator {
 public:
  ProjectOperator(OperatorPtr child, std::vector<ProjectExpr> projections, std::vector<LogicalType> schema,
                  ExecutionContext context, const VariableColumns& variables)
      : child_(std::move(child)), projections_(std::move(projections)), schema_(std::move(schema)) {
    for (const ProjectExpr& projection : projections_) {
      Slot slot;
      if (auto* expression = std::get_if<ProjectExpr::Expression>(&projection.source)) {
        slot.evaluator.emplace(expression->expression, variables, context);
      }
      slots_.push_back(std::move(slot));
    }
    context_ = std::move(context);
  }

  std::string_view name() const override { return "Project"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    const size_t filled = std::min(projections_.size(), schema_.size());
    for (size_t index = 0; index < filled; ++index) {
      if (auto status = fill(index, chunk, output.column(index)); !status) {
        return std::unexpected(std::move(status.error()));
      }
    }
    // Declared columns without a projection still get a row per input row.
    for (size_t index = filled; index < schema_.size(); ++index) {
      for (size_t row = 0; row < chunk.visible_count(); ++row) output.column(index).push_null();
    }
    output.set_count(chunk.visible_count());
    return output;
  }

  void reset_state() override { child_->reset(); }

 private:
  // The Strings a projection made lately for texts too long to live in a
  // Value itself, so that such a text that repeats from row to row is shared
  // instead of allocated again for every row.
  class RecentTexts {
   public:
    Value string(std::string_view text) {
      if (text.size() <= Value::kInlineTextCapacity) return Value::string(text);
      Value& held = held_[std::hash<std::string_view>{}(text) % held_.size()];
      if (!held.is(ValueTag::String) || held.as_string() != text) held = Value::string(text);
      return held;
    }

   private:
    std::array<Value, 64> held_;
  };

  struct Slot {
    std::optional<ExpressionEvaluator> evaluator;
    std::optional<PropertyKeyId> node_key;
    std::optional<PropertyKeyId> edge_key;
    RecentTexts texts;
  };

  std::expected<void, OperatorError> fill(size_t index, const DataChunk& chunk, ValueVector& out) {
    const ProjectExpr& projection = projections_[index];
    Slot& slot = slots_[index];
    if (auto* column = std::get_if<ProjectExpr::Column>(&projection.source)) {
      if (column->index >= chunk.column_count()) {
        return std::unexpected(OperatorError::column_not_found("Column " + std::to_string(column->index)));
      }
      const ValueVector& source = chunk.column(column->index);
      if (const auto& selection = chunk.selection()) {
        out.append_rows(source, *selection);
      } else {
        out.append_rows(source, 0, chunk.count());
      }
      return {};
    }
    if (auto* constant = std::get_if<ProjectExpr::Constant>(&projection.source)) {
      for (size_t row = 0; row < chunk.visible_count(); ++row) out.push(constant->value);
      return {};
    }
    if (auto* property = std::get_if<ProjectExpr::Property>(&projection.source)) {
      if (property->column >= chunk.column_count()) {
        return std::unexpected(OperatorError::column_not_found("Column " + std::to_string(property->column)));
      }
      if (!context_.store) return std::unexpected(OperatorError::execution("Store required for property access"));
      fill_property(slot, property->name, chunk, chunk.column(property->column), out);
      return {};
    }
    ExpressionEvaluator& evaluator = *slot.evaluator;
    chunk.for_each_visible([&](size_t row) {
      auto value = evaluator.evaluate(chunk, row);
      out.push(value ? *value : Value::null());
    });
    if (auto error = evaluator.take_error()) return std::unexpected(std::move(*error));
    return {};
  }

  // Appends the property of the node or edge of every visible row: Null for a
  // row without one, or whose entity is not visible or lacks the property.
  // The values of a chunk are read in one batch.
  void fill_property(Slot& slot, const std::string& name, const DataChunk& chunk, const ValueVector& source,
                     ValueVector& out) {
    const LpgStore& store = *context_.store;
    const bool of_nodes = source.storage_kind() == StorageKind::NodeId;
    std::optional<PropertyKeyId> key;
    if (of_nodes || source.storage_kind() == StorageKind::EdgeId) {
      std::optional<PropertyKeyId>& known = of_nodes ? slot.node_key : slot.edge_key;
      if (!known) known = of_nodes ? store.node_property_key(name) : store.edge_property_key(name);
      key = known;
    }
    if (!key) {
      for (size_t row = 0; row < chunk.visible_count(); ++row) out.push_null();
      return;
    }
    // The visible rows that hold an identifier, by visible position.
    std::vector<size_t>& positions = positions_;
    positions.clear();
    node_ids_.clear();
    edge_ids_.clear();
    for (size_t position = 0; position < chunk.visible_count(); ++position) {
      const size_t row = chunk.visible_row(position);
      if (row >= source.size() || source.is_null(row)) continue;
      positions.push_back(position);
      if (of_nodes) {
        node_ids_.emplace_back(source.id_at(row));
      } else {
        edge_ids_.emplace_back(source.id_at(row));
      }
    }
    size_t filled = 0;
    struct Append {
      const std::vector<size_t>& positions;
      ValueVector& out;
      size_t& filled;
      RecentTexts& texts;
      void operator()(size_t index, const Value* value) {
        for (; filled < positions[index]; ++filled) out.push_null();
        if (value != nullptr) {
          out.push(*value);
        } else {
          out.push_null();
        }
        ++filled;
      }
      void operator()(size_t index, LpgStore::ShortText text) {
        const Value value = texts.string(text.text);
        (*this)(index, &value);
      }
    } append{positions, out, filled, slot.texts};
    if (of_nodes) {
      store.for_each_node_property(context_.view, *key, node_ids_, append);
    } else {
      store.for_each_edge_property(context_.view, *key, edge_ids_, append);
    }
    for (; filled < chunk.visible_count(); ++filled) out.push_null();
  }

  OperatorPtr child_;
  std::vector<ProjectExpr> projections_;
  std::vector<LogicalType> schema_;
  ExecutionContext context_;
  std::vector<Slot> slots_;
  // Scratch space of fill_property.
  std::vector<NodeId> node_ids_;
  std::vector<EdgeId> edge_ids_;
  std::vector<size_t> positions_;
};

}  // namespace

OperatorPtr make_project(OperatorPtr child, std::vector<ProjectExpr> projections, std::vector<LogicalType> schema,
                         ExecutionContext context, VariableColumns variables) {
  return std::make_unique<ProjectOperator>(std::move(child), std::move(projections), std::move(schema),
                                           std::move(context), variables);
}

}  // namespace velmora
