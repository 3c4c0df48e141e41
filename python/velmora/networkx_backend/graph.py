"""The graph type of the velmora backend: a NetworkX graph in compact rows."""

import weakref

from velmora._velmora import _CompactGraph


def _column_key(name, default):
    # The same attribute read with another default is another column: the
    # default decides both the values and whether they are all ints.
    return f"{name}\x00{default!r}"


def _plain_adjacency(G):
    # Views and graphs with custom mappings are copied into plain dicts once.
    if G.is_multigraph():
        return {u: {v: dict(keys) for v, keys in nbrs.items()} for u, nbrs in G._adj.items()}
    return {u: dict(nbrs) for u, nbrs in G._adj.items()}


class VelmoraGraph:
    """A NetworkX graph read into velmora's compact form.

    Nodes keep their keys (any hashable) and the graph's order; edges keep the
    order of the graph's adjacency. Edge attributes named at conversion are
    read once as numbers; with ``preserve_attrs`` every node, edge and graph
    attribute is kept too, so that results that are graphs carry them.

    Make one with ``VelmoraGraph.from_networkx(G)`` (or let NetworkX convert
    when a call names ``backend="velmora"``) and pass it to NetworkX functions
    in place of ``G`` to run them on velmora without converting again.
    """

    __networkx_backend__ = "velmora"

    def __init__(self, compact, graph_class, graph_attrs, node_data=None, source=None):
        self._compact = compact
        self._graph_class = graph_class
        self.graph = graph_attrs
        self._node_data = node_data
        # The graph it was read from, for the functions that NetworkX defines
        # to notice changes to their input while they run.
        self._source = weakref.ref(source) if source is not None else None

    @classmethod
    def from_networkx(cls, G, edge_attrs=None, *, preserve_attrs=False):
        """Converts a NetworkX graph.

        ``edge_attrs`` names the edge attributes to read as numbers: a dict of
        name to default (the value of an edge without the attribute), or an
        iterable of names with the default 1. With ``preserve_attrs`` all
        attributes are kept, and any attribute can be read later.
        """
        if edge_attrs is None:
            edge_attrs = {}
        elif not isinstance(edge_attrs, dict):
            edge_attrs = dict.fromkeys(edge_attrs, 1)
        weights = [(_column_key(name, default), name, default) for name, default in edge_attrs.items()]
        adjacency = G._adj
        if type(adjacency) is not dict:
            adjacency = _plain_adjacency(G)
        try:
            compact = _CompactGraph.from_adjacency(
                adjacency, G.is_directed(), G.is_multigraph(), weights, preserve_attrs
            )
        except NotImplementedError:
            if adjacency is G._adj:
                adjacency = _plain_adjacency(G)
                compact = _CompactGraph.from_adjacency(
                    adjacency, G.is_directed(), G.is_multigraph(), weights, preserve_attrs
                )
            else:
                raise
        node_data = list(G._node.values()) if preserve_attrs else None
        graph_attrs = dict(G.graph)
        try:
            return cls(compact, G.__class__, graph_attrs, node_data, G)
        except TypeError:  # A graph class without weak references.
            return cls(compact, G.__class__, graph_attrs, node_data)

    # ---- What NetworkX asks of a graph ----

    def is_directed(self):
        return self._compact.directed

    def is_multigraph(self):
        return self._compact.multigraph

    def __len__(self):
        return len(self._compact.nodes)

    def __iter__(self):
        return iter(self._compact.nodes)

    def __contains__(self, node):
        try:
            return self._compact.position(node) is not None
        except TypeError:
            return False

    def number_of_nodes(self):
        return len(self._compact.nodes)

    def number_of_edges(self):
        return len(self._compact.edge_list())

    def __repr__(self):
        kind = type(self).__name__
        return f"{kind} of a {self._graph_class.__name__} with {len(self)} nodes"

    def to_networkx(self):
        """The graph as a NetworkX graph of the class it came from.

        Edges carry their kept attributes, or else the numbers read at
        conversion under their attribute names.
        """
        compact = self._compact
        G = self._graph_class()
        G.graph.update(self.graph)
        if self._node_data is not None:
            G.add_nodes_from(zip(compact.nodes, (dict(data) for data in self._node_data)))
        else:
            G.add_nodes_from(compact.nodes)
        data = compact.edge_data
        keys = compact.edge_keys
        for u, v, slot in compact.edge_list():
            attrs = dict(data[slot]) if data is not None else {}
            if G.is_multigraph():
                if keys is not None:
                    G.add_edge(u, v, key=keys[slot], **attrs)
                else:
                    G.add_edge(u, v, **attrs)
            else:
                G.add_edge(u, v, **attrs)
        return G

    # ---- For the algorithms ----

    def _weights(self, name, default):
        """The key of the column of attribute `name` (`default` where missing).

        Raises NotImplementedError when the attribute was not converted and
        cannot be read now, or holds values that are not ints or floats.
        """
        key = _column_key(name, default)
        info = self._compact.weight_info(key)
        if info is None:
            if self._compact.edge_data is None:
                raise NotImplementedError(f"edge attribute {name!r} was not converted")
            self._compact.add_weights(key, name, default)
            info = self._compact.weight_info(key)
        if not info["readable"]:
            raise NotImplementedError(f"edge attribute {name!r} holds values that are not ints or floats")
        return key, info

