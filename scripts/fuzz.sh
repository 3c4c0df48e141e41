#!/usr/bin/env bash
# Builds the whole-pipeline query fuzzer with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in build/fuzz and runs it.
#
#   scripts/fuzz.sh [seconds] [--merge]
#
# Runs for `seconds` (default 60) on build/fuzz/corpus, seeded from the corpus
# kept in tests/fuzz/corpus; with --merge, the inputs that add coverage are
# then merged into tests/fuzz/corpus, which the ordinary test suite replays.
# A crash leaves its input as build/fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
merge=${2:-}

# clang and its runtime, libFuzzer included: needed only here.
packages=(clang-19 libclang-rt-19-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  sudo_prefix=""
  [ "$(id -u)" -eq 0 ] || sudo_prefix="sudo"
  $sudo_prefix apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_prefix apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVELMORA_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz --target velmora_query_fuzzer

mkdir -p build/fuzz/corpus
cd build/fuzz
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 ./tests/fuzz/velmora_query_fuzzer \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1 \
  corpus ../../tests/fuzz/corpus
if [ "$merge" = "--merge" ]; then
  ./tests/fuzz/velmora_query_fuzzer -merge=1 ../../tests/fuzz/corpus corpus
fi
