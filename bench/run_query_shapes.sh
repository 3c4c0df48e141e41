#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing (for this benchmark only), and times large query texts on velmora
# against Kùzu, showing how the time grows with the query's size.
# Arguments go to bench/query_shapes.py, for example --runs 5.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_query_shapes: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
.venv/bin/python bench/query_shapes.py "$@"
