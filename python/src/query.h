#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "core/execution/result_collector.h"
#include "core/planning/parameters.h"
#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// A Python `QueryResult` for the rows of one finished query. `database` is the
// database the query ran on: the nodes and edges of the result's node and edge
// columns are read from it when they are first asked for, inside `tx` (the
// transaction the query ran in) while that transaction is active.
nb::object query_result_object(QueryResult result, std::shared_ptr<DatabaseHandle> database,
                               std::optional<TxId> tx = std::nullopt);

// What a statement changed, as the dict `QueryResult.summary` gives.
nb::dict summary_dict(const WriteSummary& summary);

// Query parameters from None or a dict with str keys, each value converted
// by the value rules. A dict is given back even when it is empty; None gives
// nothing. Another type, or a key that is not a str, raises TypeError naming
// `argument`; a value that cannot be converted raises ValueError.
std::optional<Parameters> parameters_argument(nb::handle object, const char* argument);

// `VelmoraDB.execute(query, params=None, *, timeout=None)`: converts the
// arguments, runs the query without the interpreter lock, stopping it at the
// timeout or when Ctrl-C is pressed (see InterruptibleCall), and wraps its rows
// in a `QueryResult`.
nb::object execute_query(const VelmoraDB& database, nb::handle query, nb::handle params, nb::handle timeout);

// `VelmoraDB.query(query)`: a `QueryBuilder` holding the text; nothing runs.
nb::object query_builder(nb::handle query);

// `VelmoraDB.stats()`: the database's counts as a `DbStats`.
nb::object database_stats(const VelmoraDB& database);

// Registers `QueryResult`, and the classes `QueryBuilder` and `DbStats`, which
// methods return but the module does not export.
void init_query(nb::module_& module);

}  // namespace velmora::python
