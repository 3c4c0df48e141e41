#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh, which also installs Kùzu and NetworkX into
# .venv as test dependencies) and times graph queries and point lookups on
# velmora against Kùzu and NetworkX, then measures resident memory per edge.
# Arguments go to bench/queries.py, for example --people 20000 --edges 200000
# or --no-memory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python bench/queries.py "$@"
