#!/usr/bin/env bash
# libtovo.so exports exactly the functions the public header declares: nothing else, and nothing
# missing but the functions listed in pending-exports.txt, which are declared ahead of the code.
set -euo pipefail
lib=$1 header=$2 pending=$3
declared=$(grep -oE '^TOVO_API [^(]*\b((tovo|string_vector)_[A-Za-z_]+)\(' "$header" |
           grep -oE '(tovo|string_vector)_[A-Za-z_]+\($' | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWi]$/ {print $3}' | sed 's/@.*//' | sort -u)
expected=$(comm -23 <(echo "$declared") <(grep -vE '^(#|$)' "$pending" | sort -u))
status=0
extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
early=$(comm -12 <(grep -vE '^(#|$)' "$pending" | sort -u) <(echo "$exported"))
[[ $(echo "$declared" | wc -l) -eq 52 ]] || { echo "the header declares $(echo "$declared" | wc -l) functions, not 52"; status=1; }
[[ -z "$extra" ]] || { echo "exported but not expected:"; echo "$extra"; status=1; }
[[ -z "$missing" ]] || { echo "expected but not exported:"; echo "$missing"; status=1; }
[[ -z "$early" ]] || { echo "exported now, remove from pending-exports.txt:"; echo "$early"; status=1; }
[[ $status -eq 0 ]] && echo "exports match the header ($(echo "$exported" | grep -c .) functions)"
exit $status
