#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "adapters/arrow/c_data_interface.h"
#include "adapters/arrow/column_type.h"
#include "core/common/error.h"
#include "core/execution/result_collector.h"

namespace velmora::arrow {

// Query results leave the engine through the Arrow C data interface: a schema
// with one field per column (types as infer_column_types chooses them) and
// record batches (struct arrays with one child per column). Everything handed
// out owns its memory and frees it in its release callback, so a consumer may
// keep it past the result it was made from. Values are copied into Arrow's
// layout once; nothing is made per cell except the printed text of Printed
// cells.

struct ExportOptions {
  // Rows per record batch; a larger result is handed out in several.
  size_t rows_per_batch = 65536;
};

// Fills `out` with the schema of a result whose columns are named `names`
// and typed `types`: a struct whose fields are the columns, all nullable.
// Node and edge columns carry the field metadata "velmora:kind" = "node" or
// "edge"; Printed columns carry "velmora:kind" = "mixed". On failure `out` is
// left released (its release callback null).
Status export_schema(const QueryResult& result, std::span<const ColumnType> types, ArrowSchema* out);

// Fills `out` with rows [begin, end) of `result` as one record batch typed by
// `types`. A cell whose kind does not match its column's type is exported as
// null. On failure `out` is left released.
Status export_batch(const QueryResult& result, std::span<const ColumnType> types, size_t begin, size_t end,
                    ArrowArray* out);

// Fills `out` with a stream of record batches over `result`, which the
// stream shares until it is released. Column types are inferred here, once;
// each batch is built when the consumer asks for it. A consumer uses one
// stream from one thread at a time; streams of the same result are
// independent.
Status export_stream(std::shared_ptr<const QueryResult> result, ArrowArrayStream* out, ExportOptions options = {});

}  // namespace velmora::arrow
