#!/usr/bin/env bash
# Installs what is missing, builds the library, starts a throwaway PostgreSQL and the loopback
# sovan, and runs the example program against them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/relwithdebinfo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/relwithdebinfo -j "$(nproc)"
if [[ ! -x build/relwithdebinfo/examples/tovo_example ]]; then
  echo "The library builds; the example program and the loopback sovan are not built yet," >&2
  echo "so there is nothing to run against. See README.md, 'What it does not do yet'." >&2
  exit 1
fi
