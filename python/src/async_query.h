#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "core/common/ids.h"
#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// `execute_async(query, params=None, *, timeout=None)` of `VelmoraDB` (no
// `tx`) and of `Transaction`: converts the arguments at once (a bad one raises
// before anything is scheduled), then runs the query on the asynchronous
// runtime and returns an asyncio future of an `AsyncQueryResult`. A statement
// still running `timeout` seconds after it started on its worker is stopped
// and undone, and the future raises TimeoutError.
nb::object execute_async(std::shared_ptr<DatabaseHandle> handle, std::optional<TxId> tx, nb::handle query,
                         nb::handle params, nb::handle timeout);

// Registers `AsyncQueryResult` and `AsyncQueryResultIter`.
void init_async_query(nb::module_& module);

}  // namespace velmora::python
