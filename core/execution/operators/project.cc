#include "core/execution/operators/project.h"

#include <array>
#include <functional>
#include <memory>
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

  // Accepted for a property column when no projection evaluates an
  // expression (which could fail, or read the graph, on a row left out).
  bool accept_top_bound(size_t column, std::shared_ptr<const TopBound> bound) override {
    if (column >= projections_.size() || column >= schema_.size()) return false;
    if (!std::holds_alternative<ProjectExpr::Property>(projections_[column].source)) return false;
    for (const ProjectExpr& projection : projections_) {
      if (std::holds_alternative<ProjectExpr::Expression>(projection.source)) return false;
    }
    bound_ = std::move(bound);
    bound_column_ = column;
    return true;
  }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    DataChunk& chunk = **input;
    if (bound_ && bound_->set) narrow_to_bound(chunk);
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

  // The key of property `name` for the entities in `source`, when the column
  // holds nodes or edges and the store knows the name.
  std::optional<PropertyKeyId> property_key(Slot& slot, const std::string& name, const ValueVector& source) const {
    const bool of_nodes = source.storage_kind() == StorageKind::NodeId;
    if (!of_nodes && source.storage_kind() != StorageKind::EdgeId) return std::nullopt;
    std::optional<PropertyKeyId>& known = of_nodes ? slot.node_key : slot.edge_key;
    if (!known) known = of_nodes ? context_.store->node_property_key(name) : context_.store->edge_property_key(name);
    return known;
  }

  // Fills positions_ with the visible positions of the rows that hold an
  // identifier in `source`, and node_ids_ or edge_ids_ with the identifiers.
  void gather_ids(const DataChunk& chunk, const ValueVector& source, bool of_nodes) {
    positions_.clear();
    node_ids_.clear();
    edge_ids_.clear();
    for (size_t position = 0; position < chunk.visible_count(); ++position) {
      const size_t row = chunk.visible_row(position);
      if (row >= source.size() || source.is_null(row)) continue;
      positions_.push_back(position);
      if (of_nodes) {
        node_ids_.emplace_back(source.id_at(row));
      } else {
        edge_ids_.emplace_back(source.id_at(row));
      }
    }
  }

  // Leaves out of the chunk's visible rows those whose value of the first
  // sort key the Top above excludes, reading the values in one batch without
  // copying them. Rows without an entity or the property, and values other
  // than an Int64, stay.
  void narrow_to_bound(DataChunk& chunk) {
    const auto& property = std::get<ProjectExpr::Property>(projections_[bound_column_].source);
    // A missing column or store is reported by fill.
    if (property.column >= chunk.column_count() || !context_.store) return;
    const ValueVector& source = chunk.column(property.column);
    const std::optional<PropertyKeyId> key = property_key(slots_[bound_column_], property.name, source);
    if (!key) return;
    const bool of_nodes = source.storage_kind() == StorageKind::NodeId;
    gather_ids(chunk, source, of_nodes);
    std::vector<uint16_t> kept;
    kept.reserve(chunk.visible_count());
    size_t decided = 0;
    struct Keep {
      const DataChunk& chunk;
      const std::vector<size_t>& positions;
      const TopBound& bound;
      std::vector<uint16_t>& kept;
      size_t& decided;
      void operator()(size_t index, const Value* value) {
        const size_t position = positions[index];
        for (; decided < position; ++decided) kept.push_back(static_cast<uint16_t>(chunk.visible_row(decided)));
        ++decided;
        if (value != nullptr && value->is(ValueTag::Int64) && bound.excludes(value->as_int64())) return;
        kept.push_back(static_cast<uint16_t>(chunk.visible_row(position)));
      }
      void operator()(size_t index, LpgStore::ShortText) { (*this)(index, static_cast<const Value*>(nullptr)); }
    } keep{chunk, positions_, *bound_, kept, decided};
    if (of_nodes) {
      context_.store->for_each_node_property(context_.view, *key, node_ids_, keep);
    } else {
      context_.store->for_each_edge_property(context_.view, *key, edge_ids_, keep);
    }
    for (; decided < chunk.visible_count(); ++decided) kept.push_back(static_cast<uint16_t>(chunk.visible_row(decided)));
    if (kept.size() < chunk.visible_count()) chunk.set_selection(std::move(kept));
  }

  // Appends the property of the node or edge of every visible row: Null for a
  // row without one, or whose entity is not visible or lacks the property.
  // The values of a chunk are read in one batch.
  void fill_property(Slot& slot, const std::string& name, const DataChunk& chunk, const ValueVector& source,
                     ValueVector& out) {
    const LpgStore& store = *context_.store;
    const bool of_nodes = source.storage_kind() == StorageKind::NodeId;
    const std::optional<PropertyKeyId> key = property_key(slot, name, source);
    if (!key) {
      for (size_t row = 0; row < chunk.visible_count(); ++row) out.push_null();
      return;
    }
    // The visible rows that hold an identifier, by visible position.
    gather_ids(chunk, source, of_nodes);
    const std::vector<size_t>& positions = positions_;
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
  // The bound of a Top over this projection on column bound_column_.
  std::shared_ptr<const TopBound> bound_;
  size_t bound_column_ = 0;
};

}  // namespace

OperatorPtr make_project(OperatorPtr child, std::vector<ProjectExpr> projections, std::vector<LogicalType> schema,
                         ExecutionContext context, VariableColumns variables) {
  return std::make_unique<ProjectOperator>(std::move(child), std::move(projections), std::move(schema),
                                           std::move(context), variables);
}

}  // namespace velmora
