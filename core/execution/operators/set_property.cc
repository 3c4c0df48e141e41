#include "core/execution/operators/set_property.h"

namespace velmora {
namespace {

class SetPropertyOperator final : public Operator {
 public:
  SetPropertyOperator(ExecutionContext context, OperatorPtr child, size_t entity_column,
                      std::vector<PropertyWrite> properties, PropertyTarget target, std::vector<LogicalType> schema,
                      const VariableColumns& variables, bool replace, bool query_nulls)
      : context_(std::move(context)),
        child_(std::move(child)),
        entity_column_(entity_column),
        properties_(std::move(properties), context_, variables),
        target_(target),
        schema_(std::move(schema)),
        replace_(replace),
        query_nulls_(query_nulls) {}

  std::string_view name() const override { return "SetProperty"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      output.append_row_from(chunk, row);
      // A node an optional match left null has nothing to set.
      if (query_nulls_ && is_null_at(chunk, entity_column_, row)) return;
      auto id = read_identifier(chunk, entity_column_, row, "entity", kExpectedEntityId);
      if (!id) {
        failure = std::move(id.error());
        return;
      }
      if (replace_) {
        if (auto cleared = clear(*id); !cleared) {
          failure = OperatorError::failed(std::move(cleared.error()));
          return;
        }
      }
      for (size_t index = 0; index < properties_.writes().size(); ++index) {
        Value value = properties_.value(index, chunk, row);
        if ((failure = properties_.take_error())) return;
        const std::string& name = properties_.writes()[index].name;
        Status set;
        if (!name.empty()) {
          set = write(*id, name, std::move(value));
        } else if (value.is(ValueTag::Map)) {
          for (const MapEntry& entry : value.as_map()) {
            if (!(set = write(*id, entry.first.view(), entry.second))) break;
          }
        } else if (!value.is_null()) {
          set = failure_of(Error::invalid_value("SET with += or = needs a map, not " + value.debug_text()));
        }
        if (!set) {
          failure = OperatorError::failed(std::move(set.error()));
          return;
        }
      }
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
  }

  void reset_state() override { child_->reset(); }

 private:
  static Status failure_of(Error error) { return failure(std::move(error)); }

  // Sets one property; null removes it.
  Status write(uint64_t id, std::string_view name, Value value) {
    LpgStore& store = *context_.store;
    const bool edge = target_ == PropertyTarget::Edge;
    if (value.is_null() && query_nulls_) {
      if (edge) {
        store.remove_edge_property(EdgeId(id), name, context_.writer);
      } else {
        store.remove_node_property(NodeId(id), name, context_.writer);
      }
      return {};
    }
    return edge ? store.set_edge_property(EdgeId(id), name, std::move(value), context_.writer)
                : store.set_node_property(NodeId(id), name, std::move(value), context_.writer);
  }

  // Removes every property of the entity, for SET n = map.
  Status clear(uint64_t id) {
    LpgStore& store = *context_.store;
    std::vector<MapEntry> properties;
    if (target_ == PropertyTarget::Edge) {
      auto edge = store.get_edge(EdgeId(id), context_.view);
      if (!edge) return {};
      properties = std::move(edge->properties);
    } else {
      auto node = store.get_node(NodeId(id), context_.view);
      if (!node) return {};
      properties = std::move(node->properties);
    }
    for (const MapEntry& entry : properties) {
      if (target_ == PropertyTarget::Edge) {
        store.remove_edge_property(EdgeId(id), entry.first.view(), context_.writer);
      } else {
        store.remove_node_property(NodeId(id), entry.first.view(), context_.writer);
      }
    }
    return {};
  }

  ExecutionContext context_;
  OperatorPtr child_;
  size_t entity_column_;
  PropertyValues properties_;
  PropertyTarget target_;
  std::vector<LogicalType> schema_;
  bool replace_;
  bool query_nulls_;
};

}  // namespace

OperatorPtr make_set_property(ExecutionContext context, OperatorPtr child, size_t entity_column,
                              std::vector<PropertyWrite> properties, PropertyTarget target,
                              std::vector<LogicalType> schema, VariableColumns variables, bool replace,
                              bool query_nulls) {
  return std::make_unique<SetPropertyOperator>(std::move(context), std::move(child), entity_column,
                                               std::move(properties), target, std::move(schema), variables, replace,
                                               query_nulls);
}

}  // namespace velmora
