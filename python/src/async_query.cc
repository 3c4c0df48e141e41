/*
 * Runs a query statement on the asynchronous runtime without the interpreter lock and gives its
 * rows to an asyncio future as an AsyncQueryResult. execute_async converts the arguments on the
 * caller's thread. It then hands run_async work that captures only C++ values and runs the
 * statement through a session of the database handle. That work returns a closure which, later and
 * with the interpreter lock, turns the result or its error into the future's outcome. Each
 * AsyncQueryResultIter shares the result's rows through a shared pointer and keeps its own
 * position, so an iterator stays usable after the result is gone.
 */
#include "python/src/async_query.h"

#include <string>
#include <utility>
#include <vector>

#include "core/common/text_format.h"
#include "python/src/async_runtime.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/interrupt.h"
#include "python/src/query.h"

namespace velmora::python {
namespace {

using Rows = std::vector<std::vector<Value>>;

// Builds a new list on every call, so a caller that changes a returned row never changes the
// stored rows.
nb::list row_list(const std::vector<Value>& row) {
  nb::list list;
  for (const Value& value : row) list.append(value_to_python(value));
  return list;
}

// Iterates over the rows of an AsyncQueryResult. The rows are shared with the
// result, which never changes them.
class AsyncQueryResultIter {
 public:
  explicit AsyncQueryResultIter(std::shared_ptr<const Rows> rows) : rows_(std::move(rows)) {}

  // StopIteration is set rather than thrown, as QueryResult's iteration does.
  nb::object next() {
    // An exhausted iterator keeps position_ at the end, so every later call sets StopIteration
    // again.
    if (position_ >= rows_->size()) {
      PyErr_SetNone(PyExc_StopIteration);
      return nb::object();
    }
    return row_list((*rows_)[position_++]);
  }

 private:
  std::shared_ptr<const Rows> rows_;
  size_t position_ = 0;
};

// The rows of a query run through execute_async, as lists of values.
class AsyncQueryResult {
 public:
  // Columns and rows are moved out of the query result, and the rows go behind a shared pointer so
  // that iterators share them without copying.
  explicit AsyncQueryResult(QueryResult result)
      : columns_(std::move(result.columns)),
        rows_(std::make_shared<const Rows>(std::move(result.rows))),
        summary_(result.summary) {}

  nb::list columns() const {
    nb::list names;
    for (const std::string& name : columns_) names.append(nb::str(name.data(), name.size()));
    return names;
  }
  nb::list rows() const {
    nb::list rows;
    for (const std::vector<Value>& row : *rows_) rows.append(row_list(row));
    return rows;
  }
  size_t size() const { return rows_->size(); }
  nb::dict summary() const { return summary_dict(summary_); }
  // Each call makes a new iterator at row 0 over the same shared rows.
  AsyncQueryResultIter iterate() const { return AsyncQueryResultIter(rows_); }
  // For columns a and b and 3 rows, the text is AsyncQueryResult(columns=[ followed by a and b,
  // each quoted by append_quoted and separated by a comma and space, then ], rows=3).
  std::string repr() const {
    std::string text = "AsyncQueryResult(columns=[";
    for (size_t column = 0; column < columns_.size(); ++column) {
      if (column > 0) text += ", ";
      append_quoted(text, columns_[column]);
    }
    return text + "], rows=" + std::to_string(rows_->size()) + ")";
  }

 private:
  std::vector<std::string> columns_;
  std::shared_ptr<const Rows> rows_;
  WriteSummary summary_;
};

// The exception `raise_error` would raise for `error`, as an object.
nb::object exception_for(const Error& error) {
  // Catching the nb::python_error that raise_error throws and borrowing its value yields the
  // exception object itself; None comes back only if raise_error returns without throwing.
  try {
    raise_error(error);
  } catch (nb::python_error& raised) {
    return nb::borrow(raised.value());
  }
  return nb::none();
}

constexpr const char* kAsyncQueryResultDoc =
    "The rows of a query awaited through ``execute_async``.\n"
    "\n"
    "``rows()`` gives every row as a list of values in column order;\n"
    "iterating yields the rows the same way, afresh each time. Node and edge\n"
    "columns hold ids.";

constexpr const char* kAsyncQueryResultIterDoc = "An iterator over the rows of an ``AsyncQueryResult``.";

}  // namespace

nb::object execute_async(std::shared_ptr<DatabaseHandle> handle, std::optional<TxId> tx, nb::handle query,
                         nb::handle params, nb::handle timeout) {
  // The arguments become C++ values here because the work below runs without the interpreter lock
  // and must hold no Python object.
  std::string text(text_argument(query, "query"));
  std::optional<Parameters> parameters = parameters_argument(params, "params");
  const std::optional<Cancellation::Clock::duration> limit = timeout_argument(timeout, "timeout");
  AsyncWork work = [handle = std::move(handle), tx, text = std::move(text), parameters = std::move(parameters),
                    limit]() -> std::function<AsyncOutcome()> {
    // The time limit counts from the statement's start on its worker.
    Cancellation cancellation;
    if (limit) cancellation.set_timeout(*limit);
    // Without a timeout, a null stop is passed and nothing cuts the statement short.
    Cancellation* stop = limit ? &cancellation : nullptr;
    Result<QueryResult> result;
    {
      auto access = handle->access();
      Session session = access->session(tx);
      result = parameters ? session.execute_with_params(text, *parameters, stop) : session.execute(text, stop);
    }
    // This closure runs later with the interpreter lock held; it is mutable because the result is
    // moved into the AsyncQueryResult.
    return [result = std::move(result)]() mutable -> AsyncOutcome {
      if (!result) return AsyncOutcome{exception_for(result.error()), true};
      return AsyncOutcome{nb::cast(AsyncQueryResult(std::move(*result)), nb::rv_policy::move), false};
    };
  };
  return run_async(std::move(work));
}

void init_async_query(nb::module_& module) {
  nb::class_<AsyncQueryResult>(module, "AsyncQueryResult", kAsyncQueryResultDoc)
      .def_prop_ro("columns", &AsyncQueryResult::columns, nb::sig("def columns(self) -> list[str]"),
                   "A new list of the column names.")
      .def("rows", &AsyncQueryResult::rows, nb::sig("def rows(self) -> list[list[typing.Any]]"),
           "A new list of all rows, each a new list of values in column order.")
      .def("__len__", &AsyncQueryResult::size, nb::sig("def __len__(self) -> int"), "The number of rows.")
      .def_prop_ro("summary", &AsyncQueryResult::summary, nb::sig("def summary(self) -> dict[str, int]"),
                   "A new dict of what the statement changed, as ``QueryResult.summary``.")
      .def("__iter__", &AsyncQueryResult::iterate, nb::sig("def __iter__(self) -> AsyncQueryResultIter"),
           "A new iterator positioned at the first row.")
      .def("__repr__", &AsyncQueryResult::repr, nb::sig("def __repr__(self) -> str"));

  nb::class_<AsyncQueryResultIter>(module, "AsyncQueryResultIter", kAsyncQueryResultIterDoc)
      .def(
          "__iter__", [](nb::handle self) { return nb::borrow(self); },
          nb::sig("def __iter__(self) -> AsyncQueryResultIter"), "The iterator itself.")
      .def("__next__", &AsyncQueryResultIter::next, nb::sig("def __next__(self) -> list[typing.Any]"),
           "The next row as a new list of values; raises StopIteration after the\n"
           "last row.");
}

}  // namespace velmora::python
