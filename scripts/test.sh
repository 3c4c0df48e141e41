#!/usr/bin/env bash
# Sets everything up and runs all tests: the C++ suites (built with
# AddressSanitizer and UndefinedBehaviorSanitizer) under CTest, then pytest
# against the installed package, NetworkX's own tests with the velmora backend,
# and pytest again against the sanitized extension.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

# A compiler cache, when one is installed, shares compiled objects between
# checkouts of the tree; nothing requires it.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# The binding releases and takes back the interpreter lock only through its
# own helpers, which keep daemon threads from aborting the process at exit.
if grep -n -E 'gil_scoped_(release|acquire)|Py_(BEGIN|END)_ALLOW_THREADS' python/src/*.cc python/src/*.h |
    grep -v '^python/src/interpreter_lock\.h:'; then
  echo "python/src: use ReleasedInterpreterLock and HeldInterpreterLock (python/src/interpreter_lock.h)" >&2
  exit 1
fi

# The sanitized build also makes the extension module, so that the Python
# suite can run against it as well without compiling the libraries twice.
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=ON \
  -DVELMORA_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null || exit 1
cmake --build build/tests || exit 1

ctest --test-dir build/tests --output-on-failure -j "$(nproc)" | grep -v -E '^ *Start |Test +#[0-9]+: .* Passed'
ctest_status=${PIPESTATUS[0]}
.venv/bin/python -m pytest tests/python -q
pytest_status=$?
scripts/test_networkx_backend.sh
networkx_status=$?

# The Python suite again, against the sanitized extension, so that binding
# errors show where they happen. The interpreter is not instrumented: the
# sanitizer runtime (and the C++ library, whose exceptions it intercepts) is
# preloaded, and leaks are not reported because the interpreter keeps much of
# its memory until exit. Subprocesses of the tests inherit all of it.
sanitized=build/tests/python-site/velmora
rm -rf "$sanitized"
mkdir -p "$sanitized"
for part in python/velmora/* build/tests/python/_velmora*.so build/tests/python/_velmora.pyi build/tests/python/py.typed; do
  ln -s "$PWD/$part" "$sanitized/"
done
echo "pytest against the sanitized extension:"
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$PWD/build/tests/python-site"
.venv/bin/python -c "import sys, velmora; sys.exit('/build/tests/' not in velmora._velmora.__file__)" &&
  .venv/bin/python -m pytest tests/python -q -p no:cacheprovider
sanitized_status=$?
exit $((ctest_status || pytest_status || networkx_status || sanitized_status))
