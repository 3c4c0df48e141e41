#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing (for this benchmark only; it is no dependency of velmora or its
# tests), and times bulk imports from Arrow tables against Kùzu and NetworkX.
# Arguments go to bench/bulk_import.py, for example --people 20000 --edges 200000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_bulk_import: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
.venv/bin/python bench/bulk_import.py "$@"
