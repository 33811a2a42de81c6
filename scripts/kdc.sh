#!/usr/bin/env bash
# A throwaway MIT Kerberos KDC on loopback for tests: its own realm, port, configuration and
# database, all inside DIR; no system file is read or written.
#   scripts/kdc.sh start DIR [REALM]         make the realm (default TOVO.TEST) in DIR (a new or
#                                            empty directory) and start its KDC on a free port of
#                                            127.0.0.1
#   scripts/kdc.sh keytab DIR PRINCIPAL FILE add PRINCIPAL (random keys) unless it exists, and
#                                            write its keys to the keytab FILE
#   scripts/kdc.sh stop DIR                  stop the KDC (by its pid) and the KDCs started in
#                                            folders inside DIR, then remove DIR
# start writes DIR/env, a shell file with KRB5_CONFIG (the clients' krb5.conf: the realm's KDC at
# 127.0.0.1:PORT, no DNS, one quick try), KRB5_KDC_PROFILE, KRB5CCNAME (a cache in DIR),
# KRB5RCACHEDIR (DIR: an acceptor's replay cache goes there, not to the system's /var/tmp),
# TOVO_KDC_REALM, TOVO_KDC_PORT and TOVO_KDC_DIR. Every kadmin.local and krb5kdc call runs with
# those variables set.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|keytab|stop DIR ..." >&2; exit 2; }

sbin=/usr/sbin
for tool in kdb5_util kadmin.local krb5kdc; do
  [[ -x "$sbin/$tool" ]] || { echo "$sbin/$tool not found (packages krb5-kdc, krb5-admin-server)" >&2; exit 1; }
done

# A port free for both TCP and UDP on 127.0.0.1.
free_port() {
  python3 - <<'PY'
import socket
while True:
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.bind(("127.0.0.1", 0))
    port = t.getsockname()[1]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", port))
    except OSError:
        t.close()
        continue
    u.close()
    t.close()
    print(port)
    break
PY
}

# Whether a process runs (a zombie that its new parent has not reaped yet has ended).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z* ]]
}

# Stops the KDC of folder $1 by the pid in its pid file, only while that pid is still this
# folder's KDC (a pid left behind by an earlier run may belong to another process by now).
stop_kdc() {
  local kdc_dir=$1 pid
  pid=$(cat "$kdc_dir/kdc.pid" 2>/dev/null) || return 0
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  grep -qzxF "KRB5_KDC_PROFILE=$kdc_dir/kdc.conf" "/proc/$pid/environ" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do running "$pid" || break; sleep 0.05; done
  if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
}

load_env() {
  [[ -f "$dir/env" ]] || { echo "no KDC env file in $dir" >&2; exit 1; }
  # shellcheck disable=SC1091
  source "$dir/env"
}

case "$cmd" in
start)
  realm=${3:-TOVO.TEST}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ -z "$(ls -A "$dir")" ]] || { echo "$dir is not empty" >&2; exit 1; }
  port=$(free_port)
  umask 077
  cat > "$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
  dns_canonicalize_hostname = false
  udp_preference_limit = 1
  max_retries = 1
  kdc_timeout = 2s
  default_ccache_name = FILE:$dir/ccache

[realms]
  $realm = {
    kdc = 127.0.0.1:$port
  }
CONF
  cat > "$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port

[realms]
  $realm = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    supported_enctypes = aes256-cts-hmac-sha1-96:normal
    max_life = 1h
  }

[logging]
  kdc = FILE:$dir/kdc.log
  admin_server = FILE:$dir/kadmin.log
  default = FILE:$dir/krb5.log
CONF
  : > "$dir/kadm5.acl"
  cat > "$dir/env" <<ENV
export KRB5_CONFIG='$dir/krb5.conf'
export KRB5_KDC_PROFILE='$dir/kdc.conf'
export KRB5CCNAME='FILE:$dir/ccache'
export KRB5RCACHEDIR='$dir'
export TOVO_KDC_REALM='$realm'
export TOVO_KDC_PORT='$port'
export TOVO_KDC_DIR='$dir'
ENV
  chmod 644 "$dir/env" "$dir/krb5.conf"
  load_env
  master=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
  "$sbin/kdb5_util" -r "$realm" create -s -P "$master" >"$dir/kdb5_util.log" 2>&1 ||
    { cat "$dir/kdb5_util.log" >&2; exit 1; }
  setsid "$sbin/krb5kdc" -n -r "$realm" </dev/null >"$dir/krb5kdc.out" 2>&1 &
  echo $! > "$dir/kdc.pid"
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    running "$(cat "$dir/kdc.pid")" || { cat "$dir/krb5kdc.out" "$dir/kdc.log" >&2 || true; exit 1; }
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "the KDC did not start" >&2; exit 1; }
  echo "KDC of $realm running on 127.0.0.1:$port"
  ;;
keytab)
  principal=${3:-}
  file=${4:-}
  [[ -n "$principal" && -n "$file" ]] || { echo "usage: $0 keytab DIR PRINCIPAL FILE" >&2; exit 2; }
  load_env
  kadmin=("$sbin/kadmin.local" -r "$TOVO_KDC_REALM")
  if ! "${kadmin[@]}" -q "getprinc $principal" 2>/dev/null | grep -q '^Principal:'; then
    "${kadmin[@]}" -q "addprinc -randkey $principal" >>"$dir/kadmin.out" 2>&1
  fi
  "${kadmin[@]}" -q "ktadd -k $file -norandkey $principal" >>"$dir/kadmin.out" 2>&1
  [[ -s "$file" ]] || { cat "$dir/kadmin.out" >&2; exit 1; }
  ;;
stop)
  if [[ -d "$dir" ]]; then
    dir=$(cd "$dir" && pwd)
    # A test's own KDC in a folder inside DIR (left running when its test program died) first.
    for nested in "$dir"/*/kdc.pid; do
      [[ -f "$nested" ]] && stop_kdc "$(dirname "$nested")"
    done
    stop_kdc "$dir"
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|keytab|stop DIR ..." >&2; exit 2 ;;
esac
