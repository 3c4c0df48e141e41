/*
 * Imports nodes and edges from Python data. velmora._import.prepare normalizes the input,
 * read_table turns it into an arrow::ImportedTable, and the database's import call runs on that
 * table with the interpreter lock released. The call returns a Python range of the new ids. Three
 * kinds of input are read: a list or tuple of dicts, converted row by row; an object with
 * __arrow_c_stream__, read batch by batch; and an object with __arrow_c_array__, read in one
 * piece. Each read advances the progress bar. Engine errors of kind InvalidValue that carry a
 * detail become ValueError.
 */
#include "python/src/arrow_import.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapters/arrow/importer.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/progress.h"

namespace velmora::python {
namespace {

nb::object import_helper(const char* name) { return nb::module_::import_("velmora._import").attr(name); }

[[noreturn]] void raise_import_error(const Error& error) {
  if (error.kind() == ErrorKind::InvalidValue && error.detail() != nullptr) raise_value_error(*error.detail());
  raise_error(error);
}

template <typename T>
T import_value_or_raise(Result<T>&& result) {
  if (!result) raise_import_error(result.error());
  return std::move(*result);
}

template <typename T>
T* capsule_pointer(nb::handle capsule, const char* name) {
  // The name is checked first, so a wrong or foreign capsule becomes a ValueError before its
  // pointer is taken.
  if (!PyCapsule_IsValid(capsule.ptr(), name)) {
    raise_value_error(std::string("Expected a PyCapsule named '") + name + "' from the Arrow PyCapsule interface");
  }
  return static_cast<T*>(PyCapsule_GetPointer(capsule.ptr(), name));
}

// Columns from a list of dicts: one per key in the order the keys first
// appear, null where a row lacks the key.
arrow::ImportedTable table_from_rows(nb::handle rows, ProgressBar& bar) {
  arrow::ImportedTable table;
  std::unordered_map<std::string, size_t> column_of;
  // The PySequence_Fast macros need a list or tuple, and read_table checks for one before calling.
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(rows.ptr());
  PyObject** items = PySequence_Fast_ITEMS(rows.ptr());
  for (Py_ssize_t row = 0; row < count; ++row) {
    PyObject* item = items[row];
    if (!PyDict_Check(item)) {
      raise_value_error("Row " + std::to_string(row) + ": expected a dict, got " + Py_TYPE(item)->tp_name);
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(item, &position, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        raise_value_error("Row " + std::to_string(row) + ": column names must be str, got " + Py_TYPE(key)->tp_name);
      }
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      if (text == nullptr) throw nb::python_error();
      std::string name(text, static_cast<size_t>(size));
      // try_emplace keeps the first index a key got, so columns follow the order in which keys
      // first appear across rows. For example, rows {a, b} then {c, a} give columns a, b, c.
      auto [found, inserted] = column_of.try_emplace(name, table.columns.size());
      if (inserted) {
        table.columns.push_back(arrow::ImportedColumn{name, "python", {}});
        // A new column is sized for every row at once. Rows before the key's first appearance, and
        // rows without the key, keep a default-constructed Value.
        table.columns.back().values.resize(static_cast<size_t>(count));
      }
      Value converted;
      try {
        converted = value_from_python(value);
      } catch (const nb::python_error& error) {
        raise_value_error("Row " + std::to_string(row) + ", column '" + name + "': " +
                          nb::str(error.value()).c_str());
      }
      table.columns[found->second].values[static_cast<size_t>(row)] = std::move(converted);
    }
  }
  table.rows = static_cast<size_t>(count);
  // The whole list counts as one progress step, made after every row is converted.
  bar.update(table.rows);
  return table;
}

// Reads `data` (after velmora._import.prepare) into a table.
arrow::ImportedTable read_table(nb::handle data, ProgressBar& bar) {
  if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) return table_from_rows(data, bar);
  if (nb::hasattr(data, "__arrow_c_stream__")) {
    nb::object capsule = data.attr("__arrow_c_stream__")();
    auto* stream = capsule_pointer<ArrowArrayStream>(capsule, "arrow_array_stream");
    // The Result is held in an optional so it can be built inside the unlocked scope and used
    // after the lock is taken back.
    std::optional<Result<arrow::StreamReader>> opened;
    {
      ReleasedInterpreterLock unlocked;
      opened.emplace(arrow::StreamReader::open(stream));
    }
    arrow::StreamReader reader = import_value_or_raise(std::move(*opened));
    arrow::ImportedTable table = reader.empty_table();
    while (true) {
      Result<std::optional<size_t>> read;
      {
        ReleasedInterpreterLock unlocked;
        // read_next appends one batch to the table and yields its row count, or an empty optional
        // when the stream ends.
        read = reader.read_next(table);
      }
      const std::optional<size_t> rows = import_value_or_raise(std::move(read));
      if (!rows) break;
      bar.update(*rows);
      // Checked between batches with the lock held, so Ctrl-C stops a long stream import with
      // whatever exception the signal handler raised.
      if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
    return table;
  }
  if (nb::hasattr(data, "__arrow_c_array__")) {
    nb::object pair = data.attr("__arrow_c_array__")();
    if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
      raise_value_error("__arrow_c_array__ must return a pair of PyCapsules");
    }
    auto* schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(pair.ptr(), 0), "arrow_schema");
    auto* array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(pair.ptr(), 1), "arrow_array");
    Result<arrow::ImportedTable> read;
    {
      ReleasedInterpreterLock unlocked;
      read = arrow::import_array(schema, array);
    }
    arrow::ImportedTable table = import_value_or_raise(std::move(read));
    bar.update(table.rows);
    return table;
  }
  raise_value_error("Cannot import this data");
}

// Builds range(first, first + count). For example, first 100 and count 3 give range(100, 103).
nb::object id_range(const ImportedIds& ids) {
  return nb::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyRange_Type), "KK",
                                         static_cast<unsigned long long>(ids.first),
                                         static_cast<unsigned long long>(ids.first + ids.count)));
}

// None means no value; any other object must be text.
std::optional<std::string> optional_text(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  return std::string(text_argument(object, argument));
}

}  // namespace

nb::object import_nodes(const VelmoraDB& db, nb::handle labels, nb::handle data, nb::handle key, bool progress) {
  return import_nodes_in(*db.handle(), std::nullopt, labels, data, key, progress);
}

nb::object import_nodes_in(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle labels, nb::handle data,
                           nb::handle key, bool progress) {
  std::vector<std::string> label_texts;
  // A bare str is taken as one label; anything else goes to labels_argument.
  if (PyUnicode_Check(labels.ptr())) {
    label_texts.emplace_back(text_argument(labels, "labels"));
  } else {
    label_texts = labels_argument(labels, "labels");
  }
  // All arguments are checked before prepare runs, so a bad label or key fails before any data is
  // read.
  const std::optional<std::string> key_text = optional_text(key, "key");
  nb::object prepared = import_helper("prepare")(data, "import_nodes");
  ProgressBar bar(progress, prepared, "import_nodes");
  const arrow::ImportedTable table = read_table(prepared, bar);
  Result<ImportedIds> imported;
  {
    ReleasedInterpreterLock unlocked;
    // The key goes in as a string_view into key_text, which lives past the call.
    imported = handle.access()->import_nodes(
        label_texts, table, key_text ? std::optional<std::string_view>(*key_text) : std::nullopt, tx);
  }
  return id_range(import_value_or_raise(std::move(imported)));
}

nb::object import_edges(const VelmoraDB& db, nb::handle edge_type, nb::handle data, nb::handle source,
                        nb::handle target, nb::handle label, nb::handle source_label, nb::handle target_label,
                        bool progress) {
  return import_edges_in(*db.handle(), std::nullopt, edge_type, data, source, target, label, source_label,
                         target_label, progress);
}

nb::object import_edges_in(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_type, nb::handle data,
                           nb::handle source, nb::handle target, nb::handle label, nb::handle source_label,
                           nb::handle target_label, bool progress) {
  const std::string type(text_argument(edge_type, "edge_type"));
  EdgeImportSpec spec;
  spec.source = std::string(text_argument(source, "source"));
  spec.target = std::string(text_argument(target, "target"));
  const std::optional<std::string> both = optional_text(label, "label");
  spec.source_label = optional_text(source_label, "source_label");
  spec.target_label = optional_text(target_label, "target_label");
  // `label` fills only the sides left unset, so source_label and target_label take precedence. For
  // example, label='P' with target_label='C' gives source P and target C.
  if (both) {
    if (!spec.source_label) spec.source_label = both;
    if (!spec.target_label) spec.target_label = both;
  }
  nb::object prepared = import_helper("prepare")(data, "import_edges");
  ProgressBar bar(progress, prepared, "import_edges");
  const arrow::ImportedTable table = read_table(prepared, bar);
  Result<ImportedIds> imported;
  {
    ReleasedInterpreterLock unlocked;
    imported = handle.access()->import_edges(type, table, spec, tx);
  }
  return id_range(import_value_or_raise(std::move(imported)));
}

}  // namespace velmora::python
