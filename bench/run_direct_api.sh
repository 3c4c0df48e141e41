#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh, which also installs NetworkX into .venv)
# and times the direct graph API against NetworkX.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python bench/direct_api.py "$@"
