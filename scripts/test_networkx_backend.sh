#!/usr/bin/env bash
# Runs NetworkX's own tests of the functions that velmora backs, with every
# call dispatched to velmora (NetworkX's backend test mode; what velmora
# declines falls back to NetworkX), then the same tests on plain NetworkX, and
# fails when a test fails with velmora that passes without it. Prints how many
# tests ran calls on velmora.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="$root/.venv/bin/python"
modules=(
  algorithms.centrality.tests.test_betweenness_centrality
  algorithms.centrality.tests.test_closeness_centrality
  algorithms.centrality.tests.test_degree_centrality
  algorithms.community.tests.test_label_propagation
  algorithms.community.tests.test_louvain
  algorithms.components.tests.test_biconnected
  algorithms.components.tests.test_connected
  algorithms.components.tests.test_strongly_connected
  algorithms.components.tests.test_weakly_connected
  algorithms.flow.tests.test_maxflow
  algorithms.link_analysis.tests.test_pagerank
  algorithms.shortest_paths.tests.test_generic
  algorithms.shortest_paths.tests.test_unweighted
  algorithms.shortest_paths.tests.test_weighted
  algorithms.tests.test_bridges
  algorithms.tests.test_core
  algorithms.tests.test_dag
  algorithms.traversal.tests.test_bfs
  algorithms.tree.tests.test_mst
)
targets=()
for module in "${modules[@]}"; do targets+=("networkx.$module"); done

# Outside the tree, so that only NetworkX's own configuration applies.
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
cd "$workdir"

site=$("$python" -c 'import networkx, os; print(os.path.dirname(os.path.dirname(networkx.__file__)))')
run() {
  "$python" -m pytest -q -p no:cacheprovider -rf --rootdir="$site" --pyargs "${targets[@]}" "$@"
}

echo "== NetworkX's tests with the velmora backend"
NETWORKX_TEST_BACKEND=velmora NETWORKX_FALLBACK_TO_NX=True VELMORA_NETWORKX_COUNT_CALLS=1 \
  PYTHONPATH="$root/scripts" run -p networkx_backend_count >"$workdir/velmora.log" 2>&1
grep -E '^velmora: ' "$workdir/velmora.log"
tail -n 1 "$workdir/velmora.log"
echo "== The same tests on plain NetworkX"
run >"$workdir/networkx.log" 2>&1
tail -n 1 "$workdir/networkx.log"

failed() { grep -E '^FAILED ' "$1" | sed -E 's/^FAILED ([^ ]+).*/\1/' | sort -u; }
only_velmora=$(comm -23 <(failed "$workdir/velmora.log") <(failed "$workdir/networkx.log"))
if ! grep -qE '[0-9]+ passed' "$workdir/velmora.log"; then
  echo "the run with velmora did not finish:"
  tail -n 40 "$workdir/velmora.log"
  exit 1
fi
if [ -n "$only_velmora" ]; then
  echo "Tests that fail only with velmora:"
  echo "$only_velmora"
  grep -E '^(E |FAILED|____)' "$workdir/velmora.log" | head -n 200
  exit 1
fi
echo "No test fails with velmora that passes on plain NetworkX; with velmora:"
tail -n 1 "$workdir/velmora.log"
