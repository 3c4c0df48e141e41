/*
 * Skip and Limit wrap a child and cut its stream by counting visible rows across chunks. Both use
 * `select_visible_range` to narrow only the chunk in which the boundary falls. Each keeps one
 * counter, which `reset_state` zeroes while it also rewinds the child.
 */
#include "core/execution/operators/limit.h"

namespace velmora {

namespace {

class SkipOperator final : public Operator {
 public:
  SkipOperator(OperatorPtr child, size_t count) : child_(std::move(child)), count_(count) {}

  std::string_view name() const override { return "Skip"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    while (true) {
      // Once enough rows are skipped, chunks, errors and end of stream pass straight through.
      if (skipped_ >= count_) return child_->next();
      OperatorResult input = child_->next();
      if (!input || !input->has_value()) return input;
      DataChunk& chunk = **input;
      const size_t visible = chunk.visible_count();
      const size_t remaining = count_ - skipped_;
      // The whole chunk falls inside the skipped part, so it is dropped and the loop pulls the
      // next one. For example, with count 5 and chunks of 3 and 4 rows, the first chunk is dropped
      // with `skipped_` = 3, and the second keeps its last 4 − 2 = 2 visible rows.
      if (remaining >= visible) {
        skipped_ += visible;
        continue;
      }
      // Marks the skip as complete, so later calls take the pass-through path.
      skipped_ = count_;
      chunk.select_visible_range(remaining, visible - remaining);
      return input;
    }
  }

  void reset_state() override {
    child_->reset();
    skipped_ = 0;
  }

 private:
  OperatorPtr child_;
  size_t count_;
  size_t skipped_ = 0;
};

class LimitOperator final : public Operator {
 public:
  LimitOperator(OperatorPtr child, size_t count) : child_(std::move(child)), count_(count) {}

  std::string_view name() const override { return "Limit"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    // With `count_` 0, the stream ends at once.
    if (produced_ >= count_) return std::optional<DataChunk>();
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    DataChunk& chunk = **input;
    const size_t visible = chunk.visible_count();
    const size_t allowed = count_ - produced_;
    // For example, with count 5 and chunks of 3 and 4 rows, the first chunk passes whole and the
    // second is narrowed to its first 2 visible rows; `produced_` reaches 5 and the next call ends
    // the stream.
    if (allowed >= visible) {
      produced_ += visible;
      return input;
    }
    chunk.select_visible_range(0, allowed);
    produced_ += allowed;
    return input;
  }

  void reset_state() override {
    child_->reset();
    produced_ = 0;
  }

 private:
  OperatorPtr child_;
  size_t count_;
  size_t produced_ = 0;
};

}  // namespace

OperatorPtr make_skip(OperatorPtr child, size_t count) {
  return std::make_unique<SkipOperator>(std::move(child), count);
}

OperatorPtr make_limit(OperatorPtr child, size_t count) {
  return std::make_unique<LimitOperator>(std::move(child), count);
}

}  // namespace velmora
