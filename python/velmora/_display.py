"""How values, results, nodes, edges and databases look to a person: the
readable text of a value (shared with the shell) and the HTML that notebooks
show."""

import datetime
import html
import json

# Rows a notebook shows of a result.
HTML_ROWS = 10


def format_value(value, nested=False):
    """The readable text of a value: null, true/false, numbers as Python
    prints them, texts as they are (quoted inside lists and maps), bytes as a
    Python bytes literal, timestamps in ISO form (UTC), lists in brackets and
    maps in braces."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False) if nested else value
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    if isinstance(value, list):
        return "[" + ", ".join(format_value(item, True) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{key}: {format_value(item, True)}" for key, item in value.items()) + "}"
    return repr(value) if isinstance(value, bytes) else str(value)


def _cell(value):
    return html.escape(format_value(value))


def query_result_html(result):
    columns = result.columns
    types = result._column_types()
    count = len(result)
    shown = min(count, HTML_ROWS)
    parts = ['<div class="velmora-result"><table><thead><tr>']
    for name, kind in zip(columns, types):
        parts.append(f"<th>{html.escape(name)}<br><small>{html.escape(kind)}</small></th>")
    parts.append("</tr></thead><tbody>")
    for index in range(shown):
        row = result[index]
        parts.append("<tr>" + "".join(f"<td>{_cell(row.get(name))}</td>" for name in columns) + "</tr>")
    parts.append("</tbody></table>")
    noun = "row" if count == 1 else "rows"
    note = f" (first {shown} shown)" if shown < count else ""
    parts.append(f"<p>{count} {noun}{note}</p></div>")
    return "".join(parts)


def _properties_rows(properties):
    return "".join(f"<tr><th>{html.escape(key)}</th><td>{_cell(value)}</td></tr>" for key, value in sorted(properties.items()))


def node_html(node):
    labels = "".join(":" + label for label in node.labels)
    return (
        '<table class="velmora-node">'
        f"<tr><th>node</th><td>{node.id}</td></tr>"
        f"<tr><th>labels</th><td>{html.escape(labels)}</td></tr>"
        f"{_properties_rows(node.properties())}</table>"
    )


def edge_html(edge):
    return (
        '<table class="velmora-edge">'
        f"<tr><th>edge</th><td>{edge.id}</td></tr>"
        f"<tr><th>type</th><td>:{html.escape(edge.edge_type)}</td></tr>"
        f"<tr><th>from</th><td>{edge.source_id}</td></tr>"
        f"<tr><th>to</th><td>{edge.target_id}</td></tr>"
        f"{_properties_rows(edge.properties())}</table>"
    )


def _counts_table(title, entries):
    rows = "".join(
        f"<tr><td>{html.escape(name)}</td><td>{entry['count']}</td>"
        f"<td>{html.escape(', '.join(sorted(entry['properties'])))}</td></tr>"
        for name, entry in sorted(entries.items())
    )
    return f"<table><thead><tr><th>{title}</th><th>count</th><th>properties</th></tr></thead><tbody>{rows}</tbody></table>"


def database_html(database):
    schema = database.schema()
    return (
        '<div class="velmora-database">'
        f"<p><strong>VelmoraDB</strong>: {schema['node_count']} nodes, {schema['edge_count']} edges</p>"
        f"{_counts_table('label', schema['labels'])}{_counts_table('edge type', schema['edge_types'])}</div>"
    )
