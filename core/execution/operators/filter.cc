/*
 * Narrows the selection of each child chunk to the rows the predicate evaluator keeps, and pulls
 * the next chunk when none survives. The evaluator is built once from the predicate's expression,
 * its variable columns and the context. It receives the list of visible row numbers and prunes
 * that list in place, and any error it records is returned instead of the chunk.
 */
#include "core/execution/operators/filter.h"

#include <vector>

namespace velmora {
namespace {

class FilterOperator final : public Operator {
 public:
  FilterOperator(OperatorPtr child, FilterPredicate predicate, ExecutionContext context)
      : child_(std::move(child)),
        evaluator_(std::move(predicate.expression), predicate.variable_columns, std::move(context)) {}

  std::string_view name() const override { return "Filter"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    while (true) {
      OperatorResult input = child_->next();
      if (!input || !input->has_value()) return input;
      DataChunk& chunk = **input;
      std::vector<uint16_t> kept;
      kept.reserve(chunk.visible_count());
      chunk.for_each_visible([&](size_t row) { kept.push_back(static_cast<uint16_t>(row)); });
      evaluator_.select(chunk, kept);
      // The error is checked after every select, so a failing chunk returns the error even when
      // some of its rows were kept.
      if (auto error = evaluator_.take_error()) return std::unexpected(std::move(*error));
      if (kept.empty()) continue;
      if (kept.size() < chunk.visible_count()) chunk.set_selection(std::move(kept));
      return input;
    }
  }

  void reset_state() override { child_->reset(); }

 private:
  OperatorPtr child_;
  ExpressionEvaluator evaluator_;
};

}  // namespace

OperatorPtr make_filter(OperatorPtr child, FilterPredicate predicate, ExecutionContext context) {
  return std::make_unique<FilterOperator>(std::move(child), std::move(predicate), std::move(context));
}

}  // namespace velmora
