#!/usr/bin/env bash
# Sets everything up and runs all tests: the C++ suites (built with
# AddressSanitizer and UndefinedBehaviorSanitizer) under CTest, then pytest,
# then NetworkX's own tests with the velmora backend.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

# A compiler cache, when one is installed, shares compiled objects between
# checkouts of the tree; nothing requires it.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=ON >/dev/null || exit 1
cmake --build build/tests || exit 1

ctest --test-dir build/tests --output-on-failure -j "$(nproc)" | grep -v -E '^ *Start |Test +#[0-9]+: .* Passed'
ctest_status=${PIPESTATUS[0]}
.venv/bin/python -m pytest tests/python -q
pytest_status=$?
scripts/test_networkx_backend.sh
networkx_status=$?
exit $((ctest_status || pytest_status || networkx_status))
