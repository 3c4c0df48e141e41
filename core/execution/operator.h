#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/cancellation.h"
#include "core/execution/data_chunk.h"
#include "core/execution/operator_error.h"

namespace velmora {

// A chunk, nothing (exhausted), or the failure that ended the operator.
using OperatorResult = std::expected<std::optional<DataChunk>, OperatorError>;

class Operator;

// What a "Top" tells the operator under it once it holds all the rows it
// keeps: an input row whose first sort key is an Int64 that sorts strictly
// after `last` (below it when descending, above it otherwise) can never be
// kept. Rows whose first key is anything else are left for the Top to judge.
struct TopBound {
  bool set = false;
  bool descending = false;
  int64_t last = 0;

  bool excludes(int64_t value) const { return set && (descending ? value < last : value > last); }
};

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
//
// `next` also checks, before every chunk it asks for, the cancellation that
// the calling thread runs under (see CancellationScope): once it says stop,
// `next` fails with an Execution error carrying the cancellation's text. An
// operator that consumes its whole input inside one call (a sort, an
// aggregation, a hash join's build side) pulls it through its children's
// `next`, so it stops within one chunk as well.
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
  // Offers the bound of a "Top" over this operator whose first sort key is
  // output column `column`. An operator that accepts it may leave out rows
  // the bound excludes (and must leave out nothing else, nor fail or change
  // anything differently for it); the default declines.
  virtual bool accept_top_bound(size_t column, std::shared_ptr<const TopBound> bound) { return false; }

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

// Makes `cancellation` the one that `Operator::next` checks on the calling
// thread for as long as this object lives (none when null), and restores the
// previous one afterwards. The result collector installs a statement's
// cancellation while it pulls the statement's plan, so that every operator of
// the tree, the trees that subqueries pull inside expressions included, stops
// at its next chunk without each being handed the request.
class CancellationScope {
 public:
  explicit CancellationScope(Cancellation* cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  Cancellation* previous_;
};

}  // namespace velmora
