#!/usr/bin/env bash
# Sets up everything velmora needs on a Debian machine and installs the package
# into .venv. Safe to run again: each step only does what is missing, and the
# package build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

# System packages.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libre2-dev zlib1g-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_prefix=""
  [ "$(id -u)" -eq 0 ] || sudo_prefix="sudo"
  $sudo_prefix apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_prefix apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Python 3.12 virtual environment.
if [ ! -x .venv/bin/python ]; then
  python=""
  if command -v pyenv >/dev/null 2>&1; then
    python=$(ls -d "$(pyenv root)"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -n 1 || true)
  fi
  [ -n "$python" ] || python=$(command -v python3.12 || true)
  if [ -z "$python" ]; then
    echo "setup: Python 3.12 not found (looked under pyenv and on PATH)" >&2
    exit 1
  fi
  "$python" -m venv .venv
fi

# Python build and test dependencies, reinstalled only when their list changes.
stamp=.venv/.requirements-dev.stamp
if ! cmp -s requirements-dev.txt "$stamp"; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi

# A compiler cache, when one is installed, shares compiled objects between
# checkouts of the tree; nothing requires it.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# The package itself, built in build/python (incremental).
PATH="$PWD/.venv/bin:$PATH" .venv/bin/python -m pip install -q --no-build-isolation --no-deps .
