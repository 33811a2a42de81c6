#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh                 all: relwithdebinfo, asan, then tsan
#   scripts/test.sh relwithdebinfo  the optimised build with debug information
#   scripts/test.sh asan            AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan            ThreadSanitizer, for the tests labelled "threads"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

configs=("$@")
((${#configs[@]})) || configs=(relwithdebinfo asan tsan)
jobs=$(nproc)

for config in "${configs[@]}"; do
  dir="build/$config"
  ctest_args=(--output-on-failure -j "$jobs" --timeout 600)
  case "$config" in
    relwithdebinfo) cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DTOVO_SANITIZE=address -DTOVO_BUILD_BENCH=OFF) ;;
    tsan) cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVO_SANITIZE=thread -DTOVO_BUILD_BENCH=OFF)
          ctest_args+=(-L threads) ;;
    *) echo "unknown build: $config" >&2; exit 2 ;;
  esac
  echo "=== $config: configure and build"
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  if [[ "$config" == tsan ]]; then
    # Only the tests labelled "threads" run under ThreadSanitizer: build those and the tools they
    # start, not the whole tree.
    targets=$(ctest --test-dir "$dir" -L threads -N | grep -oE 'test_[A-Za-z0-9_]+' | sort -u)
    if [[ -n "$targets" ]]; then
      [[ -n "$(cmake --build "$dir" --target help | grep -w testsovan)" ]] && targets+=" testsovan"
      cmake --build "$dir" -j "$jobs" --target $targets
    fi
  else
    cmake --build "$dir" -j "$jobs"
  fi
  echo "=== $config: test"
  # Any sanitizer report ends the test at once and fails it.
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$dir" "${ctest_args[@]}"
done
