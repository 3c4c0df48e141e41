#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/graph_algorithms.h"
#include "python/src/conversions.h"
#include "python/src/database.h"
#include "python/src/interpreter_lock.h"
#include "python/src/interrupt.h"

namespace velmora::python {

namespace nb = nanobind;

// The object behind a Python `Algorithms`: the graph algorithms run on one
// database. Holds a share of the database, so it keeps working after the
// `VelmoraDB` it came from is gone.
class Algorithms {
 public:
  explicit Algorithms(std::shared_ptr<DatabaseHandle> handle) : handle_(std::move(handle)) {}

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<DatabaseHandle> handle_;
};

// A new `Algorithms` on the database of `database`: the value of
// `VelmoraDB.algorithms`.
nb::object algorithms_of(const VelmoraDB& database);

// Registers `Algorithms` with its methods.
void init_algorithms(nb::module_& module);

// ---- What the algorithm classes share ----
// `Algorithms`, `NetworkXAdapter`, `QuentisAdapter` and the NetworkX backend
// all reach the engine's GraphAlgorithms the same way: arguments converted
// with the interpreter lock held, the engine call made without it (and
// interruptible by Ctrl-C), the result built with the lock held again.

// Raises the Python exception for an engine error from an algorithm call:
// ValueError with the detail for arguments and inputs the algorithm refuses,
// and the usual translation otherwise. (A call that a signal handler stopped
// raises the handler's exception first: InterruptibleCall::raise_if_signalled.)
[[noreturn]] void raise_algorithm_error(const Error& error);

// Runs `work(cancellation)`, which returns a Result, with the interpreter lock
// released, and returns its value or raises its error.
template <typename Work>
auto without_interpreter(Work&& work) {
  using Output = std::invoke_result_t<Work&, Cancellation*>;
  InterruptibleCall call;
  std::optional<Output> output;
  {
    ReleasedInterpreterLock unlocked;
    output.emplace(work(call.get()));
  }
  call.raise_if_signalled();
  if (!*output) raise_algorithm_error(output->error());
  return std::move(**output);
}

// Runs `work(algorithms, cancellation)` on the graph algorithms of the
// database behind `handle`, as without_interpreter does.
template <typename Work>
auto on_database(const DatabaseHandle& handle, Work&& work) {
  return without_interpreter([&](Cancellation* cancellation) {
    auto database = handle.access();
    return work(database->algorithms(), cancellation);
  });
}

// A check of the engine's (check_unit_interval and its siblings): a failure
// raises ValueError with its message.
void check_argument(const Status& status);

// Arguments: each failure names the parameter.
std::optional<NodeId> optional_id_argument(nb::handle object, const char* argument);
// A property name, or None for no property (every edge takes the default).
std::optional<std::string> property_argument(nb::handle object, const char* argument);
// float_argument (of conversions.h): a float, or any object Python turns
// into one (ints included).
// Flags take a bool and nothing else: 1 or "yes" are refused.
bool flag_argument(nb::handle object, const char* argument);
// A non-negative int.
size_t count_argument(nb::handle object, const char* argument);

// Results, built with the C interface directly: results of large graphs hold
// hundreds of thousands of entries.
PyObject* checked(PyObject* object);
PyObject* python_integer(uint64_t value);
nb::dict new_dict(size_t expected_size);
nb::list id_list(std::span<const NodeId> ids);
nb::list id_groups(const std::vector<std::vector<NodeId>>& groups);
nb::dict node_dict(const NodeMap<double>& entries);
nb::dict node_dict(const NodeMap<size_t>& entries);
// Nodes grouped by their number, one list per number in increasing order.
std::vector<std::vector<NodeId>> group_by_number(const NodeMap<size_t>& numbers);
// (distance, [path]) or None.
nb::object weighted_path(const std::optional<WeightedPath>& path);
nb::dict spanning_tree(const SpanningTree& tree);
nb::dict all_pairs_distances(const AllPairsResult& result);
nb::list node_pairs(const std::vector<std::pair<NodeId, NodeId>>& pairs);
// The flow dictionaries; a missing source or sink raises ValueError
// "Invalid source or sink node".
nb::dict max_flow_dict(const std::optional<MaxFlowResult>& found);
nb::dict min_cost_flow_dict(const std::optional<MinCostFlowResult>& found);
nb::dict louvain_dict(const LouvainResult& found);

SnapshotOptions graph_options(std::optional<std::string> weight, std::optional<std::string> cost = std::nullopt,
                              bool undirected = false);

}  // namespace velmora::python
