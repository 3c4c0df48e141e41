#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing, and runs bench/persistence.py: direct writes on disk against in
# memory, checkpoint time and snapshot size, and reopening 1,000,000 edges
# against NetworkX's pickle and Kùzu. Arguments go to bench/persistence.py.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_persistence: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
.venv/bin/python bench/persistence.py "$@"
