"""The Python half of VelmoraDB.import_nodes and import_edges: what the
importers accept, turned into something the extension reads (an object
offering the Arrow PyCapsule interface, or a list of dicts), and the
optional progress bar."""

import os

from velmora._export import _require

_CSV = (".csv", ".tsv", ".txt")
_PARQUET = (".parquet", ".pq")


def _read_file(path, purpose):
    name = os.fspath(path)
    lowered = name.lower()
    if lowered.endswith(".gz") or lowered.endswith(".bz2"):
        lowered = lowered.rsplit(".", 1)[0]
    if lowered.endswith(_PARQUET):
        parquet = _require("pyarrow.parquet", "pyarrow", f"{purpose} of a Parquet file")
        return parquet.read_table(name)
    if lowered.endswith(_CSV):
        csv = _require("pyarrow.csv", "pyarrow", f"{purpose} of a CSV file")
        options = None
        if lowered.endswith(".tsv"):
            options = csv.ParseOptions(delimiter="\t")
        return csv.read_csv(name, parse_options=options)
    raise ValueError(f"{purpose}: cannot tell the format of '{name}': expected a .csv, .tsv or .parquet file")


def prepare(data, purpose):
    """`data` as the extension reads it."""
    if isinstance(data, (str, bytes, os.PathLike)):
        if isinstance(data, bytes):
            data = os.fsdecode(data)
        return _read_file(data, purpose)
    module = type(data).__module__ or ""
    if module.startswith("pandas") and hasattr(data, "columns"):
        pyarrow = _require("pyarrow", "pyarrow", f"{purpose} of a pandas DataFrame")
        # The index is not data: it never becomes a column.
        return pyarrow.Table.from_pandas(data, preserve_index=False)
    if hasattr(data, "__arrow_c_stream__") or hasattr(data, "__arrow_c_array__"):
        return data
    if isinstance(data, (list, tuple)):
        return data
    raise TypeError(
        f"{purpose}: expected an Arrow table or record batch, a pandas or polars DataFrame, a list of dicts, "
        f"or the path of a CSV or Parquet file; got {type(data).__name__}"
    )


def progress_bar(total, description, unit="rows"):
    """A tqdm bar over `total` items (a count, or something with a length),
    or None when tqdm is not installed."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    if not isinstance(total, int):
        try:
            total = len(total)
        except TypeError:
            total = None
    return tqdm(total=total, unit=unit, desc=description)
