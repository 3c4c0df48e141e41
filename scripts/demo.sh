#!/usr/bin/env bash
# Sets everything up and runs the demo of the library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python examples/demo.py
