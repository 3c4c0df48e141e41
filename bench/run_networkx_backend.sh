#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh) and times NetworkX functions run with
# backend="velmora" against plain NetworkX (scipy, for NetworkX's PageRank,
# comes with the test requirements).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python bench/networkx_backend.py "$@"
