#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh), installs Kùzu into .venv when it is
# missing (for this benchmark only; it is no dependency of velmora or its
# tests), and times QueryResult.to_arrow() against Kùzu's get_as_arrow().
# Arguments go to bench/arrow_export.py, for example --people 20000 --edges 200000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! .venv/bin/python -c "import kuzu" 2>/dev/null; then
  echo "run_arrow_export: installing kuzu into .venv"
  .venv/bin/python -m pip install -q kuzu
fi
.venv/bin/python bench/arrow_export.py "$@"
