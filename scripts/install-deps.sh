#!/usr/bin/env bash
# Installs the Debian packages the library, its tests and its tools need.
# Idempotent: when everything is present it changes nothing and needs no network.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git python3
  # libraries the library links
  libssl-dev libboost-dev libboost-regex-dev libutfcpp-dev libkrb5-dev
  # tests, tools and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-15 libpq-dev
  krb5-kdc krb5-admin-server krb5-user
  openssl nginx-light procps
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Services that the packages start on installation are not used: the tests start
# their own throwaway instances. policy-rc.d keeps the package scripts from starting them.
if [[ ! -e /usr/sbin/policy-rc.d ]]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
