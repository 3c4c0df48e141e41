"""velmora as a NetworkX backend.

Installed with velmora, the backend is found by NetworkX through its entry
points: ``nx.pagerank(G, backend="velmora")`` converts ``G`` and runs the
algorithm in velmora's engine. ``VelmoraGraph.from_networkx(G)`` converts once
for many calls. Calls that velmora cannot answer exactly as NetworkX does are
declined; NetworkX then raises NotImplementedError for an explicit
``backend="velmora"`` or runs its own implementation when configured to fall
back.
"""

from velmora.networkx_backend.algorithms import calls
from velmora.networkx_backend.graph import VelmoraGraph
from velmora.networkx_backend.interface import BackendInterface, backend_interface

__all__ = ["BackendInterface", "VelmoraGraph", "backend_interface", "calls"]
