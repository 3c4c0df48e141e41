/*
 * Concatenates its inputs: each call pulls from the current input and passes its chunk or error
 * straight through, moving on to the next input only when the current one reports its end; reset
 * rewinds every input and starts again from the first.
 */
#include "core/execution/operators/union.h"

namespace velmora {
namespace {

class UnionOperator final : public Operator {
 public:
  explicit UnionOperator(std::vector<OperatorPtr> inputs) : inputs_(std::move(inputs)) {}

  std::string_view name() const override { return "Union"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override {
    for (OperatorPtr& input : inputs_) release_input(input, inputs);
  }
  OperatorResult next_chunk() override {
    while (current_ < inputs_.size()) {
      OperatorResult result = inputs_[current_]->next();
      // An error leaves current_ unchanged.
      if (!result || result->has_value()) return result;
      ++current_;
    }
    return std::optional<DataChunk>();
  }

  void reset_state() override {
    for (OperatorPtr& input : inputs_) input->reset();
    current_ = 0;
  }

 private:
  std::vector<OperatorPtr> inputs_;
  size_t current_ = 0;
};

}  // namespace

OperatorPtr make_union(std::vector<OperatorPtr> inputs) { return std::make_unique<UnionOperator>(std::move(inputs)); }

}  // namespace velmora
