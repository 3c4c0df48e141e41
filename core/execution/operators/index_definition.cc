/*
 * Runs one index creation or drop against the context's store on the first pull and always returns
 * end of stream. A store refusal becomes the operator's error. `reset_state` rearms the operator
 * so that a re-run calls the store again.
 */
#include "core/execution/operators/index_definition.h"

namespace velmora {
namespace {

class IndexDefinitionOperator final : public Operator {
 public:
  IndexDefinitionOperator(ExecutionContext context, IndexDefinitionSpec spec)
      : context_(std::move(context)), spec_(std::move(spec)) {}

  std::string_view name() const override { return "IndexDefinition"; }

 protected:
  OperatorResult next_chunk() override {
    if (done_) return std::optional<DataChunk>();
    // `done_` is set before the store call, so a failed call is not retried on the next pull; that
    // pull just ends the stream.
    done_ = true;
    LpgStore& store = *context_.store;
    const Status status =
        spec_.drop ? store.drop_index(spec_.label, spec_.key) : store.create_index(spec_.label, spec_.key, spec_.unique);
    if (!status) return std::unexpected(OperatorError::failed(status.error()));
    return std::optional<DataChunk>();
  }

  void reset_state() override { done_ = false; }

 private:
  ExecutionContext context_;
  IndexDefinitionSpec spec_;
  bool done_ = false;
};

}  // namespace

OperatorPtr make_index_definition(ExecutionContext context, IndexDefinitionSpec spec) {
  return std::make_unique<IndexDefinitionOperator>(std::move(context), std::move(spec));
}

}  // namespace velmora
