#!/usr/bin/env bash
# Builds the optimised tree, starts a throwaway PostgreSQL, and runs the benchmarks against it.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh fetch capi_fetch  only bench_fetch and bench_capi_fetch
# Extra Google Benchmark flags can be given in BENCH_FLAGS (e.g. --benchmark_min_time=0.1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
dir=build/relwithdebinfo
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)"

work=$(mktemp -d /tmp/tovo-bench.XXXXXX)
cleanup() { bash "$root/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
bash scripts/pg-cluster.sh start "$work/pg" >/dev/null
export TOVO_PG_ENV="$work/pg/env"
export TOVO_TESTSOVAN="$root/$dir/tools/testsovan/testsovan"

names=("$@")
if ((${#names[@]} == 0)); then
  for b in "$dir"/bench/bench_*; do names+=("$(basename "$b" | sed 's/^bench_//')"); done
fi
for name in "${names[@]}"; do
  echo "=== bench_$name"
  # shellcheck disable=SC2086
  "$dir/bench/bench_$name" ${BENCH_FLAGS:-}
done
