#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/execution/data_chunk.h"
#include "core/execution/operator_error.h"

namespace velmora {

// A chunk, nothing (exhausted), or the failure that ended the operator.
using OperatorResult = std::expected<std::optional<DataChunk>, OperatorError>;

class Operator;

// Deletes an operator tree one operator at a time: each operator's inputs are
// taken from it (Operator::release_inputs) before it is deleted, so that a
// tree as deep as a long query is destroyed without recursion.
struct OperatorDeleter {
  OperatorDeleter() = default;
  template <typename Derived>
  OperatorDeleter(std::default_delete<Derived>) noexcept {}  // NOLINT: std::make_unique results convert.
  void operator()(Operator* op) const;
};

using OperatorPtr = std::unique_ptr<Operator, OperatorDeleter>;

// Adds `input` to `inputs` when it is set; for release_inputs.
void release_input(OperatorPtr& input, std::vector<OperatorPtr>& inputs);

// A physical operator: pulled for chunks until it reports exhaustion. `next`
// hands out only chunks with at least one visible row, and once an operator is
// exhausted it stays so until `reset`, which returns it (and its children) to
// the state it was constructed in. A chunk returned by `next` belongs to the
// caller. Operators are used by one thread at a time and hold no locks.
class Operator {
 public:
  virtual ~Operator() = default;
  Operator() = default;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  OperatorResult next();
  void reset();
  // The fixed operator name: "Scan", "Expand", "Filter", ...
  virtual std::string_view name() const = 0;
  // The operator as EXPLAIN shows it: its name, and what it was set up to do
  // where that tells plans apart.
  virtual std::string describe() const { return std::string(name()); }
  // Appends the operator's inputs, in order (an Apply's sub-plan last).
  virtual void list_inputs(std::vector<const Operator*>& inputs) const {}

 protected:
  // Produces the next chunk. Returning a chunk without visible rows is allowed
  // and makes `next` ask again.
  virtual OperatorResult next_chunk() = 0;
  virtual void reset_state() = 0;
  // Moves the operator's inputs into `inputs`; operators that have inputs
  // override it, for OperatorDeleter.
  virtual void release_inputs(std::vector<OperatorPtr>& inputs) {}

 private:
  friend struct OperatorDeleter;

  bool exhausted_ = false;
};

// The operator tree under `root` as EXPLAIN shows it: one line per operator,
// parents first, each indented two spaces deeper than its parent.
std::vector<std::string> explain_lines(const Operator& root);

}  // namespace velmora
