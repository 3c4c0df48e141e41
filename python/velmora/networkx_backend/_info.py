"""What NetworkX shows about the velmora backend, read without importing it."""

_FUNCTIONS = {
    "articulation_points": "",
    "betweenness_centrality": "Unweighted, exact (k=None), endpoints=False.",
    "bfs_layers": "",
    "bridges": "",
    "closeness_centrality": "All nodes (u=None), hop distances (distance=None), sp=None.",
    "connected_components": "",
    "core_number": "",
    "degree_centrality": "",
    "is_directed_acyclic_graph": "",
    "k_core": "core_number=None.",
    "label_propagation_communities": "",
    "louvain_communities": "The same communities as NetworkX for the same seed.",
    "maximum_flow_value": "Any of NetworkX's flow functions, without further keywords.",
    "minimum_spanning_edges": "algorithm='kruskal'.",
    "minimum_spanning_tree": "algorithm='kruskal'.",
    "number_connected_components": "",
    "pagerank": "Without personalization, nstart and dangling.",
    "shortest_path": (
        "From one source to all nodes, or to one target in an undirected graph "
        "without weights; method='dijkstra'."
    ),
    "shortest_path_length": "From one source to all nodes or to one target; non-negative weights.",
    "single_source_dijkstra_path_length": "cutoff=None; non-negative weights.",
    "strongly_connected_components": "",
    "topological_sort": "",
    "weakly_connected_components": "",
}


def get_info():
    """The ``networkx.backend_info`` entry point: the backend's description."""
    return {
        "backend_name": "velmora",
        "project": "velmora",
        "package": "velmora",
        "short_summary": "Graph algorithms in velmora's C++ engine.",
        "functions": {
            name: ({"additional_docs": note} if note else {}) for name, note in _FUNCTIONS.items()
        },
        "default_config": {},
    }
