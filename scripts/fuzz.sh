#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer binaries (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a while on its corpus.
#
#   scripts/fuzz.sh [-t seconds | -n executions] [-j parallel] [-l max_len] [-k] [target...]
#
#   -t  seconds per target (default 60)
#   -n  instead of a time, executions per target: the targets run one after another, each as
#       `parallel` libFuzzer jobs on one shared corpus (-jobs/-workers) that together make this
#       many executions
#   -j  processes at the same time: targets with -t, jobs of one target with -n (default: the
#       number of processors, at most 6)
#   -l  largest input libFuzzer makes, in bytes (default 8192)
#   -k  keep going after a crash, a time-out or running out of memory (libFuzzer's fork mode
#       with one job), to find more than the first problem of a target (not with -n)
#   target...  names as in fuzz/<name>_fuzz.cpp (default: every target the build has)
#
# Inputs a run finds are kept in build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ are only
# read); inputs that break a target land in build/fuzz/crashes/<target>/, the output of each run
# in build/fuzz/logs/<target>.log (with -n, build/fuzz/logs/<target>/fuzz-<job>.log). The table
# at the end gives the executions, the executions per second of one process (libFuzzer's, by the
# clock: less than the next figure on a busy machine), with -n also the executions per second of
# processor time, and the coverage that the whole corpus reaches (libFuzzer's cov: edges and ft:
# features, from one pass over it).
# The script fails when any target broke.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=60
executions=0
cpus=$(nproc)
parallel=$((cpus < 6 ? cpus : 6))
max_len=8192
keep_going=()
while getopts "t:n:j:l:kh" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) executions=$OPTARG ;;
    j) parallel=$OPTARG ;;
    l) max_len=$OPTARG ;;
    k) keep_going=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1) ;;
    *) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVO_FUZZ=ON -DTOVO_BUILD_BENCH=OFF >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^fuzz_\([a-z0-9_]*\): .*/\1/p' | sort -u)
fi
[[ ${#targets[@]} -gt 0 ]] || { echo "no fuzz targets in $build" >&2; exit 1; }
mkdir -p "$build/logs"
if ! cmake --build "$build" -j "$parallel" --target "${targets[@]/#/fuzz_}" >"$build/logs/build.log" 2>&1; then
  tail -40 "$build/logs/build.log" >&2
  echo "the build failed: see $build/logs/build.log" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

options=(-max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/crashes/$name"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" "${options[@]}" \
    -artifact_prefix="$build/crashes/$name/" "${keep_going[@]}" \
    "$build/corpus/$name" "$root/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

# One target as $parallel jobs that together make $executions executions. libFuzzer writes each
# job's output to fuzz-<job>.log in the working directory.
run_counted() {
  local name=$1
  local per_job=$(((executions + parallel - 1) / parallel))
  mkdir -p "$build/corpus/$name" "$build/crashes/$name"
  rm -rf "$build/logs/$name"
  mkdir -p "$build/logs/$name"
  (cd "$build/logs/$name" &&
    "$build/fuzz/fuzz_$name" -jobs="$parallel" -workers="$parallel" -runs="$per_job" "${options[@]}" \
      -artifact_prefix="$build/crashes/$name/" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
      >"$build/logs/$name.log" 2>&1)
}

# The coverage of the corpus a target has now: one pass over it, nothing new made.
corpus_coverage() {
  local name=$1
  "$build/fuzz/fuzz_$name" -runs=0 -rss_limit_mb=0 "$build/corpus/$name" "$root/fuzz/corpus/$name" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -1
}

# The sum of a statistic over the given logs, or its mean with "mean".
stat_of() {
  local what=$1 how=$2
  shift 2
  cat "$@" 2>/dev/null | sed -n "s/^stat::$what: *//p" |
    awk -v how="$how" '{ s += $1; n += 1 } END { if (n == 0) print "-"; else if (how == "mean") printf "%d\n", s / n; else print s }'
}

declare -A status=()
declare -A cpu=()
failed=0
if [[ $executions -gt 0 ]]; then
  echo "fuzzing ${#targets[@]} targets one after another, $executions executions each in $parallel jobs"
  TIMEFORMAT='%R %U %S'
  for name in "${targets[@]}"; do
    # The jobs are children of the run: their processor time counts in what `time` reports.
    { time { if run_counted "$name"; then status[$name]=ok; else status[$name]=FAILED; failed=1; fi; }; } \
      2>"$build/logs/$name.time"
    read -r wall user system < <(tail -1 "$build/logs/$name.time")
    cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.0f", u + s }')
    echo "$name: ${wall%.*} s, ${cpu[$name]} s of processor time"
  done
else
  echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $parallel at a time"
  declare -A pids=()
  for name in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
    run_one "$name" &
    pids[$name]=$!
  done
  for name in "${targets[@]}"; do
    if wait "${pids[$name]}"; then status[$name]=ok; else status[$name]=FAILED; failed=1; fi
  done
fi

printf '%-20s %-7s %12s %10s %10s %7s %7s %8s %8s\n' target result executions per-second per-cpu-s cov ft corpus \
  crashes
for name in "${targets[@]}"; do
  if [[ $executions -gt 0 ]]; then
    logs=("$build/logs/$name"/fuzz-*.log)
  else
    logs=("$build/logs/$name.log")
  fi
  execs=$(stat_of number_of_executed_units sum "${logs[@]}")
  rate=$(stat_of average_exec_per_sec mean "${logs[@]}")
  read -r cov ft < <(corpus_coverage "$name"; echo)
  per_cpu=-
  if [[ -n "${cpu[$name]:-}" && "${cpu[$name]}" -gt 0 && "$execs" != - ]]; then per_cpu=$((execs / cpu[$name])); fi
  corpus=$(find "$build/corpus/$name" -type f | wc -l)
  # Inputs that only ran slowly (slow-unit-*, over 10 s) are kept beside the crashes but break
  # nothing.
  crashes=$(find "$build/crashes/$name" -type f ! -name 'slow-unit-*' | wc -l)
  # In fork mode (-k) a run ends well whatever it found: the crash files tell.
  if [[ $crashes -gt 0 && ${status[$name]} == ok ]]; then
    status[$name]=FAILED
    failed=1
  fi
  printf '%-20s %-7s %12s %10s %10s %7s %7s %8s %8s\n' "$name" "${status[$name]}" "${execs:--}" "${rate:--}" \
    "$per_cpu" "${cov:--}" "${ft:--}" "$corpus" "$crashes"
done
if [[ $failed -ne 0 ]]; then
  echo "some targets broke: see build/fuzz/logs/ and build/fuzz/crashes/" >&2
  exit 1
fi
