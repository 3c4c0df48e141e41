"""The Python half of QueryResult's conversions to pyarrow, pandas, polars
and NetworkX. Each imports its library only when it is called, and says which
package to install when the library is missing."""

import importlib


def _require(module, package, purpose):
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(f"{purpose} needs the package '{package}': pip install {package}") from error


def to_arrow(result):
    pyarrow = _require("pyarrow", "pyarrow", "QueryResult.to_arrow()")
    return pyarrow.table(result)


def _progress_bar(total):
    """A tqdm bar over `total` rows, or None when tqdm is not installed."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="rows", desc="to_pandas")


def _pandas_types(pandas, pyarrow):
    # Integers and booleans keep their values when the column has nulls
    # (numpy's would turn into floats and objects).
    nullable = {pyarrow.int64(): pandas.Int64Dtype(), pyarrow.bool_(): pandas.BooleanDtype()}
    return nullable.get


def to_pandas(result, progress=False):
    pandas = _require("pandas", "pandas", "QueryResult.to_pandas()")
    pyarrow = _require("pyarrow", "pyarrow", "QueryResult.to_pandas()")
    bar = _progress_bar(len(result)) if progress else None
    if bar is None:
        table = pyarrow.table(result)
    else:
        reader = pyarrow.RecordBatchReader.from_stream(result)
        batches = []
        with bar:
            for batch in reader:
                batches.append(batch)
                bar.update(batch.num_rows)
        table = pyarrow.Table.from_batches(batches, schema=reader.schema)
    return table.to_pandas(types_mapper=_pandas_types(pandas, pyarrow))


def to_polars(result):
    polars = _require("polars", "polars", "QueryResult.to_polars()")
    return polars.DataFrame(result)


def to_networkx(result, progress=False):
    networkx = _require("networkx", "networkx", "QueryResult.to_networkx()")
    graph = networkx.MultiDiGraph()
    result_nodes = result.nodes()
    result_edges = result.edges()
    bar = None
    if progress:
        from velmora._import import progress_bar

        bar = progress_bar(len(result_nodes) + len(result_edges), "to_networkx", unit="items")
    try:
        nodes = []
        for node in result_nodes:
            attributes = {"labels": node.labels}
            attributes.update(node.properties())
            nodes.append((node.id, attributes))
        graph.add_nodes_from(nodes)
        if bar is not None:
            bar.update(len(nodes))
        edges = []
        for edge in result_edges:
            attributes = {"type": edge.edge_type}
            attributes.update(edge.properties())
            edges.append((edge.source_id, edge.target_id, edge.id, attributes))
        graph.add_edges_from(edges)
        if bar is not None:
            bar.update(len(edges))
    finally:
        if bar is not None:
            bar.close()
    return graph
