#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for tests, the example and the benchmarks.
#   scripts/pg-cluster.sh start DIR   make and start a cluster in DIR (a new or empty directory)
#   scripts/pg-cluster.sh stop DIR    stop it and remove DIR
# start writes DIR/env, a shell file with PGHOST (the local socket directory), PGPORT (a free TCP
# port on 127.0.0.1), PGDATABASE, TOVO_TEST_USER and TOVO_TEST_PASSWORD (made at random for each
# cluster), and TOVO_PG_SUPERUSER. Clients log in with scram-sha-256, also over the socket.
# PostgreSQL refuses to run as root, so under root the cluster runs as the postgres user.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

bindir=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
[[ -x "$bindir/initdb" ]] || { echo "PostgreSQL 15 server binaries not found" >&2; exit 1; }

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ -z "$(ls -A "$dir")" ]] || { echo "$dir is not empty" >&2; exit 1; }
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres:postgres "$dir"
    # The postgres user must be able to reach DIR through its parents.
    p=$dir; while [[ "$p" != "/" ]]; do p=$(dirname "$p"); chmod o+x "$p" 2>/dev/null || true; done
  fi
  data="$dir/data"
  superuser=$(if [[ $(id -u) -eq 0 ]]; then echo postgres; else id -un; fi)
  superpass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  testpass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  umask 077
  printf '%s\n' "$superpass" > "$dir/superpass"
  [[ $(id -u) -eq 0 ]] && chown postgres:postgres "$dir/superpass"
  as_owner "$bindir/initdb" -D "$data" -U "$superuser" --pwfile="$dir/superpass" \
    --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
  port=$(free_port)
  cat >> "$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
logging_collector = off
CONF
  as_owner "$bindir/pg_ctl" -D "$data" -l "$dir/postgres.log" -w -t 60 start >/dev/null
  export PGPASSWORD="$superpass"
  psql_super=("$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U "$superuser" -d postgres)
  "${psql_super[@]}" -c "CREATE ROLE tovo_test LOGIN PASSWORD '$testpass'"
  "${psql_super[@]}" -c "CREATE DATABASE tovo_test OWNER tovo_test"
  cat > "$dir/env" <<ENV
export PGHOST='$dir'
export PGPORT='$port'
export PGDATABASE='tovo_test'
export TOVO_TEST_USER='tovo_test'
export TOVO_TEST_PASSWORD='$testpass'
export TOVO_PG_SUPERUSER='$superuser'
export TOVO_PG_SUPERPASSWORD='$superpass'
ENV
  # It holds the passwords: readable by its owner only (as the umask above created it).
  chmod 600 "$dir/env"
  echo "PostgreSQL running in $dir on 127.0.0.1:$port"
  ;;
stop)
  # A loopback sovan that tests/fixtures/postgres/sovan-fixture.sh started over this cluster.
  if [[ -f "$dir/sovan.pid" ]]; then
    kill "$(cat "$dir/sovan.pid")" 2>/dev/null || true
  fi
  if [[ -d "$dir/data" ]]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
