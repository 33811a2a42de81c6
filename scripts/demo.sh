#!/usr/bin/env bash
# Installs what is missing, builds the library, starts a throwaway PostgreSQL and the loopback
# sovan, runs the example program against them with one query, prints its rows and stops
# everything again.
#   scripts/demo.sh ["SELECT ..."]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
query=${1:-"SELECT n, n * n AS square, repeat('*', n) AS bar FROM generate_series(1, 5) AS n"}

bash scripts/install-deps.sh
cmake -S . -B build/relwithdebinfo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/relwithdebinfo -j "$(nproc)" --target tovo_example testsovan
example=build/relwithdebinfo/examples/tovo_example
sovan=build/relwithdebinfo/tools/testsovan/testsovan
for program in "$example" "$sovan"; do
  [[ -x "$program" ]] || { echo "$program was not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tovo-demo.XXXXXX)
sovan_pid=""
cleanup() {
  if [[ -n "$sovan_pid" ]]; then
    kill "$sovan_pid" 2>/dev/null || true
    wait "$sovan_pid" 2>/dev/null || true
  fi
  bash "$root/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash scripts/pg-cluster.sh start "$work/pg"
"$sovan" --port-file="$work/port" --pg-env="$work/pg/env" --log="$work/sovan.log" &
sovan_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/port" ]] && break
  kill -0 "$sovan_pid" 2>/dev/null || { echo "the loopback sovan did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$work/port" ]] || { echo "the loopback sovan did not start" >&2; exit 1; }
port=$(cat "$work/port")
echo "loopback sovan listening on 127.0.0.1:$port"

# shellcheck disable=SC1091
. "$work/pg/env"
echo "query: $query"
TOVO_PASSWORD="$TOVO_TEST_PASSWORD" "$example" 127.0.0.1 "$port" "$PGDATABASE" "$TOVO_TEST_USER" "$query"
