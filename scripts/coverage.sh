#!/usr/bin/env bash
# Line and branch coverage of the library by the whole test suite, with clang's source-based
# coverage: builds build/coverage with clang and -fprofile-instr-generate -fcoverage-mapping,
# runs every CTest test (the processes they start, the loopback sovan among them, write their
# profiles too), merges the profiles with llvm-profdata and prints, per folder of src/, the lines
# and branches that ran, from llvm-cov's summary of every instrumented program and library.
#
#   scripts/coverage.sh [-j jobs] [-R regex]
#
#   -j  build and test jobs (default: the number of processors)
#   -R  only the CTest tests whose names match (default: all)
#
# The per-file report is left in build/coverage/report.txt, the merged profile in
# build/coverage/tovo.profdata; `llvm-cov show` with the same objects shows the lines. This is a
# figure to read, not a gate: the script fails only when the build or the tools fail, not when
# a test fails or coverage is low. llvm-cov warns of "functions [that] have mismatched data": an
# inline or template function of a header that two translation units compiled differently; the
# copy the linker kept is the one counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
filter=()
while getopts "j:R:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    R) filter=(-R "$OPTARG") ;;
    *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

build=$root/build/coverage
profiles=$build/profiles
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOVO_COVERAGE=ON -DTOVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
  tail -40 "$build/build.log" >&2
  echo "the build failed: see $build/build.log" >&2
  exit 1
}

rm -rf "$profiles" "$build/tovo.profdata"
mkdir -p "$profiles"
# %m: one file per instrumented binary, merged on line by every process of it (%4m: a pool of
# four, so that processes running at once seldom wait for each other).
export LLVM_PROFILE_FILE="$profiles/tovo-%4m.profraw"
if ! ctest --test-dir "$build" -j "$jobs" --timeout 600 "${filter[@]}" >"$build/ctest.log" 2>&1; then
  echo "some tests failed (see $build/ctest.log); coverage is of the run as it went" >&2
fi
tail -3 "$build/ctest.log"

shopt -s nullglob
raw=("$profiles"/*.profraw)
[[ ${#raw[@]} -gt 0 ]] || { echo "no profiles were written" >&2; exit 1; }
llvm-profdata merge -sparse -o "$build/tovo.profdata" "${raw[@]}"

# Every program and shared library of the build that carries coverage mapping.
objects=()
while IFS= read -r file; do
  if llvm-readelf -S "$file" 2>/dev/null | grep -q __llvm_covmap; then objects+=("$file"); fi
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so' \) ! -name '*.profraw' ! -path '*/CMakeFiles/*')
[[ ${#objects[@]} -gt 0 ]] || { echo "no instrumented objects found" >&2; exit 1; }
object_args=("${objects[0]}")
for o in "${objects[@]:1}"; do object_args+=(-object "$o"); done

llvm-cov report -instr-profile="$build/tovo.profdata" "${object_args[@]}" "$root/src" >"$build/report.txt"
llvm-cov export -summary-only -instr-profile="$build/tovo.profdata" "${object_args[@]}" "$root/src" |
  python3 -c '
import json, sys
root = sys.argv[1] + "/src/"
folders = {}
for entry in json.load(sys.stdin)["data"]:
    for f in entry["files"]:
        name = f["filename"]
        if not name.startswith(root):
            continue
        rel = name[len(root):]
        folder = rel.split("/")[0] if "/" in rel else "(src)"
        s = f["summary"]
        t = folders.setdefault(folder, [0, 0, 0, 0])
        t[0] += s["lines"]["covered"]; t[1] += s["lines"]["count"]
        t[2] += s["branches"]["covered"]; t[3] += s["branches"]["count"]
def pct(a, b):
    return "%6.1f%%" % (100.0 * a / b) if b else "     -"
print("%-10s %17s %8s %17s %8s" % ("src/", "lines", "", "branches", ""))
total = [0, 0, 0, 0]
for folder in sorted(folders):
    t = folders[folder]
    total = [x + y for x, y in zip(total, t)]
    print("%-10s %8d/%-8d %s %8d/%-8d %s" % (folder, t[0], t[1], pct(t[0], t[1]), t[2], t[3], pct(t[2], t[3])))
print("%-10s %8d/%-8d %s %8d/%-8d %s" % ("all", total[0], total[1], pct(total[0], total[1]),
                                          total[2], total[3], pct(total[2], total[3])))
' "$root"
