#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "core/common/ids.h"
#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// `VelmoraDB.import_nodes(labels, data, key=None, *, progress=False)`: the
// data as velmora._import.prepare leaves it (an object offering the Arrow
// PyCapsule interface, or a list of dicts) read into engine values without
// the interpreter lock (a list of dicts needs it), then imported as one
// writer without it. Returns a range of the new node ids.
nb::object import_nodes(const VelmoraDB& db, nb::handle labels, nb::handle data, nb::handle key, bool progress);
// The same inside transaction `tx` of the database (`Transaction.import_nodes`).
nb::object import_nodes_in(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle labels, nb::handle data,
                           nb::handle key, bool progress);

// `VelmoraDB.import_edges(edge_type, data, *, source="source", target="target",
// source_label=None, target_label=None, label=None, progress=False)`.
nb::object import_edges(const VelmoraDB& db, nb::handle edge_type, nb::handle data, nb::handle source,
                        nb::handle target, nb::handle label, nb::handle source_label, nb::handle target_label,
                        bool progress);
nb::object import_edges_in(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_type, nb::handle data,
                           nb::handle source, nb::handle target, nb::handle label, nb::handle source_label,
                           nb::handle target_label, bool progress);

}  // namespace velmora::python
