#!/usr/bin/env bash
# Times vornel carrying generated messages from standard input to standard
# output, beside the bare parse-and-serialise loop over the same messages.
#   bench/sender_bench.sh [count]          (default 100000)
# Builds an optimised tree in build-bench/ first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-100000}
build=${BENCH_BUILD_DIR:-$root/build-bench}

BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/gen_umf" "$count" > "$work/messages.umf"
echo "messages: $count, $(wc -c < "$work/messages.umf") bytes"

floor=$("$build/bench/xml_loop" "$work/messages.umf")
echo "bare parse+serialise loop: $floor"
floor_rate=$(echo "$floor" | sed -E 's/.* ([0-9]+) messages\/s.*/\1/')

run() {
  local label=$1 input=$2
  local start end seconds rate
  start=$(date +%s.%N)
  (cd "$work" && "$build/sender/vornel" "$input" console://stdout < messages.umf > out.txt 2> err.txt)
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  rate=$(awk -v n="$count" -v s="$seconds" 'BEGIN { print n / s }')
  local sent
  sent=$(grep -c '^<UMF_ENTITY' "$work/out.txt" || true)
  printf '%s: %.3f seconds, %.0f messages/s, %s sent, ratio to the loop %.2f\n' \
    "$label" "$seconds" "$rate" "$sent" "$(awk -v r="$rate" -v f="$floor_rate" 'BEGIN { print r / f }')"
}

run "vornel console to console (concurrency 1)" console://stdin
run "vornel console to console (concurrency 100)" "console://stdin/?concurrency=100"
