"""The object NetworkX loads through the ``networkx.backends`` entry point."""

import inspect

import networkx as nx

from velmora.networkx_backend import algorithms
from velmora.networkx_backend.graph import VelmoraGraph


class BackendInterface:
    """velmora as a NetworkX backend.

    NetworkX converts its graphs with ``convert_from_nx``, asks ``can_run``
    whether a call's arguments are ones velmora answers exactly as NetworkX
    would, and calls the function of the same name.
    """

    def __init__(self):
        self._signatures = {}
        for name, (function, _) in algorithms.BACKED.items():
            setattr(self, name, function)
            # Each function takes NetworkX's parameters, so its own signature
            # binds a call's arguments as NetworkX's does.
            self._signatures[name] = inspect.signature(function)

    @staticmethod
    def convert_from_nx(
        G,
        edge_attrs=None,
        node_attrs=None,
        preserve_edge_attrs=False,
        preserve_node_attrs=False,
        preserve_graph_attrs=False,
        name=None,
        graph_name=None,
    ):
        """Reads a NetworkX graph into a VelmoraGraph.

        ``edge_attrs`` (attribute name to default) are read as numbers; any
        ``preserve_*`` keeps every attribute, so that the functions that
        return graphs carry them and any edge attribute can be read later.
        """
        if isinstance(G, VelmoraGraph):
            return G
        if not isinstance(G, nx.Graph):
            raise NotImplementedError(f"cannot convert {type(G).__name__}")
        preserve = bool(preserve_edge_attrs or preserve_node_attrs)
        return VelmoraGraph.from_networkx(G, edge_attrs or {}, preserve_attrs=preserve)

    @staticmethod
    def convert_to_nx(obj, *, name=None):
        """A VelmoraGraph as a NetworkX graph; any other result as it is."""
        if isinstance(obj, VelmoraGraph):
            return obj.to_networkx()
        return obj

    def can_run(self, name, args, kwargs):
        """True, or the reason why velmora declines this call."""
        if name not in algorithms.BACKED:
            return False
        check = algorithms.BACKED[name][1]
        try:
            bound = self._signatures[name].bind(*args, **kwargs)
        except TypeError as error:
            return f"the arguments do not fit: {error}"
        bound.apply_defaults()
        return check(bound.arguments)

    def should_run(self, name, args, kwargs):
        return True


backend_interface = BackendInterface()
