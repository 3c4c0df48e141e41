/*
 * Hands query results to Arrow consumers as PyCapsules. The exporter fills a heap-allocated
 * ArrowArrayStream or ArrowSchema, and that structure is wrapped in a capsule whose destructor
 * releases it and deletes it. The unique_ptr gives up ownership only after PyCapsule_New succeeds;
 * if the capsule cannot be made, the structure is released here and the unique_ptr frees its
 * memory. Export and type inference run with the interpreter lock released. The schema capsule and
 * the type-name list share that inference.
 */
#include "python/src/arrow_export.h"

#include <string>
#include <utility>
#include <vector>

#include "adapters/arrow/exporter.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"

namespace velmora::python {
namespace {

constexpr const char* kStreamCapsuleName = "arrow_array_stream";
constexpr const char* kSchemaCapsuleName = "arrow_schema";

// The capsule destructors run when the capsule is dropped: a consumer that
// took over the structure has marked it released, anything else is released
// here.
void release_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsuleName));
  // PyCapsule_GetPointer returns null and sets an error when the name does not match. A destructor
  // cannot raise, so the error is cleared.
  if (stream == nullptr) {
    PyErr_Clear();
    return;
  }
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

void release_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsuleName));
  if (schema == nullptr) {
    PyErr_Clear();
    return;
  }
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

Result<std::vector<arrow::ColumnType>> infer_types(const QueryResult& result) {
  ReleasedInterpreterLock unlocked;
  return arrow::infer_column_types(result);
}

}  // namespace

nb::object arrow_stream_capsule(std::shared_ptr<const QueryResult> result, nb::handle requested_schema) {
  static_cast<void>(requested_schema);
  auto stream = std::make_unique<ArrowArrayStream>();
  Status exported;
  {
    ReleasedInterpreterLock unlocked;
    exported = arrow::export_stream(std::move(result), stream.get());
  }
  if (!exported) raise_error(exported.error());
  PyObject* capsule = PyCapsule_New(stream.get(), kStreamCapsuleName, &release_stream_capsule);
  if (capsule == nullptr) {
    stream->release(stream.get());
    throw nb::python_error();
  }
  // Ownership moves to the capsule here, and from now on only its destructor frees the stream. The
  // stream and schema exporters both follow this order.
  static_cast<void>(stream.release());
  return nb::steal(capsule);
}

nb::object arrow_schema_capsule(const std::shared_ptr<const QueryResult>& result) {
  auto types = infer_types(*result);
  if (!types) raise_error(types.error());
  auto schema = std::make_unique<ArrowSchema>();
  if (auto exported = arrow::export_schema(*result, *types, schema.get()); !exported) raise_error(exported.error());
  PyObject* capsule = PyCapsule_New(schema.get(), kSchemaCapsuleName, &release_schema_capsule);
  if (capsule == nullptr) {
    schema->release(schema.get());
    throw nb::python_error();
  }
  static_cast<void>(schema.release());
  return nb::steal(capsule);
}

nb::list arrow_column_type_names(const std::shared_ptr<const QueryResult>& result) {
  auto types = infer_types(*result);
  if (!types) raise_error(types.error());
  nb::list names;
  for (const arrow::ColumnType& type : *types) names.append(type.to_string());
  return names;
}

}  // namespace velmora::python
