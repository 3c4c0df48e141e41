#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh, which also installs Kùzu into .venv as a
# test dependency) and times loading the benchmark graph through UNWIND write
# statements against the direct API, Kùzu's UNWIND and Kùzu's COPY FROM, and
# point updates against Kùzu. Arguments go to bench/writes.py, for example
# --people 20000 --edges 200000 --batch 5000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python bench/writes.py "$@"
