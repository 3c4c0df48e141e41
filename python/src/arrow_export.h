#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "core/execution/result_collector.h"

namespace velmora::python {

namespace nb = nanobind;

// `QueryResult.__arrow_c_stream__`: a PyCapsule named "arrow_array_stream"
// holding a stream of record batches over `result`. The capsule's destructor
// releases a stream that no consumer took over. `requested_schema` is
// accepted and left unused: the result's own column types are exported, and a
// consumer that wants others casts them. The column types are inferred
// without the interpreter lock; the batches are built by the consumer's calls
// on the stream, which need no Python at all.
nb::object arrow_stream_capsule(std::shared_ptr<const QueryResult> result, nb::handle requested_schema);

// `QueryResult.__arrow_c_schema__`: a PyCapsule named "arrow_schema" holding
// the schema the stream would have.
nb::object arrow_schema_capsule(const std::shared_ptr<const QueryResult>& result);

// The display names of the columns' Arrow types ("int64", "node", "mixed",
// "list<string>", ...), inferred without the interpreter lock.
nb::list arrow_column_type_names(const std::shared_ptr<const QueryResult>& result);

}  // namespace velmora::python
