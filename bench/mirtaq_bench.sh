#!/usr/bin/env bash
# Times mirtaq filling a queue from standard input (-f) and reading it out
# (-r) for both queue products, and prints the queue store's own put and get
# rates beside them, measured in the same run.
#   bench/mirtaq_bench.sh [records]      (default 100000)
# Builds an optimised tree in build-bench/ first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
records=${1:-100000}
build=${BENCH_BUILD_DIR:-$root/build-bench}

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NLX_QUEUE_DIR=$work/queues
mirtaq=$build/tools/mirtaq/mirtaq
"$build/bench/gen_umf" "$records" > "$work/records.umf"

# Runs a command, printing "<records per second> <CPU seconds>".
measure() {
  local times wall user sys
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" > /dev/null 2>&1; } 2>&1 )
  read -r wall user sys <<< "$times"
  awk -v n="$records" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%9.0f %8.2f", n / w, u + s }'
}

printf '%-40s %9s %8s\n' "run ($records records)" "records/s" "CPU s"
for product in "mq -m BENCH" "msmq"; do
  # shellcheck disable=SC2086
  "$mirtaq" -q $product -C BENCHQ > /dev/null 2>&1
  # shellcheck disable=SC2086
  printf '%-40s %s\n' "mirtaq -q ${product%% *} -f" "$(measure "$mirtaq" -q $product -f BENCHQ < "$work/records.umf")"
  # shellcheck disable=SC2086
  printf '%-40s %s\n' "mirtaq -q ${product%% *} -r" "$(measure "$mirtaq" -q $product -r BENCHQ)"
done
echo
echo "the queue store itself (one connection, 100-byte bodies):"
"$build/bench/queue_store_bench" "$records" 1
