#!/usr/bin/env bash
# Builds velmora (scripts/setup.sh) and measures transfers per second in
# transactions, from threads and through execute_async, against the same work
# without transactions. Arguments go to bench/transactions.py.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python bench/transactions.py "$@"
