#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing (for this benchmark only), and times variable-length and shortest
# path queries on velmora against Kùzu and NetworkX. Arguments go to
# bench/paths.py, for example --people 20000 --edges 200000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_paths: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
PYTHONPATH=bench .venv/bin/python bench/paths.py "$@"
