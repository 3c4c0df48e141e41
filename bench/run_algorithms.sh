#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), adds the benchmark's peers to .venv
# (igraph, and scipy for NetworkX's PageRank; neither is a test dependency)
# and times db.algorithms against NetworkX and igraph.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import igraph, scipy" 2>/dev/null; then
  .venv/bin/python -m pip install -q igraph scipy
fi
.venv/bin/python bench/algorithms.py "$@"
