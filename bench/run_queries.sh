#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing (for this benchmark only; it is no dependency of velmora or its
# tests), and times six queries on velmora against Kùzu and NetworkX.
# Arguments go to bench/queries.py, for example --people 20000 --edges 200000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_queries: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
.venv/bin/python bench/queries.py "$@"
